#pragma once
// Files the pages save through a download (a history backup, a chart image): the pages hear where each went, or
// that it was not written, as the "savedFile" event.
#include "app/frame.hpp"
#include "host/window.hpp"
#include "support/json.hpp"

namespace korvel::app {

// {"savedFile": {"name", "folder", "saved"}}: the file's name and its folder in the Windows form the pages show.
[[nodiscard]] json::object saved_file_payload(const host::PageDownload& download);

void on_page_download(Frame& frame, const host::PageDownload& download);

} // namespace korvel::app
