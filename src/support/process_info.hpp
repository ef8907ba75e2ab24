#pragma once
// The process's arguments and the running executable's path, captured once as the program loads. The path is
// read before anything can replace the file: afterwards the system reports the replaced file's path with a
// "(deleted)" mark, which points nowhere useful.
#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::process_info {

// Captures both values if that has not happened yet. The core's entry calls it first thing; every accessor
// calls it too, so a missed call only loses the guarantee of capturing before a replacement.
void capture();

// Every argument, the program path first, exactly as the process was started.
[[nodiscard]] const std::vector<std::string>& arguments();

// True when some argument, the program path included, equals `argument` exactly.
[[nodiscard]] bool has_argument(std::string_view argument);

// The executable's full host path as captured; the system's message when it could not be read.
[[nodiscard]] Result<std::string> executable_path();

// Field 3 (the state letter) and field 22 (the start time, in clock ticks after boot) of /proc/<id>/stat, for a
// process or a thread; none when it cannot be read (the id names nothing).
struct StatStart {
    char state;
    std::uint64_t ticks;
};
[[nodiscard]] std::optional<StatStart> stat_start(long id);

} // namespace korvel::process_info
