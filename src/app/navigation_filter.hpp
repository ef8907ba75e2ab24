#pragma once
// The main window's navigation filter: the web view stays on the application's start page and the settings
// transfer page; every other address is refused (outside links go to the system browser through the router).
#include <string_view>

namespace korvel::app {

// True when the top-level navigation to `url` may happen. Only the scheme, host and path are compared, after
// normalisation; a URL with an explicit port is refused; the query and fragment are not looked at, so the start
// page with "#skip" or "#settings=..." passes.
[[nodiscard]] bool allows_navigation(std::string_view url);

} // namespace korvel::app
