#pragma once
// Opening a web link in the user's browser.
#include "support/result.hpp"

#include <string_view>

namespace korvel::platform {

class Links {
public:
    virtual ~Links() = default;
    // Only https URLs are opened; the URL goes to the desktop as one argument, never through a shell.
    Result<void> open_url(std::string_view url) { return open_url_impl(url); }

private:
    virtual Result<void> open_url_impl(std::string_view url) = 0;
};

} // namespace korvel::platform
