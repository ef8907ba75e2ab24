/*
 * Owns a list of threads, each with a flag that it sets when its body is done. Starting and
 * stopping share the list and the stopping mark under one mutex, but threads are joined after it
 * is released.
 */
#include "support/workers.hpp"

#include "support/crash_capture.hpp"

#include <condition_variable>
#include <system_error>

namespace korvel {

bool Workers::start(const char* name, std::function<void(std::stop_token)> body) {
    // Declared before the lock, so it is destroyed after the unlock and its joins do not hold up
    // other callers.
    std::list<Worker> ended;
    std::lock_guard lock(mutex_);
    if (stopping_) return false;
    for (auto it = workers_.begin(); it != workers_.end();) {
        const auto next = std::next(it);
        if (it->ended->load()) ended.splice(ended.end(), workers_, it);
        it = next;
    }
    auto flag = std::make_shared<std::atomic<bool>>(false);
    try {
        workers_.push_back(Worker{flag, std::jthread([name, body = std::move(body), flag](std::stop_token stop) {
                                      {
                                          const crash::CrashStack stack(name);
                                          body(stop);
                                      }
                                      flag->store(true);
                                  })});
    } catch (const std::system_error&) {
        return false;
    }
    return true;
}

void Workers::stop_and_join() {
    std::list<Worker> all;
    {
        std::lock_guard lock(mutex_);
        stopping_ = true;
        all.swap(workers_);
    }
    // Every worker is asked before the first join in `clear`, so they wind down side by side.
    for (auto& worker : all) worker.thread.request_stop();
    all.clear();
}

bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds pause) {
    std::mutex mutex;
    std::condition_variable_any wake;
    // The predicate is always false, so only the stop request or the time-out ends the wait.
    std::unique_lock lock(mutex);
    (void)wake.wait_for(lock, stop, pause, [] { return false; });
    return !stop.stop_requested();
}

} // namespace korvel
