#include "support/crash_capture.hpp"

#include "support/own_module.hpp"

#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <unistd.h>
#include <unwind.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <ctime>
#include <exception>
#include <mutex>

namespace korvel::crash {
namespace {

constexpr std::array<int, 6> kFatalSignals = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT, SIGTRAP};
// The unwinder and the handler need a few KiB; sanitizer builds make every frame larger.
constexpr std::size_t kStackBytes = 64 * 1024;
constexpr std::size_t kMaxModules = 64;
// Frames before the crash site (the handler's own, the signal trampoline, the runtime's terminate path).
constexpr std::size_t kRawFrames = kMaxFrames + 32;
// How long a second crashing thread waits for the first one's record before it goes on dying.
constexpr int kWriterWaitSteps = 2000;
constexpr long kWriterWaitStepNanoseconds = 1'000'000;

struct ModuleSpan {
    std::uintptr_t base;
    std::uintptr_t low;
    std::uintptr_t high;
};

// Written once by install before any handler is in place, read only afterwards.
ModuleSpan g_modules[kMaxModules];
std::size_t g_module_count = 0;
std::array<std::uint8_t, kBuildIdBytes> g_build_id{};
std::uint8_t g_build_id_size = 0;
std::array<char, kVersionBytes> g_version{};
std::uint8_t g_version_size = 0;
struct sigaction g_previous[kFatalSignals.size()];
std::terminate_handler g_previous_terminate = nullptr;

std::mutex g_install_mutex;
std::atomic<bool> g_installed{false};
std::atomic<bool> g_armed{false};
std::atomic<int> g_fd{-1};
// 0: no record yet; 1: one is being written; 2: written. A process records its first crash only.
std::atomic<int> g_writer{0};
RecordDraft g_draft;
std::uint8_t g_bytes[kMaxRecordBytes];

static_assert(std::atomic<bool>::is_always_lock_free && std::atomic<int>::is_always_lock_free);

struct Walk {
    std::uintptr_t ips[kRawFrames];
    bool exact[kRawFrames]; // the instruction itself (a signal frame), not a return address
    std::size_t count;
};

_Unwind_Reason_Code collect_frame(_Unwind_Context* context, void* data) {
    auto& walk = *static_cast<Walk*>(data);
    if (walk.count >= kRawFrames) return _URC_END_OF_STACK;
    int before = 0;
    const auto ip = static_cast<std::uintptr_t>(_Unwind_GetIPInfo(context, &before));
    if (ip == 0) return _URC_END_OF_STACK;
    walk.ips[walk.count] = ip;
    walk.exact[walk.count] = before != 0;
    ++walk.count;
    return _URC_NO_REASON;
}

// The first frame it reports is its own.
[[gnu::noinline]] void walk_stack(Walk& walk) noexcept {
    walk.count = 0;
    _Unwind_Backtrace(collect_frame, &walk);
}

std::uint16_t module_of(std::uintptr_t ip, std::uintptr_t& base) noexcept {
    for (std::size_t i = 0; i < g_module_count; ++i) {
        if (ip >= g_modules[i].low && ip < g_modules[i].high) {
            base = g_modules[i].base;
            return static_cast<std::uint16_t>(i);
        }
    }
    base = 0;
    return kUnknownModule;
}

bool in_core(std::uintptr_t ip) noexcept {
    return g_module_count > 0 && ip >= g_modules[0].low && ip < g_modules[0].high;
}

enum class Start { at_signal_frame, after_own_frames, after_count };

// The walk from the crash site outwards: from the interrupted instruction for a signal, else past the leading
// frames of the core, which are this capture's own (the runtime's terminate path lies between them and the
// throw site), or past a given count of frames.
std::uint16_t keep_frames(const Walk& walk, Start start, std::size_t skip, RecordFrame* out) noexcept {
    std::size_t first = walk.count;
    if (start == Start::at_signal_frame) {
        for (std::size_t i = 0; i < walk.count; ++i) {
            if (walk.exact[i]) {
                first = i;
                break;
            }
        }
    }
    if (start == Start::after_count) first = skip;
    if (first == walk.count) {
        first = 0;
        while (first < walk.count && in_core(walk.ips[first])) ++first;
    }
    std::uint16_t kept = 0;
    for (std::size_t i = first; i < walk.count && kept < kMaxFrames; ++i) {
        std::uintptr_t base = 0;
        const std::uintptr_t ip = walk.exact[i] ? walk.ips[i] : walk.ips[i] - 1;
        out[kept].module = module_of(ip, base);
        out[kept].offset = ip - base;
        ++kept;
    }
    return kept;
}

void wait_for_writer() noexcept {
    const timespec step{0, kWriterWaitStepNanoseconds};
    for (int i = 0; i < kWriterWaitSteps && g_writer.load() == 1; ++i) nanosleep(&step, nullptr);
}

void write_all(int fd, const std::uint8_t* bytes, std::size_t size) noexcept {
    std::size_t done = 0;
    while (done < size) {
        const ssize_t wrote = pwrite(fd, bytes + done, size - done, static_cast<off_t>(done));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return;
        done += static_cast<std::size_t>(wrote);
    }
}

void record_crash(Cause cause, int signal, std::uintptr_t fault_address, Start start) noexcept {
    if (!g_armed.load()) return;
    int expected = 0;
    if (!g_writer.compare_exchange_strong(expected, 1)) {
        wait_for_writer();
        return;
    }
    const int fd = g_fd.load();
    if (fd >= 0) {
        Walk walk; // on the (alternate) stack: about 1 KiB
        walk_stack(walk);
        RecordDraft& draft = g_draft;
        draft.cause = cause;
        draft.signal = static_cast<std::uint32_t>(signal);
        draft.fault_address = fault_address;
        std::memcpy(draft.version.data(), g_version.data(), g_version_size);
        draft.version_size = g_version_size;
        char name[16] = {};
        if (prctl(PR_GET_NAME, name, 0, 0, 0) != 0) name[0] = '\0';
        std::uint8_t name_size = 0;
        while (name_size < kThreadNameBytes && name[name_size] >= 0x20 && name[name_size] <= 0x7e) {
            draft.thread[name_size] = name[name_size];
            ++name_size;
        }
        draft.thread_size = name_size;
        std::memcpy(draft.core_build_id.data(), g_build_id.data(), g_build_id_size);
        draft.core_build_id_size = g_build_id_size;
        draft.frame_count = keep_frames(walk, start, 0, draft.frames.data());
        const std::size_t size = encode_record(draft, std::span<std::uint8_t>(g_bytes, sizeof g_bytes));
        if (size > 0) write_all(fd, g_bytes, size);
    }
    g_writer.store(2);
}

std::size_t slot_of(int signal) noexcept {
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i)
        if (kFatalSignals[i] == signal) return i;
    return kFatalSignals.size();
}

