#pragma once
// Assembles the running core from the real desktop: the platform services, the process arguments, the blocking
// pool, the WebKitGTK application, and the owners each subsystem registers.
#include "app/owners.hpp"

#include <functional>

namespace korvel::core {

// Registers every owner that is part of this build into `owners`.
using OwnerRegistration = std::function<void(app::Owners&, const app::CoreServices&)>;

// The whole start: returns only after handing over to a running instance; every other way ends the process
// (the loop's exit code, or a failure status with the reason on standard error).
void start_core(const OwnerRegistration& registration);

// The product's registrations: each subsystem of this build registers its owners.
void register_owners(app::Owners& owners, const app::CoreServices& services);

} // namespace korvel::core
