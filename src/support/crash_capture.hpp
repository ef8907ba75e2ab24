#pragma once
// Crash capture in the dying process. Fatal signals (SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP) and
// `std::terminate` write one pending-crash record into a file opened ahead of time, then hand the crash on
// unchanged: the previous signal action is put back and the signal raised again (or the faulting instruction
// left to fault again), and the previous terminate handler runs, so exit status, core dumps and any handler that
// was there before (a sanitizer's included) see the crash as before.
//
// The handlers are async-signal-safe: no allocation, no lock, no stdio, no exception. The stack is walked with
// the DWARF unwinder of the C++ runtime (`_Unwind_Backtrace`), which steps through the signal frame and through
// libraries built without frame pointers; it is warmed up at install, and on this runtime it finds unwind
// tables with the loader's lock-free `_dl_find_object`, never with `dl_iterate_phdr`. Module ranges are collected
// at install, since nothing that lists modules is safe inside a handler.
//
// Every thread the core starts holds a `CrashStack`, so the handler also runs when that thread's own stack has
// overflowed; `install` gives the calling (main) thread one.
#include "support/crash_record.hpp"

#include <filesystem>
#include <string_view>
#include <vector>

namespace korvel::crash {

// An alternate signal stack for the calling thread while the object lives, and the thread's name (15 bytes at
// most). The stack that was there before, a sanitizer's for example, is put back on destruction.
class CrashStack {
public:
    explicit CrashStack(const char* thread_name) noexcept;
    ~CrashStack();
    CrashStack(const CrashStack&) = delete;
    CrashStack& operator=(const CrashStack&) = delete;

private:
    void* mapping_ = nullptr;
    std::size_t mapping_bytes_ = 0;
    bool replaced_ = false;
    void* previous_sp_ = nullptr;
    std::size_t previous_size_ = 0;
    int previous_flags_ = 0;
};

// Once per process; later calls do nothing. `version` is the program version the records carry.
void install(std::string_view version);
[[nodiscard]] bool installed() noexcept;

// From now on a crash writes its record to `record_file`, created (owner only) or emptied here. False, and
// disarmed, when it cannot be opened.
bool arm(const std::filesystem::path& record_file);
// From now on a crash writes nothing.
void disarm() noexcept;
[[nodiscard]] bool armed() noexcept;

// The caller's own stack as a record holds it, innermost first (the caller's frame first). Used where a stack
// is wanted without a crash, and by tests.
[[nodiscard]] std::vector<RecordFrame> capture_stack();

} // namespace korvel::crash
