#pragma once
// The WebKitGTK backend, built as the component korvel_webview.so. The core links against it and calls only this.
#include "host/application.hpp"
#include "support/result.hpp"

#include <memory>

#if defined(KORVEL_WEBVIEW_BUILDING)
#define KORVEL_WEBVIEW_API __attribute__((visibility("default")))
#else
#define KORVEL_WEBVIEW_API
#endif

namespace korvel::host {

// Opens the display and makes the calling thread the main thread. Fails with a Russian text when there is no
// display or the web engine cannot start.
[[nodiscard]] KORVEL_WEBVIEW_API Result<std::unique_ptr<Application>>
create_webkit_application(ApplicationOptions options);

} // namespace korvel::host
