// A test build of the core: every owner of this build registered, plus a probe page in place of the packed pages. The
// page tells the test, through the core's own dispatch command, whether its init script said safe mode, and then, as
// the probe mode asks, shows itself ("ready", "rendered") and exits cleanly.
//
// KORVEL_PROBE_FD: the descriptor the probe's words are written to, one per line.
// KORVEL_PROBE_LOG: else a file they are appended to, each after the process id; a restarted launcher inherits
// no descriptor but the standard three, so starts that update themselves report here.
// KORVEL_PROBE_MODE: "hang" (report only), "show" (report, be shown), "snapshot" (as "show", and before "rendered"
// report which update keys the first snapshot after "ready" carried), "exit" (report, be shown, close),
// "legacy" (call the settings transfer and report where the window comes back to), or "update" (be shown; a page
// that finds the value an earlier page kept in local storage reports it as "text read …"; else it keeps one,
// asks for the release history and installs the newest release, in safe mode then asks to go back a patch, and
// reports the offer, the install phases and errors as "text …" lines).
#include "app/owners.hpp"
#include "core/core_start.hpp"
#include "host/application.hpp"
#include "testing/page_core.hpp"

#include <fcntl.h>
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
    if (const char* log = std::getenv("KORVEL_PROBE_LOG"); log != nullptr && *log != '\0') {
        const int fd = ::open(log, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
        if (fd < 0) return;
        // One write per line, so lines of two processes never interleave.
        const std::string line = std::to_string(::getpid()) + " " + std::string(word) + "\n";
        (void)::write(fd, line.data(), line.size());
        ::close(fd);
        return;
    }
    const char* fd_text = std::getenv("KORVEL_PROBE_FD");
    if (fd_text == nullptr) return;
    const std::string line = std::string(word) + "\n";
    (void)::write(std::atoi(fd_text), line.data(), line.size());
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The page's free text arrives as the query of a "probe:" request; line breaks would split the report.
std::string decoded_text(std::string_view query) {
    std::string out;
    for (std::size_t i = 0; i < query.size(); ++i) {
        if (query[i] == '%' && i + 2 < query.size() && hex_value(query[i + 1]) >= 0 && hex_value(query[i + 2]) >= 0) {
            out += static_cast<char>(hex_value(query[i + 1]) * 16 + hex_value(query[i + 2]));
            i += 2;
        } else {
            out += query[i];
        }
    }
    for (char& c : out)
        if (c == '\n' || c == '\r') c = ' ';
    return out;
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
           "  if (mode === \"update\") return update(send);\n"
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
           "async function update(send) {\n"
           "  // One report after another, so the lines keep the order the page saw things in.\n"
           "  let reported = Promise.resolve();\n"
           "  const tell = (text) => (reported = reported.then(() =>\n"
           "    fetch(\"probe://localhost/report?\" + encodeURIComponent(text), { mode: \"no-cors\" }).catch(() => "
           "{})));\n"
           "  const seen = [];\n"
           "  let wake = () => {};\n"
           "  let phase = \"\";\n"
           "  await window.__KORVEL__.listen(\"ostrel\", (payload) => {\n"
           "    if (payload === null || typeof payload !== \"object\") return;\n"
           "    if (typeof payload.phase === \"string\" && payload.phase !== phase) {\n"
           "      phase = payload.phase;\n"
           "      tell(\"phase \" + phase);\n"
           "    }\n"
           "    if (typeof payload.installError === \"string\") tell(\"installError \" + payload.installError);\n"
           "    seen.push(payload);\n"
           "    wake();\n"
           "  });\n"
           "  const next = async (key) => {\n"
           "    for (;;) {\n"
           "      const at = seen.findIndex((payload) => Object.hasOwn(payload, key));\n"
           "      if (at >= 0) return seen.splice(at, 1)[0];\n"
           "      await new Promise((resolve) => { wake = resolve; });\n"
           "    }\n"
           "  };\n"
           "  await send(\"ready\");\n"
           "  const kept = localStorage.getItem(\"probeKept\");\n"
           "  if (kept !== null) await tell(\"read \" + kept);\n"
           "  await send(\"rendered\");\n"
           "  await send(\"probeShown\");\n"
           "  if (kept !== null) return;\n"
           "  send(\"history\");\n"
           "  const status = await next(\"history\");\n"
           "  await tell(\"offer \" + JSON.stringify({ available: status.available, unsigned: status.unsigned }));\n"
           "  const numbers = (row) => row.tag.slice(1).split(\".\").map(Number);\n"
           "  const later = (a, b) => a[0] - b[0] || a[1] - b[1] || a[2] - b[2];\n"
           "  const newest = status.history.map(numbers).sort(later).pop().join(\".\");\n"
           "  const version = status.available ?? newest;\n"
           "  const value = Date.now().toString(36) + \"-\" + Math.random().toString(36).slice(2);\n"
           "  localStorage.setItem(\"probeKept\", value);\n"
           "  await tell(\"stored \" + value);\n"
           "  send(\"install:\" + version);\n"
           "  await next(\"installError\");\n"
           "  if (window.safeMode !== true) return;\n"
           "  send(\"recover\");\n"
           "  await next(\"installError\");\n"
           "}\n"
           "</script>\n";
}

} // namespace

extern "C" __attribute__((visibility("default"))) void ostrel_start() {
    korvel::core::start_core([](korvel::app::Owners& owners, const korvel::app::CoreServices& services) {
        korvel::core::register_owners(owners, services);
        // The probe's words pass the terms gate without a terms panel.
        owners.terms.load_terms_accepted = [] { return true; };
        owners.context.build = korvel::testing::page_context(
            probe_page(), {std::string(korvel::host::kAllowListen), std::string(korvel::host::kAllowUnlisten)},
            [](korvel::host::Application& app) {
                (void)app.register_scheme("probe", [](const korvel::host::SchemeRequest& request,
                                                      const korvel::host::SchemeResponder& responder) {
                    report("text " + decoded_text(request.query));
                    responder.respond({200, "text/plain", {{"Access-Control-Allow-Origin", "*"}}, {}});
                });
            });
        for (const auto word : kProbeWords)
            owners.messages.add_word(std::string(word), [word](const korvel::app::MessageContext&, std::string_view) {
                report(word);
                return korvel::Result<void>{};
            });
    });
}
