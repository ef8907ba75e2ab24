#pragma once
// An elastic pool for work that blocks (web requests, file work, dialogs). A task never waits for another task
// to finish: while the pool is below its cap, a task that finds no idle thread gets a new one. Threads that stay
// idle for the keep-alive time end, so a quiet application holds no threads.
#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <functional>
#include <future>
#include <map>
#include <mutex>
#include <optional>
#include <thread>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

namespace korvel {

class BlockingPool {
public:
    using Task = std::move_only_function<void()>;

    struct Options {
        // A bound on runaway growth only; ordinary use stays far below it.
        std::size_t max_threads = 512;
        // Long enough that bursts of requests reuse threads, short enough that an idle launcher holds none.
        std::chrono::milliseconds keep_alive = std::chrono::seconds(10);
        // Called by each thread as it ends (after its last task), for tests that watch retirement. It must not
        // use the pool.
        std::function<void()> on_thread_exit;
    };

    BlockingPool() : BlockingPool(Options{}) {}
    explicit BlockingPool(Options options);
    // Runs every task already submitted, then joins every thread.
    ~BlockingPool();
    BlockingPool(const BlockingPool&) = delete;
    BlockingPool& operator=(const BlockingPool&) = delete;

    // False when the task was not taken: the pool is shutting down, or it has no thread and cannot start one.
    // An exception leaving a task is dropped; use `run` to see it.
    bool submit(Task task);

    // The task's result or exception through a future; a task that was not taken leaves a broken promise.
    // The future becomes ready only once the thread is free again, so a caller that runs tasks one after
    // another keeps reusing one thread instead of growing the pool.
    template <class F> [[nodiscard]] auto run(F&& f) -> std::future<std::invoke_result_t<std::decay_t<F>>> {
        using R = std::invoke_result_t<std::decay_t<F>>;
        auto outcome = std::make_shared<Outcome<R>>();
        auto future = outcome->promise.get_future();
        enqueue({[fn = std::decay_t<F>(std::forward<F>(f)), outcome]() mutable { outcome->compute(fn); },
                 [outcome] { outcome->publish(); }});
        return future;
    }

    [[nodiscard]] std::size_t thread_count() const;
    [[nodiscard]] std::size_t idle_count() const;

private:
    struct Item {
        Task work;
        Task publish; // empty for `submit`
    };

    template <class R> struct Outcome {
        using Stored = std::conditional_t<std::is_void_v<R>, std::monostate, R>;
        std::promise<R> promise;
        std::optional<Stored> value;
        std::exception_ptr error;

        template <class Fn> void compute(Fn& fn) {
            try {
                if constexpr (std::is_void_v<R>) {
                    fn();
                    value.emplace();
                } else {
                    value.emplace(fn());
                }
            } catch (...) {
                error = std::current_exception();
            }
        }
        void publish() {
            if (error) {
                promise.set_exception(error);
            } else if constexpr (std::is_void_v<R>) {
                promise.set_value();
            } else {
                promise.set_value(std::move(*value));
            }
        }
    };

    bool enqueue(Item item);
    void worker_main(std::thread::id self);
    bool spawn_locked();
    std::vector<std::thread> take_retired_locked();

    Options options_;
    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<Item> queue_;
    std::map<std::thread::id, std::thread> threads_;
    std::vector<std::thread> retired_; // ended threads still to be joined
    std::size_t idle_ = 0;             // threads waiting and not yet promised a task
    std::size_t notified_ = 0;         // wake-ups handed out and not yet taken
    bool shutting_down_ = false;
};

} // namespace korvel
