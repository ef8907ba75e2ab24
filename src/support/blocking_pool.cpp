#include "support/blocking_pool.hpp"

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

bool BlockingPool::submit(Task task) {
    std::vector<std::thread> retired;
    bool accepted = true;
    {
        std::lock_guard lock(mutex_);
        if (shutting_down_) return false;
        queue_.push_back(std::move(task));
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
    std::unique_lock lock(mutex_);
    for (;;) {
        while (!queue_.empty()) {
            Task task = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            try {
                task();
            } catch (...) {
                // A failing task must not end the thread or the process; `run` callers see it in their future.
            }
            task = nullptr; // captured state goes before the lock is taken again
            lock.lock();
        }
        if (shutting_down_) break;

        ++idle_;
        const auto deadline = std::chrono::steady_clock::now() + options_.keep_alive;
        bool retire = false;
        for (;;) {
            const auto status = wake_.wait_until(lock, deadline);
            if (notified_ > 0) {
                --notified_; // the submitter already took us off idle_
                break;
            }
            if (shutting_down_) {
                --idle_;
                break;
            }
            if (status == std::cv_status::timeout) {
                --idle_;
                retire = true;
                break;
            }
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
