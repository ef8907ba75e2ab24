#pragma once
// The lock every read or change of the process environment inside this layer takes (getenv races setenv).
#include <mutex>

namespace korvel::platform::detail {

std::mutex& environment_lock();

} // namespace korvel::platform::detail
