// A test build of the core: every owner of this build registered, plus a probe page in place of the packed pages. The
// page tells the test, through the core's own dispatch command, whether its init script said safe mode, and then, as
// the probe mode asks, shows itself ("ready", "rendered") and exits cleanly.
//
// KORVEL_PROBE_FD: the descriptor the probe's words are written to, one per line.
// KORVEL_PROBE_MODE: "hang" (report only), "show" (report, be shown), "snapshot" (as "show", and before "rendered"
// report which update keys the first snapshot after "ready" carried), "exit" (report, be shown, close), or
// "legacy" (call the settings transfer and report where the window comes back to).
#include "app/owners.hpp"
#include "core/core_start.hpp"
#include "host/application.hpp"

#include <unistd.h>

#include <array>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

constexpr std::array<std::string_view, 10> kProbeWords{
    "probeSafe",          "probeNormal", "probeShown",        "probeLegacyFalse",   "probeSettingsEmpty",
    "probeSettingsOther", "probeSkip",   "probeReleaseNotes", "probePreviousPatch", "probeNoSnapshot",
};

void report(std::string_view word) {
    const char* fd_text = std::getenv("KORVEL_PROBE_FD");
    if (fd_text == nullptr) return;
    const std::string line = std::string(word) + "\n";
    (void)::write(std::atoi(fd_text), line.data(), line.size());
}

std::string probe_page() {
    const char* mode = std::getenv("KORVEL_PROBE_MODE");
    const std::string probe_mode = mode != nullptr ? mode : "hang";
    return "<!doctype html><meta charset=\"utf-8\"><title>probe</title><script>\n"
           "(async () => {\n"
           "  const send = (message) => window.__KORVEL__.invoke(\"dispatch\", { message });\n"
           "  const mode = \"" +
           probe_mode +
           "\";\n"
           "  if (mode === \"legacy\") {\n"
           "    const hash = location.hash;\n"
           "    if (hash === \"#settings=%7B%7D\") return send(\"probeSettingsEmpty\");\n"
           "    if (hash.startsWith(\"#settings=\")) return send(\"probeSettingsOther\");\n"
           "    if (hash === \"#skip\") return send(\"probeSkip\");\n"
           "    const moved = await window.__KORVEL__.invoke(\"legacy\", {}).catch(() => false);\n"
           "    if (moved !== true) return send(\"probeLegacyFalse\");\n"
           "    return; // the window is on its way to the transfer page\n"
           "  }\n"
           "  await send(window.safeMode === true ? \"probeSafe\" : \"probeNormal\");\n"
           "  if (mode === \"hang\") return;\n"
           "  // Listening before \"ready\": the core answers it with the snapshot.\n"
           "  let seen;\n"
           "  const snapshot = new Promise((resolve) => { seen = resolve; });\n"
           "  if (mode === \"snapshot\") await window.__KORVEL__.listen(\"ostrel\", (payload) => seen(payload));\n"
           "  await send(\"ready\");\n"
           "  if (mode === \"snapshot\") {\n"
           "    const bound = new Promise((resolve) => setTimeout(() => resolve(null), 20000));\n"
           "    const first = await Promise.race([snapshot, bound]);\n"
           "    const has = (key) => first !== null && typeof first === \"object\" && Object.hasOwn(first, key);\n"
           "    if (first === null) await send(\"probeNoSnapshot\");\n"
           "    if (has(\"releaseNotes\") && typeof first.releaseNotes === \"string\" && first.releaseNotes !== \"\")\n"
           "      await send(\"probeReleaseNotes\");\n"
           "    if (has(\"previousPatch\")) await send(\"probePreviousPatch\");\n"
           "  }\n"
           "  await send(\"rendered\");\n"
           "  await send(\"probeShown\");\n"
           "  if (mode === \"exit\") await send(\"close\");\n"
           "})();\n"
           "</script>\n";
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ostrel_start() {
    korvel::core::start_core([](korvel::app::Owners& owners, const korvel::app::CoreServices& services) {
        korvel::core::register_owners(owners, services);
        // The probe's words pass the terms gate without a terms panel.
        owners.terms.load_terms_accepted = [] { return true; };
        owners.context.build = []() -> korvel::Result<korvel::app::ContextApplier> {
            return korvel::app::ContextApplier([](korvel::host::Application& app) {
                app.add_capability(
                    {"main",
                     {"main"},
                     {std::string(korvel::host::kAllowListen), std::string(korvel::host::kAllowUnlisten)}});
                app.set_page_resolver([page = probe_page()](std::string_view) {
                    return std::optional<korvel::host::PageAsset>(korvel::host::PageAsset{"/index.html", page});
                });
            });
        };
        for (const auto word : kProbeWords)
            owners.messages.add_word(std::string(word), [word](const korvel::app::MessageContext&, std::string_view) {
                report(word);
                return korvel::Result<void>{};
            });
    });
}
