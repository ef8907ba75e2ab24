#pragma once
// Loading the two verified components and finding the core's entry point.
#include "launcher/runtime_folder.hpp"
#include "support/result.hpp"

namespace korvel::launcher {

using StartFunction = void (*)();

struct LoadedCore {
    void* webview = nullptr;
    void* core = nullptr;
    StartFunction start = nullptr;
};

// The web-view component goes first, so the core's needed-library entry for it (matched by its soname) binds to this
// already loaded copy and not to any file found by name. Libraries stay loaded for the life of the process.
[[nodiscard]] Result<LoadedCore> load_core(const VerifiedHandle& webview, const VerifiedHandle& core);

// The two steps of load_core, for a start that checks the core while the web-view component loads.
[[nodiscard]] Result<void*> load_webview(const VerifiedHandle& webview);
[[nodiscard]] Result<LoadedCore> load_core_beside(void* webview, const VerifiedHandle& core);

} // namespace korvel::launcher