void on_fatal_signal(int signal, siginfo_t* info, void*) {
    const int saved_errno = errno;
    const bool faulted = signal == SIGSEGV || signal == SIGBUS || signal == SIGILL || signal == SIGFPE;
    const auto address = faulted && info != nullptr ? reinterpret_cast<std::uintptr_t>(info->si_addr) : 0;
    record_crash(Cause::signal, signal, address, Start::at_signal_frame);

    if (const std::size_t slot = slot_of(signal); slot < kFatalSignals.size())
        sigaction(signal, &g_previous[slot], nullptr);
    // A fault raised by the processor happens again when the handler returns, now with the previous action and
    // the real context; anything sent (abort, kill, a trap that does not repeat) is sent again. It stays
    // blocked until this handler returns.
    const bool repeats = faulted && info != nullptr && info->si_code > 0;
    if (!repeats) raise(signal);
    errno = saved_errno;
}

[[noreturn]] void on_terminate() {
    record_crash(Cause::terminate, 0, 0, Start::after_own_frames);
    if (g_previous_terminate != nullptr) g_previous_terminate();
    std::abort();
}

void collect_modules() {
    const auto modules = own_module::loaded_modules();
    g_module_count = 0;
    for (const auto& module : modules) {
        if (g_module_count == kMaxModules) break;
        g_modules[g_module_count++] = {module.base, module.low, module.high};
    }
    const auto self = reinterpret_cast<std::uintptr_t>(&on_fatal_signal);
    if (!modules.empty() && self >= modules.front().low && self < modules.front().high) {
        g_build_id_size = static_cast<std::uint8_t>(std::min(modules.front().build_id.size(), kBuildIdBytes));
        std::memcpy(g_build_id.data(), modules.front().build_id.data(), g_build_id_size);
    } else {
        // No module holds this code (never expected): no frame can count as the core's.
        g_module_count = 0;
    }
}

} // namespace

