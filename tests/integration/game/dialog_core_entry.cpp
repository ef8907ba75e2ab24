// A test build of the core: the product's owners with a page that asks for the client through the real file
// dialog. Two test words arm the dialog's answer (the file named by KORVEL_TEST_DIALOG_CHOICE) and tell the test
// what the page saw. The terms stand in as accepted, since the test page has no panel.
#include "app/frame.hpp"
#include "core/core_start.hpp"
#include "testing/file_dialog.hpp"

#include <cstdlib>
#include <fstream>

namespace {

using korvel::app::MessageContext;

void register_test_owners(korvel::app::Owners& owners, const korvel::app::CoreServices& services) {
    korvel::core::register_owners(owners, services);
    owners.terms.load_terms_accepted = [] { return true; };
    owners.messages.add_word("testAnswerDialog", [](const MessageContext& context, std::string_view) {
        const char* choice = std::getenv("KORVEL_TEST_DIALOG_CHOICE");
        std::filesystem::path file = choice ? choice : "";
        return context.frame.app.run_on_main([file] { korvel::testing::answer_file_dialog(file); });
    });
    for (const char* word : {"testSawRage", "testSawNoRage"}) {
        owners.messages.add_word(
            word, [file = std::string(word)](const MessageContext& context, std::string_view) -> korvel::Result<void> {
                std::ofstream out(context.frame.working_dir / file);
                if (!out) return korvel::fail("не удалось записать " + file);
                return {};
            });
    }
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ostrel_start() {
    korvel::core::start_core(register_test_owners);
}
