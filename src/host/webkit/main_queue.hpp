#pragma once
// The main thread's task queue: any thread posts, the GLib main loop runs the tasks in order; timed tasks run once
// their delay has passed. Tasks still queued or waiting when the application ends are dropped, and callers waiting
// for them learn so instead of hanging.
#include "host/application.hpp"
#include "support/result.hpp"

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace korvel::host::webkit {

class MainQueue {
public:
    MainQueue() : main_thread_(std::this_thread::get_id()) {}
    ~MainQueue();
    MainQueue(const MainQueue&) = delete;
    MainQueue& operator=(const MainQueue&) = delete;

    [[nodiscard]] bool on_main_thread() const { return std::this_thread::get_id() == main_thread_; }
    Result<void> post(std::function<void()> task);
    Result<void> post_after(std::chrono::milliseconds delay, std::function<void()> task);
    // Main thread: refuses further tasks and drops the queued and waiting ones.
    void close();

    // Runs `fn` on the main thread and returns its result; on the main thread itself it runs at once.
    template <class T> Result<T> call(std::function<Result<T>()> fn) {
        if (on_main_thread()) return fn();
        auto waiter = std::make_shared<Waiter<T>>();
        auto guard = std::make_shared<Abandon<T>>(waiter);
        auto posted = post([waiter, guard, fn = std::move(fn)] { waiter->set(fn()); });
        guard.reset();
        if (!posted) return std::unexpected(std::move(posted.error()));
        return waiter->wait();
    }

private:
    template <class T> struct Waiter {
        std::mutex mutex;
        std::condition_variable cv;
        std::optional<Result<T>> result;
        void set(Result<T> value) {
            {
                std::lock_guard lock(mutex);
                if (result) return;
                result.emplace(std::move(value));
            }
            cv.notify_all();
        }
        Result<T> wait() {
            std::unique_lock lock(mutex);
            cv.wait(lock, [&] { return result.has_value(); });
            return std::move(*result);
        }
    };
    // Held by the queued task: when the task is dropped unrun, the waiter hears that the application ended.
    template <class T> struct Abandon {
        std::shared_ptr<Waiter<T>> waiter;
        explicit Abandon(std::shared_ptr<Waiter<T>> w) : waiter(std::move(w)) {}
        ~Abandon() { waiter->set(fail(kApplicationEnded)); }
    };

    struct Timed;
    static int dispatch(void* self);
    static int fire(void* timed);
    void run_pending();

    const std::thread::id main_thread_;
    std::mutex mutex_;
    std::deque<std::function<void()>> tasks_;
    unsigned source_ = 0;       // the scheduled idle source, 0 when none
    std::set<unsigned> timers_; // the timeout sources of timed tasks not yet run
    bool closed_ = false;
};

// GTK and WebKit are touched on the main thread only; debug builds check it at every entry into them.
#ifndef NDEBUG
void assert_main_thread(const MainQueue& queue);
#else
inline void assert_main_thread(const MainQueue&) {}
#endif

} // namespace korvel::host::webkit
