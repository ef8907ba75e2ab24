#include "core/core_start.hpp"

// The core's one export, called by the launcher program on its main thread.
extern "C" __attribute__((visibility("default"))) void ostrel_start() {
    korvel::core::start_core(korvel::core::register_owners);
}
