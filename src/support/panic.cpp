#include "support/panic.hpp"

#include <atomic>
#include <mutex>

namespace korvel {
namespace {

struct HookNode {
    PanicHook hook;
    const HookNode* previous;
};

// Never freed: a panic may arrive on any thread up to the end of the process.
std::atomic<const HookNode*> g_hooks{nullptr};
std::mutex g_install;
// Per thread, so a hook that reports again is ignored while other threads can still report.
thread_local bool t_reporting = false;

} // namespace

void panic(std::string_view text, std::source_location where) { throw Panic(text, where); }

void install_panic_hook(PanicHook hook) {
    std::lock_guard lock(g_install);
    g_hooks.store(new HookNode{std::move(hook), g_hooks.load()});
}

void report_panic(std::exception_ptr error) noexcept {
    if (t_reporting) return;
    t_reporting = true;
    std::source_location where;
    bool has_where = false;
    if (error) {
        try {
            // Rethrowing is how the type behind an exception_ptr is found; the position is copied
            // out for use after the handler.
            std::rethrow_exception(error);
        } catch (const Panic& raised) {
            where = raised.where();
            has_where = true;
        } catch (...) {
        }
    }
    for (const HookNode* node = g_hooks.load(); node; node = node->previous) {
        try {
            if (node->hook) node->hook(has_where ? &where : nullptr);
        } catch (...) {
            // A hook that fails must not keep the ones before it from running.
        }
    }
    t_reporting = false;
}

} // namespace korvel
