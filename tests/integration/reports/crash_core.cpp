// A test build of the core that crashes on request: every owner of this build, the product's reporting among them,
// and a page that asks for the crash named by KORVEL_PROBE_MODE ("null", "abort", "throw") through the core's own
// dispatch command, so it happens on a blocking-pool worker ("throw": in a thread that worker starts, which the
// exception leaves). Mode "show" is a start that shows its page and reports "crashCoreShown" on KORVEL_PROBE_FD.
#include "app/owners.hpp"
#include "core/core_start.hpp"
#include "host/application.hpp"
#include "support/crash_capture.hpp"
#include "support/testing/crash_points.hpp"
#include "testing/page_core.hpp"

#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

namespace {

using korvel::crash::testing::CrashPoint;

std::string mode() {
    const char* given = std::getenv("KORVEL_PROBE_MODE");
    return given != nullptr ? given : "show";
}

std::string page() {
    return "<!doctype html><meta charset=\"utf-8\"><title>crash</title><script>\n"
           "(async () => {\n"
           "  const send = (message) => window.__KORVEL__.invoke(\"dispatch\", { message });\n"
           "  if (\"" +
           mode() +
           "\" !== \"show\") return send(\"crashCoreNow\");\n"
           "  await send(\"ready\");\n"
           "  await send(\"rendered\");\n"
           "  await send(\"crashCoreShown\");\n"
           "})();\n"
           "</script>\n";
}

void crash_now() {
    const auto point = korvel::crash::testing::crash_point_named(mode());
    if (!point) return;
    if (*point != CrashPoint::throw_out) korvel::crash::testing::crash_at(*point);
    std::thread([point] {
        const korvel::crash::CrashStack stack("korvel-test");
        korvel::crash::testing::crash_at(*point);
    }).join();
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ostrel_start() {
    korvel::core::start_core([](korvel::app::Owners& owners, const korvel::app::CoreServices& services) {
        korvel::core::register_owners(owners, services);
        owners.terms.load_terms_accepted = [] { return true; };
        owners.context.build = korvel::testing::page_context(page());
        owners.messages.add_word("crashCoreNow", [](const korvel::app::MessageContext&, std::string_view) {
            crash_now();
            return korvel::Result<void>{};
        });
        owners.messages.add_word("crashCoreShown", [](const korvel::app::MessageContext&, std::string_view) {
            if (const char* fd = std::getenv("KORVEL_PROBE_FD")) (void)!write(std::atoi(fd), "shown\n", 6);
            return korvel::Result<void>{};
        });
    });
}
