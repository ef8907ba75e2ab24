#pragma once
// Named kernel objects (events and mutexes) shared by the processes of one user. An object exists exactly as
// long as some process holds a handle to it, a crash included. Names are case-sensitive; "Local\" names the
// user's session namespace, which is also where names without a prefix live.
#include "support/result.hpp"

#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::platform {

enum class WaitResult { signaled, timed_out, abandoned };

enum class EventReset { automatic, manual };

// The error of an open that finds no object of that name (the only failure that says the object does not exist).
inline constexpr const char* kObjectNotFound = "Объект с таким именем не найден";

// Wait without limit.
inline constexpr std::chrono::milliseconds kInfinite{-1};

class Event {
public:
    virtual ~Event() = default;
    Event() = default;
    Event(const Event&) = delete;
    Event& operator=(const Event&) = delete;

    Result<void> set() { return set_impl(); }
    Result<void> reset() { return reset_impl(); }
    // An auto-reset event is reset by the wait that sees it set, so one set releases exactly one wait.
    [[nodiscard]] Result<WaitResult> wait(std::chrono::milliseconds timeout) { return wait_impl(timeout); }

private:
    virtual Result<void> set_impl() = 0;
    virtual Result<void> reset_impl() = 0;
    virtual Result<WaitResult> wait_impl(std::chrono::milliseconds timeout) = 0;
};

class Mutex {
public:
    virtual ~Mutex() = default;
    Mutex() = default;
    Mutex(const Mutex&) = delete;
    Mutex& operator=(const Mutex&) = delete;

    // Owned by the calling thread on `signaled` and on `abandoned` (the previous owner died holding it).
    // The owning thread may wait again; each wait needs its own release.
    [[nodiscard]] Result<WaitResult> wait(std::chrono::milliseconds timeout) { return wait_impl(timeout); }
    // Only the owning thread may release.
    Result<void> release() { return release_impl(); }

private:
    virtual Result<WaitResult> wait_impl(std::chrono::milliseconds timeout) = 0;
    virtual Result<void> release_impl() = 0;
};

template <class Handle> struct Created {
    std::unique_ptr<Handle> handle;
    bool already_existed = false; // the name was taken; the handle is to the existing object
};

class NamedObjects {
public:
    virtual ~NamedObjects() = default;

    // Creates the event, or opens it when it exists (then `initially_set` and `reset` are ignored, as on
    // Windows). A name taken by a mutex is an error.
    [[nodiscard]] Result<Created<Event>> create_event(std::string_view name, EventReset reset, bool initially_set) {
        return create_event_impl(name, reset, initially_set);
    }
    // Opens an existing event; an error when none exists.
    [[nodiscard]] Result<std::unique_ptr<Event>> open_event(std::string_view name) { return open_event_impl(name); }
    // Creates the mutex without owner, or opens it when it exists.
    [[nodiscard]] Result<Created<Mutex>> create_mutex(std::string_view name) { return create_mutex_impl(name); }
    [[nodiscard]] Result<std::unique_ptr<Mutex>> open_mutex(std::string_view name) { return open_mutex_impl(name); }

private:
    virtual Result<Created<Event>> create_event_impl(std::string_view name, EventReset reset, bool initially_set) = 0;
    virtual Result<std::unique_ptr<Event>> open_event_impl(std::string_view name) = 0;
    virtual Result<Created<Mutex>> create_mutex_impl(std::string_view name) = 0;
    virtual Result<std::unique_ptr<Mutex>> open_mutex_impl(std::string_view name) = 0;
};

} // namespace korvel::platform
