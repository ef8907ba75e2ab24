#pragma once
// Ways for a test program to die the way the core can: a write through a null object, abort(), an exception
// that leaves its thread, a stack that overflows. Each is a function of its own that the optimiser keeps, with
// the line it dies on, so a test can check which function and line a crash report names. They live under
// src/support so that a report maps them like any frame of the core's own code.
#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::crash::testing {

enum class CrashPoint { null_write, abort_call, throw_out, stack_overflow };

[[nodiscard]] std::optional<CrashPoint> crash_point_named(std::string_view name);
// The line of the statement that dies; 0 for the overflow, which dies wherever the stack runs out.
[[nodiscard]] std::uint32_t crash_line(CrashPoint point);
// The function that dies, for a test that checks a frame's address.
[[nodiscard]] const void* crash_function(CrashPoint point);

[[noreturn]] void crash_at(CrashPoint point);

} // namespace korvel::crash::testing
