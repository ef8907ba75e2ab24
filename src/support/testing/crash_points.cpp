/*
 * Keeps one fatal function for each crash point, and switches that turn a point into that
 * function's line, its address or a call to it. The switches must agree, so a new point needs a
 * case in each of them and a name in the lookup.
 */
#include "support/testing/crash_points.hpp"

#include <cstdlib>
#include <stdexcept>

namespace korvel::crash::testing {
namespace {

// Unknown to the optimiser, so the write below is kept; a field at 8, as through a null object pointer.
std::uintptr_t volatile g_no_object = 0;
int volatile g_depth_sink = 0;

// `__LINE__ + 1` means the line directly below, so each constant must stay right above its
// one-line function. Even a comment put between the two would make crash_line name the wrong line.
constexpr std::uint32_t kNullWriteLine = __LINE__ + 1;
[[gnu::noinline]] void write_through_null() { *reinterpret_cast<volatile int*>(g_no_object + 8) = 1; }

constexpr std::uint32_t kAbortLine = __LINE__ + 1;
[[gnu::noinline]] void call_abort() { std::abort(); }

constexpr std::uint32_t kThrowLine = __LINE__ + 1;
[[gnu::noinline]] void throw_out() { throw std::runtime_error("left its thread"); }

// The read of `frame` and the addition after the call keep this from becoming a loop, and the
// volatile array makes each level take at least 512 bytes. A stack of 8 MiB is used up within
// 16384 levels.
[[gnu::noinline]] int recurse(int depth) {
    if (g_depth_sink == -1) return 0; // never: the stack runs out first
    volatile char frame[512];
    frame[0] = static_cast<char>(depth);
    const int deeper = recurse(depth + 1);
    g_depth_sink = frame[0];
    return deeper + 1;
}

} // namespace

std::optional<CrashPoint> crash_point_named(std::string_view name) {
    if (name == "null") return CrashPoint::null_write;
    if (name == "abort") return CrashPoint::abort_call;
    if (name == "throw") return CrashPoint::throw_out;
    if (name == "overflow") return CrashPoint::stack_overflow;
    return std::nullopt;
}

std::uint32_t crash_line(CrashPoint point) {
    switch (point) {
    case CrashPoint::null_write:
        return kNullWriteLine;
    case CrashPoint::abort_call:
        return kAbortLine;
    case CrashPoint::throw_out:
        return kThrowLine;
    case CrashPoint::stack_overflow:
        return 0;
    }
    return 0;
}

const void* crash_function(CrashPoint point) {
    switch (point) {
    case CrashPoint::null_write:
        return reinterpret_cast<const void*>(&write_through_null);
    case CrashPoint::abort_call:
        return reinterpret_cast<const void*>(&call_abort);
    case CrashPoint::throw_out:
        return reinterpret_cast<const void*>(&throw_out);
    case CrashPoint::stack_overflow:
        return reinterpret_cast<const void*>(&recurse);
    }
    return nullptr;
}

void crash_at(CrashPoint point) {
    switch (point) {
    case CrashPoint::null_write:
        write_through_null();
        break;
    case CrashPoint::abort_call:
        call_abort();
        break;
    // The exception passes through crash_at too, so it ends the process only when no caller up the
    // thread's stack catches it.
    case CrashPoint::throw_out:
        throw_out();
        break;
    case CrashPoint::stack_overflow:
        g_depth_sink = recurse(0);
        break;
    }
    // Reached by a value that is no enumerator; returning from a [[noreturn]] function would be
    // undefined.
    std::abort();
}

} // namespace korvel::crash::testing
