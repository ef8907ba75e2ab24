#include "app/page_files.hpp"

#include "platform/win_path.hpp"

namespace korvel::app {

json::object saved_file_payload(const host::PageDownload& download) {
    return json::object{
        {"savedFile", json::object{{"name", download.file.filename().string()},
                                   {"folder", platform::from_host_path(download.file.parent_path().string())},
                                   {"saved", download.outcome.has_value()}}}};
}

void on_page_download(Frame& frame, const host::PageDownload& download) {
    emit_ostrel(frame.app, saved_file_payload(download));
}

} // namespace korvel::app
