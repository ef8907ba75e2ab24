// The entry of the frame's test build of the core: the product's owners, the test page, and two test words through
// which the page tells the test what it saw. The terms stand in as accepted, since the test page has no panel.
#include "app/frame.hpp"
#include "core/core_start.hpp"

#include <fstream>

namespace {

korvel::Result<void> touch(const std::filesystem::path& file) {
    std::ofstream out(file);
    if (!out) return korvel::fail("не удалось записать " + file.string());
    return {};
}

void register_test_owners(korvel::app::Owners& owners, const korvel::app::CoreServices& services) {
    using korvel::app::MessageContext;
    korvel::core::register_owners(owners, services);
    owners.terms.load_terms_accepted = [] { return true; };
    owners.messages.add_word("testShown", [](const MessageContext& context, std::string_view) {
        return touch(context.frame.working_dir / "shown.txt");
    });
    owners.messages.add_word("testSawAlreadyRunning", [](const MessageContext& context, std::string_view) {
        return touch(context.frame.working_dir / "already-running.txt");
    });
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ostrel_start() {
    korvel::core::start_core(register_test_owners);
}
