/*
 * Opens the two components with dlopen, using the paths their handles give, and looks up the
 * core's start function by name. A failed step returns a short message for the user with the
 * loader's own text as detail. Nothing here unloads a component again, even when a later step
 * fails.
 */
#include "launcher/core_entry.hpp"

#include <dlfcn.h>

namespace korvel::launcher {
namespace {

constexpr const char* kLoadFailed = "Не удалось загрузить компонент лаунчера";
constexpr const char* kEntryMissing = "Не найдена точка входа ядра";
constexpr const char* kEntryName = "ostrel_start";

// dlerror returns null when no error is pending, hence the fallback text.
std::string last_loader_error() {
    const char* text = ::dlerror();
    return text != nullptr ? text : "unknown dynamic loader error";
}

} // namespace

Result<void*> load_webview(const VerifiedHandle& webview) {
    ::dlerror();
    // RTLD_NOW makes a missing function fail here, with a message, and not at some later call.
    void* handle = ::dlopen(webview.load_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (handle == nullptr) return fail(kLoadFailed, last_loader_error());
    return handle;
}

Result<LoadedCore> load_core(const VerifiedHandle& webview, const VerifiedHandle& core) {
    auto loaded = load_webview(webview);
    if (!loaded) return std::unexpected(std::move(loaded.error()));
    return load_core_beside(*loaded, core);
}

Result<LoadedCore> load_core_beside(void* webview, const VerifiedHandle& core) {
    LoadedCore loaded;
    loaded.webview = webview;
    ::dlerror();
    loaded.core = ::dlopen(core.load_path().c_str(), RTLD_NOW | RTLD_LOCAL);
    if (loaded.core == nullptr) return fail(kLoadFailed, last_loader_error());
    void* entry = ::dlsym(loaded.core, kEntryName);
    if (entry == nullptr) return fail(kEntryMissing, last_loader_error());
    loaded.start = reinterpret_cast<StartFunction>(entry);
    return loaded;
}

} // namespace korvel::launcher
