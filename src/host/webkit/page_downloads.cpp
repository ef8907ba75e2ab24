/*
 * Saves downloads started by the page's own script into the user's download folder and reports how
 * each one ended. The context's download-started signal leads to a check of the view and the
 * address, and an accepted download gets a Tracked record that its later signals read and fill.
 * The destination is chosen first, a failure notes its error, and the finished signal passes the
 * file and any error to the stored callback. The record must be attached before those signals are
 * connected, since their handlers use it without a null check.
 */
#include "host/webkit/page_downloads.hpp"

#include "host/downloads.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <system_error>
#include <utility>

namespace korvel::host::webkit {
namespace {

constexpr const char* kNotSaved = "Файл не сохранён";
constexpr const char* kNoFreeName = "В папке загрузок нет свободного имени для файла";

// Made by our own page's script from its own data; nothing it names comes from elsewhere.
bool page_made(std::string_view uri) { return uri.starts_with("blob:korvel://localhost/"); }

std::filesystem::path download_folder() {
    // GLib returns null when the desktop has no download folder configured; the fallback is then a
    // folder under the home directory.
    if (const char* special = g_get_user_special_dir(G_USER_DIRECTORY_DOWNLOAD); special && *special) return special;
    return std::filesystem::path(g_get_home_dir()) / "Downloads";
}

// What one page download reports when it ends; owned by the download object, so it lives exactly as long.
struct Tracked {
    DownloadDone done;
    std::filesystem::path file;
    std::optional<Error> error;
};

Tracked* tracked(WebKitDownload* download) {
    return static_cast<Tracked*>(g_object_get_data(G_OBJECT(download), "korvel-page-download"));
}

void refuse(WebKitDownload* download, Tracked* track, Error error) {
    // The reason is stored before the cancel, because on_failed keeps an error that is already
    // there; in the other order the report would carry the generic cancel message.
    track->error = std::move(error);
    webkit_download_cancel(download);
}

gboolean on_decide_destination(WebKitDownload* download, gchar* suggested, gpointer) {
    auto* track = tracked(download);
    const auto folder = download_folder();
    const auto name = safe_download_name(suggested ? suggested : "");
    // Set before anything can fail, so that a refusal still reports which file was meant. It is
    // replaced once a free name is known.
    track->file = folder / name;
    std::error_code ec;
    std::filesystem::create_directories(folder, ec);
    if (ec) {
        refuse(download, track, Error{kNotSaved, {ec.message()}});
        return TRUE;
    }
    const auto path = free_download_path(folder, name);
    if (!path) {
        refuse(download, track, Error{kNoFreeName, {}});
        return TRUE;
    }
    track->file = *path;
    // A file that appears meanwhile makes the download fail rather than be overwritten.
    webkit_download_set_allow_overwrite(download, FALSE);
    gchar* uri = g_filename_to_uri(path->c_str(), nullptr, nullptr);
    if (!uri) {
        refuse(download, track, Error{kNotSaved, {}});
        return TRUE;
    }
    webkit_download_set_destination(download, uri);
    g_free(uri);
    return TRUE;
}

// Emitted before "finished" when the write fails, and for our own cancel.
void on_failed(WebKitDownload* download, GError* error, gpointer) {
    auto* track = tracked(download);
    if (!track->error) track->error = Error{kNotSaved, {error ? error->message : ""}};
}

void on_finished(WebKitDownload* download, gpointer) {
    auto* track = tracked(download);
    if (!track->done) return;
    PageDownload ended{track->file, {}};
    if (track->error) ended.outcome = std::unexpected(*track->error);
    track->done(ended);
}

void on_download_started(WebKitWebContext* context, WebKitDownload* download, gpointer view) {
    // Downloads turned away here or below are cancelled before a record or handler exists, so the
    // callback never hears of them.
    if (webkit_download_get_web_view(download) != view) {
        webkit_download_cancel(download);
        return;
    }
    const char* uri = webkit_uri_request_get_uri(webkit_download_get_request(download));
    if (!uri || !page_made(uri)) {
        webkit_download_cancel(download);
        return;
    }
    const auto* done = static_cast<DownloadDone*>(g_object_get_data(G_OBJECT(context), "korvel-download-done"));
    auto track = std::make_unique<Tracked>();
    // Copied rather than moved, since the context keeps the callback for later downloads.
    if (done) track->done = *done;
    // Ownership passes to the download object, which runs the deleter when it is finalised.
    g_object_set_data_full(G_OBJECT(download), "korvel-page-download", track.release(),
                           [](gpointer data) { delete static_cast<Tracked*>(data); });
    g_signal_connect(download, "decide-destination", G_CALLBACK(on_decide_destination), nullptr);
    g_signal_connect(download, "failed", G_CALLBACK(on_failed), nullptr);
    g_signal_connect(download, "finished", G_CALLBACK(on_finished), nullptr);
}

} // namespace

void accept_page_downloads(WebKitWebContext* context, WebKitWebView* view, DownloadDone done) {
    if (done)
        g_object_set_data_full(G_OBJECT(context), "korvel-download-done", new DownloadDone(std::move(done)),
                               [](gpointer data) { delete static_cast<DownloadDone*>(data); });
    g_signal_connect(context, "download-started", G_CALLBACK(on_download_started), view);
}

} // namespace korvel::host::webkit