CrashStack::CrashStack(const char* thread_name) noexcept {
    if (thread_name != nullptr) {
        char name[16] = {};
        std::strncpy(name, thread_name, sizeof name - 1);
        (void)pthread_setname_np(pthread_self(), name);
    }
    const long page = sysconf(_SC_PAGESIZE);
    const std::size_t guard = page > 0 ? static_cast<std::size_t>(page) : 4096;
    void* mapping = mmap(nullptr, kStackBytes + guard, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (mapping == MAP_FAILED) return;
    // The lowest page stays unmapped-like, so a handler that overruns faults instead of writing past the stack.
    (void)mprotect(mapping, guard, PROT_NONE);
    stack_t stack{};
    stack.ss_sp = static_cast<char*>(mapping) + guard;
    stack.ss_size = kStackBytes;
    stack_t previous{};
    if (sigaltstack(&stack, &previous) != 0) {
        munmap(mapping, kStackBytes + guard);
        return;
    }
    mapping_ = mapping;
    mapping_bytes_ = kStackBytes + guard;
    replaced_ = true;
    previous_sp_ = previous.ss_sp;
    previous_size_ = previous.ss_size;
    previous_flags_ = previous.ss_flags & SS_DISABLE;
}

CrashStack::~CrashStack() {
    if (!replaced_) return;
    stack_t previous{};
    previous.ss_sp = previous_sp_;
    previous.ss_size = previous_size_;
    previous.ss_flags = previous_flags_;
    if (previous_flags_ & SS_DISABLE) {
        previous.ss_sp = nullptr;
        previous.ss_size = 0;
    }
    // Only while it is not in use; a thread never destroys this from inside a handler.
    if (sigaltstack(&previous, nullptr) == 0) munmap(mapping_, mapping_bytes_);
}

void install(std::string_view version) {
    std::lock_guard lock(g_install_mutex);
    if (g_installed.load()) return;
    g_version_size = static_cast<std::uint8_t>(std::min(version.size(), kVersionBytes));
    std::memcpy(g_version.data(), version.data(), g_version_size);
    collect_modules();
    // The first walk binds the unwinder's symbols and fills its tables; no handler does that for the first time.
    {
        Walk walk;
        walk_stack(walk);
    }
    // The main thread keeps its alternate stack for the life of the process.
    static CrashStack main_stack(nullptr);

    struct sigaction action {};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    for (std::size_t i = 0; i < kFatalSignals.size(); ++i) sigaction(kFatalSignals[i], &action, &g_previous[i]);
    g_previous_terminate = std::set_terminate(on_terminate);
    g_installed.store(true);
}

bool installed() noexcept { return g_installed.load(); }

bool arm(const std::filesystem::path& record_file) {
    std::lock_guard lock(g_install_mutex);
    const int fresh = open(record_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fresh < 0) {
        g_armed.store(false);
        return false;
    }
    const int current = g_fd.load();
    if (current < 0) {
        g_fd.store(fresh);
    } else {
        // The handler keeps one descriptor number for the life of the process; it now names the new file.
        if (dup3(fresh, current, O_CLOEXEC) < 0) {
            close(fresh);
            g_armed.store(false);
            return false;
        }
        close(fresh);
    }
    g_armed.store(true);
    return true;
}

void disarm() noexcept { g_armed.store(false); }

bool armed() noexcept { return g_armed.load(); }

[[gnu::noinline]] std::vector<RecordFrame> capture_stack() {
    if (!installed()) {
        std::lock_guard lock(g_install_mutex);
        if (!g_installed.load()) collect_modules();
    }
    Walk walk;
    walk_stack(walk);
    RecordFrame frames[kMaxFrames];
    // The walk's first frames are walk_stack's and this function's.
    const std::uint16_t count = keep_frames(walk, Start::after_count, 2, frames);
    return {frames, frames + count};
}

} // namespace korvel::crash
