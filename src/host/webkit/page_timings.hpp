#pragma once
// In builds with phase marks: a second after the window is shown, the page's own timings (its performance marks,
// navigation and resource timing, first paint) go to the phase log beside the native marks. Nothing otherwise.
#include <webkit2/webkit2.h>

namespace korvel::host::webkit {

void record_page_timings_later(WebKitWebView* view);

} // namespace korvel::host::webkit
