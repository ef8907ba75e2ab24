/*
 * Passes tasks from any thread to the GLib main loop, immediate ones in batches through a single
 * idle source and timed ones through a timeout source each. One mutex guards the lists, the source
 * ids and the closed flag, and tasks run with it released, so they may post again.
 */
#include "host/webkit/main_queue.hpp"

#include <glib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>

namespace korvel::host::webkit {

Result<void> MainQueue::post(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        if (closed_) return fail(kApplicationEnded);
        tasks_.push_back(std::move(task));
        // Default priority, like input and redraws, so posted answers are not starved by a busy page.
        if (source_ == 0) source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &MainQueue::dispatch, this, nullptr);
    }
    return {};
}

struct MainQueue::Timed {
    MainQueue* queue;
    std::function<void()> task;
    unsigned id = 0;
};

Result<void> MainQueue::post_after(std::chrono::milliseconds delay, std::function<void()> task) {
    std::lock_guard lock(mutex_);
    if (closed_) return fail(kApplicationEnded);
    auto* timed = new Timed{this, std::move(task)};
    // Clamped before the cast so that a negative delay becomes 0 and a huge one stops at G_MAXUINT
    // instead of wrapping.
    const auto ms = static_cast<guint>(std::clamp<std::chrono::milliseconds::rep>(delay.count(), 0, G_MAXUINT));
    // The source owns the task; removing the source (run or dropped) frees it on the main thread.
    timed->id = g_timeout_add_full(G_PRIORITY_DEFAULT, ms, &MainQueue::fire, timed,
                                   [](gpointer data) { delete static_cast<Timed*>(data); });
    timers_.insert(timed->id);
    return {};
}

int MainQueue::fire(void* data) {
    auto* timed = static_cast<Timed*>(data);
    std::function<void()> task;
    {
        // Taken after post_after has recorded the id, which it does while holding the lock.
        std::lock_guard lock(timed->queue->mutex_);
        if (timed->queue->closed_) return G_SOURCE_REMOVE;
        // Forgotten before the task runs, so close() never removes a source that has already
        // finished.
        timed->queue->timers_.erase(timed->id);
        task = std::move(timed->task);
    }
    task();
    return G_SOURCE_REMOVE;
}

int MainQueue::dispatch(void* self) {
    static_cast<MainQueue*>(self)->run_pending();
    return G_SOURCE_REMOVE;
}

void MainQueue::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // With the list emptied and source_ reset first, a post made by a running task schedules a
        // new source, which a nested loop can also serve.
        batch.swap(tasks_);
        source_ = 0;
    }
    for (auto& task : batch) task();
}

MainQueue::~MainQueue() {
    close();
    std::lock_guard lock(mutex_);
    // A source still scheduled holds a pointer to this queue.
    if (source_ != 0) g_source_remove(source_);
}

void MainQueue::close() {
    std::deque<std::function<void()>> dropped;
    std::set<unsigned> timers;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
        timers.swap(timers_);
    }
    // Removal destroys the waiting tasks, and `dropped` dies on return, both outside the lock;
    // that releases the guards that wake threads blocked in call().
    for (const unsigned id : timers) g_source_remove(id);
}

#ifndef NDEBUG
void assert_main_thread(const MainQueue& queue) {
    if (queue.on_main_thread()) return;
    std::fputs("korvel-webview: GTK or WebKit touched off the main thread\n", stderr);
    std::abort();
}
#endif

} // namespace korvel::host::webkit
