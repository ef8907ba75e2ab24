#pragma once
// Russian texts for the operating system's error numbers, so a failed file or process call reads as the
// system's own message would on a Russian desktop.
#include "support/result.hpp"

#include <string>

namespace korvel::platform {

[[nodiscard]] std::string system_error_text(int error_number);
// `message` with the system's text for `error_number` as its cause.
[[nodiscard]] Error system_error(std::string message, int error_number);

} // namespace korvel::platform
