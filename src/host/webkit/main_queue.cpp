/*
 * Tasks collect under the lock, and one idle source at a time is scheduled to run them as a batch.
 * Closing makes later posts fail and drops what is queued.
 */
#include "host/webkit/main_queue.hpp"

#include <glib.h>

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

int MainQueue::dispatch(void* self) {
    static_cast<MainQueue*>(self)->run_pending();
    return G_SOURCE_REMOVE;
}

void MainQueue::run_pending() {
    std::deque<std::function<void()>> batch;
    {
        std::lock_guard lock(mutex_);
        // Taking the batch and clearing source_ first lets tasks post again without deadlock; such
        // posts get a new source.
        batch.swap(tasks_);
        source_ = 0;
    }
    for (auto& task : batch) task();
}

MainQueue::~MainQueue() {
    close();
    std::lock_guard lock(mutex_);
    if (source_ != 0) g_source_remove(source_);
}

void MainQueue::close() {
    // Declared outside the lock's scope, so the dropped tasks are destroyed after unlocking; their
    // destructors wake callers waiting in call().
    std::deque<std::function<void()>> dropped;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        dropped.swap(tasks_);
    }
}

#ifndef NDEBUG
void assert_main_thread(const MainQueue& queue) {
    if (queue.on_main_thread()) return;
    std::fputs("korvel-webview: GTK or WebKit touched off the main thread\n", stderr);
    std::abort();
}
#endif

} // namespace korvel::host::webkit
