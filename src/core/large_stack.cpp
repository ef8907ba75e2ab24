/*
 * Runs a callable to completion on a new pthread whose stack size the caller picks, and returns
 * false if that thread cannot be created.
 */
#include "core/large_stack.hpp"
#include "support/crash_capture.hpp"

#include <pthread.h>

namespace korvel::core {
namespace {

void* thread_main(void* argument) {
    const crash::CrashStack stack("korvel-context");
    (*static_cast<std::function<void()>*>(argument))();
    return nullptr;
}

} // namespace

bool run_with_stack(std::size_t stack_bytes, std::function<void()> body) {
    pthread_attr_t attributes;
    if (pthread_attr_init(&attributes) != 0) return false;
    pthread_t thread{};
    const bool started = pthread_attr_setstacksize(&attributes, stack_bytes) == 0 &&
                         pthread_create(&thread, &attributes, thread_main, &body) == 0;
    pthread_attr_destroy(&attributes);
    if (!started) return false;
    // `body` lives in this frame and the thread holds its address, so the join must come before
    // the return.
    pthread_join(thread, nullptr);
    return true;
}

} // namespace korvel::core
