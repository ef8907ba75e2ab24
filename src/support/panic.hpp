#pragma once
// Panics: C++ has none, so a panic here is an exception that a task or thread wrapper of the core catches. Every
// catch-all of the core calls `report_panic` before doing what it did anyway, so one process-wide hook learns of
// each. `panic` is for broken invariants and carries its position; any other exception reaches the hook without
// one. An exception that escapes a thread ends the process through `std::terminate`, which the crash capture
// (support/crash_capture.hpp) records with its stack.
#include <exception>
#include <functional>
#include <source_location>
#include <stdexcept>
#include <string>
#include <string_view>

namespace korvel {

class Panic : public std::logic_error {
public:
    Panic(std::string_view text, std::source_location where) : std::logic_error(std::string(text)), where_(where) {}
    [[nodiscard]] const std::source_location& where() const noexcept { return where_; }

private:
    std::source_location where_;
};

[[noreturn]] void panic(std::string_view text, std::source_location where = std::source_location::current());

// Gets the panic's position, or null for an exception that `panic` did not raise. Runs on the panicking thread.
using PanicHook = std::function<void(const std::source_location* where)>;

// Puts `hook` in front of the hook installed before; the previous one runs after it. Installed hooks stay for
// the life of the process.
void install_panic_hook(PanicHook hook);

// Tells the hook about `error` (the exception being handled when left empty). Never throws, and a panic raised
// by a hook while it runs is not reported again.
void report_panic(std::exception_ptr error = std::current_exception()) noexcept;

} // namespace korvel
