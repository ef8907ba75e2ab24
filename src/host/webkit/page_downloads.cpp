/*
 * Connects to a web context's download signal and lets through only downloads that one given view
 * starts from the page's own blob addresses. accept_page_downloads attaches on_download_started,
 * which cancels the others and gives an accepted download its on_decide_destination handler.
 * WebKit calls that second handler when it needs a target, and it picks a free path in the
 * download folder.
 */
#include "host/webkit/page_downloads.hpp"

#include "host/downloads.hpp"

#include <filesystem>
#include <string_view>
#include <system_error>

namespace korvel::host::webkit {
namespace {

// Made by our own page's script from its own data; nothing it names comes from elsewhere.
bool page_made(std::string_view uri) { return uri.starts_with("blob:korvel://localhost/"); }

std::filesystem::path download_folder() {
    if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); special && *special) return special;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    const auto folder = download_folder();
    std::error_code ec;
    // A folder that already exists leaves ec clear, so only a real failure leads to the cancel
    // below.
    std::filesystem::create_directories(folder, ec);
    const auto path = free_download_path(folder, safe_download_name(suggested ? suggested : ""));
    if (ec || !path) {
        webkit_download_cancel(download);
        return TRUE;
    }
    // A file that appears meanwhile makes the download fail rather than be overwritten.
    webkit_download_set_allow_overwrite(download, FALSE);
    // WebKit is given a URI here, so spaces and non-ASCII bytes in the path have to be escaped
    // first.
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!uri) {
        webkit_download_cancel(download);
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

void on_download_started(WebKitWebContext*, WebKitDownload* download, gpointer view) {
    // The view pointer is only compared, not dereferenced.
    if (webkit_download_get_web_view(download) != view) {
        webkit_download_cancel(download);
        return;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!uri || !page_made(uri)) {
        webkit_download_cancel(download);
        return;
    }
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
}

} // namespace

void accept_page_downloads(WebKitWebContext* context, WebKitWebView* view) {
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), view);
}

} // namespace korvel::host::webkit
