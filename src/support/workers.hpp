#pragma once
// Threads that one object owns. Each worker gets a stop token; stop_and_join (and the destructor) asks every worker
// to stop and waits for it, so no worker outlives the members it touches. Declare the group after what its
// workers use, or call stop_and_join first in the owner's destructor.
#include <atomic>
#include <chrono>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <stop_token>
#include <thread>

namespace korvel {

class Workers {
public:
    Workers() = default;
    ~Workers() { stop_and_join(); }
    Workers(const Workers&) = delete;
    Workers& operator=(const Workers&) = delete;

    // Starts `body` on a thread of its own, named `name` (15 bytes at most) and with its own crash stack; false
    // when no thread could be started or the group is stopping. Workers that have ended are joined here, so a
    // group that starts short workers again and again stays small.
    bool start(const char* name, std::function<void(std::stop_token)> body);
    // Asks every worker to stop, then joins each; later starts are refused. Not from one of the group's workers.
    void stop_and_join();

private:
    struct Worker {
        std::shared_ptr<std::atomic<bool>> ended;
        std::jthread thread;
    };

    std::mutex mutex_;
    std::list<Worker> workers_;
    bool stopping_ = false;
};

// Sleeps for `pause`, or until `stop` is requested; true when the whole pause passed.
bool sleep_unless_stopped(std::stop_token stop, std::chrono::milliseconds pause);

} // namespace korvel
