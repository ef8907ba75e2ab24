#pragma once
// Downloads the app's own page starts (a blob or data address made by its script) are saved in the user's
// download folder under a safe, new name; any other download is cancelled. `done` hears how each page download
// ended (main thread).
#include "host/window.hpp"

#include <webkit2/webkit2.h>

namespace korvel::host::webkit {

void accept_page_downloads(WebKitWebContext* context, WebKitWebView* view, DownloadDone done);

} // namespace korvel::host::webkit
