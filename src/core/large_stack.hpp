#pragma once
#include <cstddef>
#include <functional>

namespace korvel::core {

// Runs `body` to its end on a new thread with `stack_bytes` of stack; false when the thread could not start.
// The standard thread offers no stack size, so this is the one place that asks the system for it.
bool run_with_stack(std::size_t stack_bytes, std::function<void()> body);

} // namespace korvel::core
