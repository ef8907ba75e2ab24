/*
 * Carries the pages' old settings over by way of a generated page. `run_legacy_command` writes
 * that page to disk, then queues `open_transfer_page` on the main thread, which maps the transfer
 * host to the folder and navigates there. The page's script reads local storage and sends the
 * window back to the start page with the values in the fragment. The file must be in place before
 * the navigation is queued.
 */
#include "app/migration.hpp"

#include "app/app_context.hpp"
#include "app/data_root.hpp"
#include "host/application.hpp"
#include "host/schemes.hpp"

#include <cerrno>
#include <fstream>
#include <system_error>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kTransferFolderFailed = "Не удалось создать папку переноса настроек";
constexpr std::string_view kTransferPageFailed = "Не удалось записать страницу переноса настроек";
constexpr std::string_view kTransferNavigationFailed = "Не удалось открыть страницу переноса настроек";

// The pages' local-storage keys that carry the user's settings, in the order the transfer reads them.
constexpr std::string_view kTransferredKeys =
    "motion minimize check intro covers tint accent season scheme glass scale alerts rotate tray ping launchMode "
    "edition favorites server lastServer playHistory readItems failures";

std::string start_page_url() { return host::page_url(host::kStartPage); }

// A JavaScript string literal for text that holds no quote, backslash or line end (our own constants).
std::string js_string(std::string_view text) {
    std::string out = "\"";
    out += text;
    out += '"';
    return out;
}

} // namespace

std::string transfer_page_url() {
    std::string url = "https://";
    url += kTransferHost;
    url += kTransferPagePath;
    return url;
}

std::string skip_url() { return start_page_url() + "#skip"; }

std::string transfer_page_text() {
    std::string page;
    page += "<!doctype html>\n";
    page += "<meta charset=\"utf-8\">\n";
    page +=
        "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; script-src 'unsafe-inline'\">\n";
    page += "<script>\n";
    // Declared outside the try block, so that if storage throws, the redirect below still runs
    // with whatever was collected, at worst an empty object.
    page += "var data = {};\n";
    page += "try {\n";
    // The keys travel as one string split at spaces, so no key may contain a space.
    page += "  var keys = " + js_string(kTransferredKeys) + ".split(\" \");\n";
    page += "  for (var i = 0; i < keys.length; i++) {\n";
    page += "    var value = localStorage.getItem(keys[i]);\n";
    page += "    if (value !== null) data[keys[i]] = value;\n";
    page += "  }\n";
    page += "} catch (error) {}\n";
    // Encoding keeps characters such as "#" and "%" in a value from being misread in the fragment;
    // replace() leaves no history entry for this page.
    page += "location.replace(" + js_string(start_page_url() + "#settings=") +
            " + encodeURIComponent(JSON.stringify(data)));\n";
    page += "</script>\n";
    return page;
}

Result<fs::path> write_transfer_page(const fs::path& data_root) {
    const fs::path folder = data_root / std::string(kMigrationFolder);
    std::error_code error;
    fs::create_directories(folder, error);
    if (error) return fail(std::string(kTransferFolderFailed), error.message());

    // Written beside the page and renamed over it, so the window never loads half a page.
    const fs::path page = folder / std::string(kTransferPageFile);
    fs::path temporary = page;
    temporary += ".tmp";
    const std::string text = transfer_page_text();
    {
        // Cleared so that a failure that sets no errno falls back to EIO instead of reporting an
        // older error.
        errno = 0;
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out.write(text.data(), static_cast<std::streamsize>(text.size()));
        // Closing flushes the buffer, so a write that fails only then, as on a full disk, is still
        // caught by the check below.
        out.close();
        if (!out) {
            const std::string cause = std::generic_category().message(errno != 0 ? errno : EIO);
            fs::remove(temporary, error);
            return fail(std::string(kTransferPageFailed), cause);
        }
    }
    fs::rename(temporary, page, error);
    if (error) {
        // Copied out first, because the removal overwrites `error`.
        const std::string cause = error.message();
        fs::remove(temporary, error);
        return fail(std::string(kTransferPageFailed), cause);
    }
    return folder;
}

Result<bool> run_legacy_command(host::Application& app, std::string_view window, const Result<std::string>& data_root) {
    if (window != kMainWindow) return false;
    if (!data_root) return std::unexpected(data_root.error());
    auto folder = write_transfer_page(fs::path(*data_root));
    if (!folder) return std::unexpected(std::move(folder.error()));
    // The lambda may run after this call has returned, so it owns the folder; `app` is held by
    // reference and must outlive it. True therefore means queued, not opened.
    auto queued = app.run_on_main([&app, folder = std::move(*folder)] { open_transfer_page(app, folder); });
    if (!queued) return std::unexpected(wrap(std::move(queued.error()), std::string(kTransferNavigationFailed)));
    return true;
}

void open_transfer_page(host::Application& app, const fs::path& folder) {
    const auto window = app.window(kMainWindow);
    if (!window) return;
    // The mapping must come first: the host name does not resolve by itself, and && skips the
    // navigation when the mapping fails.
    if (window->map_host_to_folder(std::string(kTransferHost), folder) && window->navigate(transfer_page_url())) return;
    (void)window->navigate(skip_url());
}

} // namespace korvel::app
