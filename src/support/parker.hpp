#pragma once
// A wakeable wait for one thread: park for a time-out, cut short by unpark from any thread. An unpark that comes
// before the park is kept, so a wake-up is never lost between two waits.
#include <chrono>
#include <condition_variable>
#include <mutex>

namespace korvel {

class Parker {
public:
    // True when woken, false on time-out.
    bool park_for(std::chrono::milliseconds timeout) {
        std::unique_lock lock(mutex_);
        const bool woken = cv_.wait_for(lock, timeout, [this] { return token_; });
        token_ = false;
        return woken;
    }

    void unpark() {
        {
            std::lock_guard lock(mutex_);
            token_ = true;
        }
        cv_.notify_one();
    }

private:
    std::mutex mutex_;
    std::condition_variable cv_;
    bool token_ = false;
};

} // namespace korvel
