#pragma once
// Running a helper program of the system for its output, bounded in time and size: a program that stalls (a name
// lookup, a driver that hangs) must not hold the calling thread.
#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace korvel::platform::detail {

// Runs `argv` (the program's full path first; never through a shell) with standard input and error on /dev/null,
// descriptors 0-2 only and the environment under LC_ALL=C, so messages are not translated. Answers what it wrote
// to standard output (at most `output_limit` bytes are kept) once it has closed that output and ended, or none when
// it could not start or did not end within `deadline`; then it is ended and reaped.
[[nodiscard]] std::optional<std::string> run_bounded(const std::vector<std::string>& argv,
                                                     std::chrono::milliseconds deadline, std::size_t output_limit);

} // namespace korvel::platform::detail
