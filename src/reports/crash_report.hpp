#pragma once
// A crash of an earlier start as a CorePanic report: the pending-crash record the dying process left, its frames
// mapped to our source positions through the line table of the core that is running now (only when it is the very
// build that crashed), and the fatal signal's name. Nothing else of the record leaves the machine: not the fault
// address, not the thread's name, not other modules' offsets.
#include "reports/report.hpp"
#include "support/crash_record.hpp"
#include "support/line_table.hpp"

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::reports {

// Beside the queue in the Diagnostics folder; without an extension, so it is never listed as a report.
inline constexpr std::string_view kPendingCrashFile = "crash-pending";
// Sentry's mechanism name for a `std::terminate` (its signal-handler mechanism names the signal).
inline constexpr std::string_view kTerminateCause = "terminate";

// The running core's identity and line table; the table is none when the build carries none.
struct CoreLines {
    std::vector<std::uint8_t> build_id;
    std::optional<line_table::LineTable> table;
};
[[nodiscard]] CoreLines running_core_lines();

// The record's frames in our own code as report frames: innermost last, at most the innermost eight that map
// (an event carries eight). None map when the record comes from another build.
[[nodiscard]] std::vector<Position> crash_frames(const crash::CrashRecord& record, const CoreLines& core);

// "SIGSEGV" and the like, or "terminate".
[[nodiscard]] std::string crash_cause(const crash::CrashRecord& record);

struct PendingCrash {
    enum class State { none, refused, read } state = State::none;
    std::optional<crash::CrashRecord> record;
};
// The record at `file`: none when there is no file or it is empty (a start that armed and never crashed),
// refused for anything but a whole record of our format within its size.
[[nodiscard]] PendingCrash read_pending_crash(const std::filesystem::path& file);

} // namespace korvel::reports
