// A program that crashes on a worker thread for the crash capture's tests:
//   crash_probe <null|abort|throw|overflow> <record file> [--no-capture] [--disarmed] [--previous] [--hold-locks]
// It prints the crashing function's offset in this program (hexadecimal, one line) and then dies. --no-capture
// dies without the capture, the way the same program died before it; --previous puts handlers in first that end
// the process with 42 (signal) and 43 (terminate); --hold-locks has another thread hold the standard error lock and
// the loader's module list while the crash happens, and in a build without sanitizers every allocation after the
// crash ends the process with 97: a handler that locks hangs, one that allocates is caught. (Under a sanitizer,
// whose own handler lists modules and allocates, only the standard error lock is held; ThreadSanitizer reports an
// allocation in a handler itself.)
#include "support/crash_capture.hpp"
#include "support/own_module.hpp"
#include "support/testing/crash_points.hpp"

#include <link.h>
#include <unistd.h>

#include <atomic>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <string_view>
#include <thread>

namespace {

using korvel::crash::testing::CrashPoint;

std::atomic<bool> g_poisoned{false};
std::atomic<bool> g_holding{false};

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
[[noreturn]] void allocated_while_crashing() {
    constexpr char text[] = "crash_probe: allocation while crashing\n";
    (void)!write(2, text, sizeof text - 1);
    _exit(97);
}
#endif

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
int hold_module_list(dl_phdr_info*, std::size_t, void*) {
    g_holding.store(true);
    for (;;) pause();
}
#endif

} // namespace

#if !defined(__SANITIZE_ADDRESS__) && !defined(__SANITIZE_THREAD__)
// glibc lets a program replace its allocator; these forward to it and refuse once the crash is under way.
extern "C" {
void* __libc_malloc(std::size_t);
void* __libc_calloc(std::size_t, std::size_t);
void* __libc_realloc(void*, std::size_t);
void* __libc_memalign(std::size_t, std::size_t);
void __libc_free(void*);

void* malloc(std::size_t size) {
    if (g_poisoned.load()) allocated_while_crashing();
    return __libc_malloc(size);
}
void* calloc(std::size_t count, std::size_t size) {
    if (g_poisoned.load()) allocated_while_crashing();
    return __libc_calloc(count, size);
}
void* realloc(void* pointer, std::size_t size) {
    if (g_poisoned.load()) allocated_while_crashing();
    return __libc_realloc(pointer, size);
}
void* memalign(std::size_t alignment, std::size_t size) {
    if (g_poisoned.load()) allocated_while_crashing();
    return __libc_memalign(alignment, size);
}
void* aligned_alloc(std::size_t alignment, std::size_t size) { return memalign(alignment, size); }
int posix_memalign(void** out, std::size_t alignment, std::size_t size) {
    void* pointer = memalign(alignment, size);
    if (pointer == nullptr) return ENOMEM;
    *out = pointer;
    return 0;
}
void free(void* pointer) {
    if (g_poisoned.load()) allocated_while_crashing();
    __libc_free(pointer);
}
}
#endif

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const auto point = korvel::crash::testing::crash_point_named(argv[1]);
    if (!point) return 2;
    bool capture = true, armed = true, previous = false, hold = false;
    for (int i = 3; i < argc; ++i) {
        const std::string_view option = argv[i];
        capture = capture && option != "--no-capture";
        armed = armed && option != "--disarmed";
        previous = previous || option == "--previous";
        hold = hold || option == "--hold-locks";
    }
    if (previous) {
        struct sigaction action {};
        action.sa_handler = [](int) { _exit(42); };
        sigaction(SIGSEGV, &action, nullptr);
        sigaction(SIGABRT, &action, nullptr);
        std::set_terminate([] { _exit(43); });
    }
    if (capture) {
        korvel::crash::install("9.9.9");
        if (armed && !korvel::crash::arm(argv[2])) return 3;
    }
    const auto module = korvel::own_module::this_module();
    if (!module) return 4;
    std::printf("%zx\n",
                reinterpret_cast<std::uintptr_t>(korvel::crash::testing::crash_function(*point)) - module->base);
    std::fflush(stdout);

    if (hold) {
        std::thread([] {
            flockfile(stderr);
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
            // A sanitizer's own crash report lists the modules (and under ThreadSanitizer an abort waits for the
            // standard streams), so its handler would wait too; it holds nothing but the thread.
            funlockfile(stderr);
            g_holding.store(true);
            for (;;) pause();
#else
            dl_iterate_phdr(hold_module_list, nullptr);
#endif
        }).detach();
        while (!g_holding.load()) std::this_thread::yield();
    }
    std::thread([point, hold, poison = *point != CrashPoint::throw_out] {
        const korvel::crash::CrashStack stack("probe-worker");
        // An exception needs its own allocation before anything crashes.
        if (hold && poison) g_poisoned.store(true);
        korvel::crash::testing::crash_at(*point);
    }).join();
    return 5;
}
