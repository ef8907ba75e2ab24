#include "support/blocking_pool.hpp"

#include "support/crash_capture.hpp"
#include "support/panic.hpp"

#include <system_error>

namespace korvel {

BlockingPool::BlockingPool(Options options) : options_(std::move(options)) {
    if (options_.max_threads == 0) options_.max_threads = 1;
}

BlockingPool::~BlockingPool() {
    std::vector<std::thread> threads;
    {
        std::lock_guard lock(mutex_);
        shutting_down_ = true;
    }
    wake_.notify_all();
    // Workers leave only once the queue is empty; a retiring worker moves itself to retired_.
    for (;;) {
        {
            std::lock_guard lock(mutex_);
            for (auto& [id, thread] : threads_) threads.push_back(std::move(thread));
            threads_.clear();
            for (auto& thread : retired_) threads.push_back(std::move(thread));
            retired_.clear();
        }
        if (threads.empty()) break;
        for (auto& thread : threads) thread.join();
        threads.clear();
    }
}

bool BlockingPool::submit(Task task) { return enqueue({std::move(task), nullptr}); }

bool BlockingPool::enqueue(Item item) {
    std::vector<std::thread> retired;
    bool accepted = true;
    {
        std::lock_guard lock(mutex_);
        if (shutting_down_) return false;
        queue_.push_back(std::move(item));
        if (idle_ > 0) {
            --idle_;
            ++notified_;
            wake_.notify_one();
        } else if (threads_.size() < options_.max_threads) {
            if (!spawn_locked() && threads_.empty()) {
                // Nobody could ever run it.
                queue_.pop_back();
                accepted = false;
            }
        }
        retired = take_retired_locked();
    }
    for (auto& thread : retired) thread.join();
    return accepted;
}

std::size_t BlockingPool::thread_count() const {
    std::lock_guard lock(mutex_);
    return threads_.size();
}

std::size_t BlockingPool::idle_count() const {
    std::lock_guard lock(mutex_);
    return idle_;
}

bool BlockingPool::spawn_locked() {
    try {
        // The new thread touches the map only after taking the lock we hold, so its entry is there by then.
        std::thread thread([this] { worker_main(std::this_thread::get_id()); });
        const auto id = thread.get_id();
        threads_.emplace(id, std::move(thread));
        return true;
    } catch (const std::system_error&) {
        return false;
    }
}

std::vector<std::thread> BlockingPool::take_retired_locked() {
    std::vector<std::thread> out;
    out.swap(retired_);
    return out;
}

void BlockingPool::worker_main(std::thread::id self) {
    const crash::CrashStack stack("korvel-pool");
    std::unique_lock lock(mutex_);
    bool counted_idle = false; // this thread is in idle_ and may be handed a task
    for (;;) {
        if (!counted_idle) {
            if (!queue_.empty()) {
                Item item = std::move(queue_.front());
                queue_.pop_front();
                lock.unlock();
                try {
                    item.work();
                } catch (...) {
                    // A failing task must not end the thread or the process; `run` callers see it in their future.
                    report_panic();
                }
                item.work = nullptr; // captured state goes before the lock is taken again
                lock.lock();
                if (item.publish) {
                    // Free before the caller learns the result, so its next task finds this thread idle.
                    if (queue_.empty() && !shutting_down_) {
                        ++idle_;
                        counted_idle = true;
                    }
                    lock.unlock();
                    item.publish();
                    item.publish = nullptr;
                    lock.lock();
                }
                continue;
            }
            if (shutting_down_) break;
            ++idle_;
            counted_idle = true;
        }

        const auto deadline = std::chrono::steady_clock::now() + options_.keep_alive;
        bool timed_out = false;
        bool retire = false;
        for (;;) {
            if (notified_ > 0) {
                --notified_; // the submitter already took us off idle_
                counted_idle = false;
                break;
            }
            if (shutting_down_ || timed_out) {
                --idle_;
                counted_idle = false;
                retire = !shutting_down_;
                break;
            }
            timed_out = wake_.wait_until(lock, deadline) == std::cv_status::timeout;
        }
        if (retire && queue_.empty()) break;
    }

    auto node = threads_.extract(self);
    if (!node.empty()) retired_.push_back(std::move(node.mapped()));
    auto on_exit = options_.on_thread_exit;
    lock.unlock();
    if (on_exit) on_exit();
}

} // namespace korvel
