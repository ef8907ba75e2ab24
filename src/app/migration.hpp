#pragma once
// Settings migration: an older installation kept the pages' settings in local storage under an https origin of
// its own (the transfer host). The `legacy` command writes a small transfer page into the data root, serves it
// under that origin in the main window, and the page returns to the start page with the old settings in the
// fragment ("#settings=..."), where the pages' bridge takes them over. Without the host mapping the window goes
// to the start page with "#skip" and the pages try again on the next start.
#include "support/result.hpp"

#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::host {
class Application;
}

namespace korvel::app {

// The older installation's page origin: a fixed name under the reserved top-level domain "invalid", so it can
// never be a real site.
inline constexpr std::string_view kTransferHost = "ostrel.invalid";
inline constexpr std::string_view kTransferPagePath = "/transfer.html";
inline constexpr std::string_view kTransferPageFile = "transfer.html";

// "https://ostrel.invalid/transfer.html"
[[nodiscard]] std::string transfer_page_url();
// The start page followed by "#skip": where the window goes when the transfer page cannot be served.
[[nodiscard]] std::string skip_url();
// The transfer page: reads the 23 page settings in the old origin and replaces itself with the start page
// followed by "#settings=" and the settings as percent-encoded JSON.
[[nodiscard]] std::string transfer_page_text();

// Writes "Migration\transfer.html" under the data root (`data_root` is a host path), replacing any older copy,
// and answers the folder.
[[nodiscard]] Result<std::filesystem::path> write_transfer_page(const std::filesystem::path& data_root);

// The `legacy` command: from any window but "main" it answers false and does nothing; otherwise it writes the
// transfer page, queues the navigation for the main thread and answers true. A failure of either fails the
// command with its text and navigates nothing.
[[nodiscard]] Result<bool> run_legacy_command(host::Application& app, std::string_view window,
                                              const Result<std::string>& data_root);

// On the main thread: serves the transfer folder under the transfer host in the main window and opens the
// transfer page there, or, when either fails, opens the skip address. Nothing happens once the window is gone.
void open_transfer_page(host::Application& app, const std::filesystem::path& folder);

} // namespace korvel::app
