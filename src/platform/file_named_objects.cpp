// Named objects on Linux. Each object is a small file in the user's objects folder, mapped shared by every
// process that has a handle. A handle holds a shared flock on the file, so "some process holds a handle" is
// exactly "the file is flocked", and the kernel drops the lock when a holder dies. Creating, opening and the
// last close are serialised by the folder's ".lock", so a probe for holders (an exclusive non-blocking flock)
// never races with another handle coming or going.
//
// Waits sleep on futexes in the shared mapping, so a set or a release wakes waiters in other processes at once.
// A dead mutex owner cannot wake anyone; mutex waits therefore also look at the owner thread every
// kOwnerCheckInterval.
#include "platform/services.hpp"
#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"
#include "support/process_info.hpp"

#include <atomic>
#include <cerrno>
#include <climits>
#include <cstring>
#include <fcntl.h>
#include <linux/futex.h>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <thread>
#include <unistd.h>

namespace korvel::platform {
namespace {

constexpr const char* kFolderUnsafe =
    "Папка именованных объектов принадлежит другому пользователю или открыта другим пользователям";
constexpr const char* kFolderFailed = "Не удалось открыть папку именованных объектов";
constexpr const char* kBadName = "Недопустимое имя объекта";
constexpr const char* kNotFound = kObjectNotFound;
constexpr const char* kOtherType = "Имя занято объектом другого типа";
constexpr const char* kObjectFailed = "Не удалось открыть именованный объект";
constexpr const char* kNotOwner = "Мьютекс не принадлежит этому потоку";

constexpr std::uint32_t kMagic = 0x4B4F4256; // "KOBV"
constexpr std::uint32_t kKindAutoEvent = 1;
constexpr std::uint32_t kKindManualEvent = 2;
constexpr std::uint32_t kKindMutex = 3;
// File names stay well inside NAME_MAX after escaping.
constexpr std::size_t kMaxNameBytes = 200;
// How often a mutex wait checks that the owner thread still lives. A dead owner is found this late at most;
// a release wakes waiters at once.
constexpr std::chrono::milliseconds kOwnerCheckInterval{50};

struct SharedState {
    std::atomic<std::uint32_t> magic;
    std::atomic<std::uint32_t> kind;
    std::atomic<std::uint32_t> signaled; // events
    std::atomic<std::uint32_t> seq;      // events: futex word, bumped by every set
    // Mutex owner: thread id in the low half (the futex word), the thread's start time's low bits in the high
    // half, so a reused thread id is not taken for the dead owner. 0 when free.
    std::atomic<std::uint64_t> owner;
    std::atomic<std::uint32_t> count; // recursion depth, touched by the owner only
};
static_assert(std::atomic<std::uint64_t>::is_always_lock_free);
constexpr std::size_t kStateBytes = 4096;

int retry_flock(int fd, int op) {
    int rc;
    do rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    return rc;
}

std::uint32_t* low_word(std::atomic<std::uint64_t>& a) { return reinterpret_cast<std::uint32_t*>(&a); }

// Sleeps while *word == expected, at most `limit`. Spurious returns are fine: callers loop.
void futex_wait(std::uint32_t* word, std::uint32_t expected, std::chrono::nanoseconds limit) {
    timespec ts{};
    timespec* tsp = nullptr;
    if (limit.count() >= 0) {
        ts.tv_sec = static_cast<time_t>(limit.count() / 1'000'000'000);
        ts.tv_nsec = static_cast<long>(limit.count() % 1'000'000'000);
        tsp = &ts;
    }
    ::syscall(SYS_futex, word, FUTEX_WAIT, expected, tsp, nullptr, 0);
}

void futex_wake_all(std::uint32_t* word) { ::syscall(SYS_futex, word, FUTEX_WAKE, INT_MAX, nullptr, nullptr, 0); }

std::uint32_t this_tid() { return static_cast<std::uint32_t>(::syscall(SYS_gettid)); }

// A thread's start time; none when the thread is gone or a zombie.
std::optional<std::uint64_t> thread_start_time(std::uint32_t tid) {
    const auto stat = process_info::stat_start(tid);
    if (!stat || stat->state == 'Z' || stat->state == 'X') return std::nullopt;
    return stat->ticks;
}

std::uint64_t this_owner_word() {
    thread_local const std::uint64_t word = [] {
        const std::uint32_t tid = this_tid();
        const auto start = thread_start_time(tid).value_or(0);
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(start)) << 32) | tid;
    }();
    return word;
}

bool owner_alive(std::uint64_t owner) {
    const auto tid = static_cast<std::uint32_t>(owner);
    const auto start = thread_start_time(tid);
    if (!start) return false;
    const auto recorded = static_cast<std::uint32_t>(owner >> 32);
    // An owner that could not read its own start time is judged by its thread id alone.
    return recorded == 0 || static_cast<std::uint32_t>(*start) == recorded;
}

// "Local\" is the user's session namespace, where unprefixed names live too. Other bytes outside a safe set
// are escaped, so no name can reach outside the folder.
Result<std::string> file_name_of(std::string_view name) {
    constexpr std::string_view kLocal = "Local\\";
    if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
    if (name.empty() || name.size() > kMaxNameBytes) return fail(kBadName, std::string(name));
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out = "obj-";
    for (char c : name) {
        const auto b = static_cast<unsigned char>(c);
        if ((b >= 'A' && b <= 'Z') || (b >= 'a' && b <= 'z') || (b >= '0' && b <= '9') || b == '-' || b == '_' ||
            b == '.') {
            out += c;
        } else {
            out += '%';
            out += kHex[b >> 4];
            out += kHex[b & 0xF];
        }
    }
    return out;
}

using Fd = detail::UniqueFd;

// The checked folder and its lock, held for one create, open or last close.
struct FolderLock {
    Fd dir;
    Fd lock;
};

Result<FolderLock> lock_folder(const std::string& path, bool create = true) {
    // Parents are made like the folder itself; an existing folder is only accepted after the checks below.
    for (std::size_t pos = 1; create && pos <= path.size(); ++pos) {
        if (pos == path.size() || path[pos] == '/') {
            if (::mkdir(path.substr(0, pos).c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(system_error(kFolderFailed, errno));
        }
    }
    FolderLock out;
    out.dir = Fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!out.dir.valid()) return std::unexpected(system_error(kFolderFailed, errno));
    struct stat st {};
    if (::fstat(out.dir.get(), &st) != 0) return std::unexpected(system_error(kFolderFailed, errno));
    if (!S_ISDIR(st.st_mode) || st.st_uid != ::geteuid() || (st.st_mode & 077) != 0) return fail(kFolderUnsafe, path);
    out.lock = Fd(::openat(out.dir.get(), ".lock", O_RDWR | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0600));
    if (!out.lock.valid()) return std::unexpected(system_error(kFolderFailed, errno));
    if (retry_flock(out.lock.get(), LOCK_EX) != 0) return std::unexpected(system_error(kFolderFailed, errno));
    return out;
}

// One open handle: the file (shared-locked) and its mapping.
class ObjectHandle {
public:
    ObjectHandle(std::string folder, std::string file, Fd fd, SharedState* state)
        : folder_(std::move(folder)), file_(std::move(file)), fd_(std::move(fd)), state_(state) {}
    ObjectHandle(const ObjectHandle&) = delete;
    ObjectHandle& operator=(const ObjectHandle&) = delete;
    ~ObjectHandle() {
        // The last holder removes the file; a probe under the folder lock tells whether we are the last. The probe
        // opens the file anew: converting this handle's own lock would first drop it, and a forked child shares
        // that open file and its lock with the parent, so a child closing its copy would end the parent's object.
        auto folder = lock_folder(folder_, false);
        ::munmap(state_, kStateBytes);
        fd_ = Fd();
        if (!folder) return;
        Fd probe(::openat(folder->dir.get(), file_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
        if (probe.valid() && retry_flock(probe.get(), LOCK_EX | LOCK_NB) == 0)
            ::unlinkat(folder->dir.get(), file_.c_str(), 0);
    }
    [[nodiscard]] SharedState& state() const { return *state_; }

private:
    std::string folder_;
    std::string file_;
    Fd fd_;
    SharedState* state_;
};

struct Opened {
    std::unique_ptr<ObjectHandle> handle;
    bool already_existed = false;
};

Result<Opened> open_object(const std::string& folder_path, std::string_view name, std::uint32_t kind, bool create,
                           bool initially_set) {
    auto file = file_name_of(name);
    if (!file) return std::unexpected(file.error());
    auto folder = lock_folder(folder_path);
    if (!folder) return std::unexpected(folder.error());
    Fd fd(::openat(folder->dir.get(), file->c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC | (create ? O_CREAT : 0), 0600));
    if (!fd.valid()) {
        if (errno == ENOENT && !create) return fail(kNotFound, std::string(name));
        return std::unexpected(system_error(kObjectFailed, errno));
    }
    struct stat st {};
    if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error(kObjectFailed, errno));
    if (!S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return fail(kFolderUnsafe, folder_path);

    const bool nobody_holds = retry_flock(fd.get(), LOCK_EX | LOCK_NB) == 0;
    if (!nobody_holds && errno != EWOULDBLOCK) return std::unexpected(system_error(kObjectFailed, errno));
    if (nobody_holds && !create) {
        // Left behind by holders that died: the object is gone.
        ::unlinkat(folder->dir.get(), file->c_str(), 0);
        return fail(kNotFound, std::string(name));
    }
    if (nobody_holds) {
        if (::ftruncate(fd.get(), 0) != 0 || ::ftruncate(fd.get(), kStateBytes) != 0)
            return std::unexpected(system_error(kObjectFailed, errno));
    } else if (st.st_size < static_cast<off_t>(kStateBytes)) {
        return fail(kObjectFailed, std::string(name));
    }
    // Every other holder holds a shared lock and probes only under the folder lock, so this never blocks.
    if (retry_flock(fd.get(), LOCK_SH | LOCK_NB) != 0) return std::unexpected(system_error(kObjectFailed, errno));
    void* map = ::mmap(nullptr, kStateBytes, PROT_READ | PROT_WRITE, MAP_SHARED, fd.get(), 0);
    if (map == MAP_FAILED) return std::unexpected(system_error(kObjectFailed, errno));
    auto* state = static_cast<SharedState*>(map);
    if (nobody_holds) {
        state->kind.store(kind);
        state->signaled.store(initially_set ? 1 : 0);
        state->seq.store(0);
        state->owner.store(0);
        state->count.store(0);
        state->magic.store(kMagic);
    } else {
        const auto existing = state->kind.load();
        const bool event_wanted = kind != kKindMutex;
        const bool event_found = existing == kKindAutoEvent || existing == kKindManualEvent;
        if (state->magic.load() != kMagic || event_wanted != event_found) {
            ::munmap(map, kStateBytes);
            return fail(kOtherType, std::string(name));
        }
    }
    // The folder lock goes before the handle exists: closing a handle takes it again.
    folder->lock = Fd();
    return Opened{std::make_unique<ObjectHandle>(folder_path, *file, std::move(fd), state), !nobody_holds};
}

using Clock = std::chrono::steady_clock;

// Time left before the deadline, or -1 for no limit.
std::chrono::nanoseconds remaining(std::chrono::milliseconds timeout, Clock::time_point deadline) {
    if (timeout < std::chrono::milliseconds::zero()) return std::chrono::nanoseconds(-1);
    return std::max(std::chrono::nanoseconds::zero(), deadline - Clock::now());
}

class FileEvent final : public Event {
public:
    explicit FileEvent(std::unique_ptr<ObjectHandle> handle) : handle_(std::move(handle)) {}

private:
    std::unique_ptr<ObjectHandle> handle_;

    Result<void> set_impl() override {
        auto& s = handle_->state();
        s.signaled.store(1);
        s.seq.fetch_add(1);
        futex_wake_all(reinterpret_cast<std::uint32_t*>(&s.seq));
        return {};
    }
    Result<void> reset_impl() override {
        handle_->state().signaled.store(0);
        return {};
    }
    Result<WaitResult> wait_impl(std::chrono::milliseconds timeout) override {
        auto& s = handle_->state();
        const bool automatic = s.kind.load() == kKindAutoEvent;
        const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
        while (true) {
            const std::uint32_t seq = s.seq.load();
            if (automatic) {
                std::uint32_t one = 1;
                if (s.signaled.compare_exchange_strong(one, 0)) return WaitResult::signaled;
            } else if (s.signaled.load() == 1) {
                return WaitResult::signaled;
            }
            const auto left = remaining(timeout, deadline);
            if (left == std::chrono::nanoseconds::zero()) return WaitResult::timed_out;
            futex_wait(reinterpret_cast<std::uint32_t*>(&s.seq), seq, left);
        }
    }
};

class FileMutex final : public Mutex {
public:
    explicit FileMutex(std::unique_ptr<ObjectHandle> handle) : handle_(std::move(handle)) {}

private:
    std::unique_ptr<ObjectHandle> handle_;

    Result<WaitResult> wait_impl(std::chrono::milliseconds timeout) override {
        auto& s = handle_->state();
        const std::uint64_t me = this_owner_word();
        if (s.owner.load() == me) {
            s.count.fetch_add(1);
            return WaitResult::signaled;
        }
        const auto deadline = Clock::now() + std::max(timeout, std::chrono::milliseconds::zero());
        while (true) {
            std::uint64_t current = 0;
            if (s.owner.compare_exchange_strong(current, me)) {
                s.count.store(1);
                return WaitResult::signaled;
            }
            if (!owner_alive(current)) {
                if (s.owner.compare_exchange_strong(current, me)) {
                    s.count.store(1);
                    return WaitResult::abandoned;
                }
                continue;
            }
            auto left = remaining(timeout, deadline);
            if (left == std::chrono::nanoseconds::zero()) return WaitResult::timed_out;
            if (left < std::chrono::nanoseconds::zero() || left > kOwnerCheckInterval) left = kOwnerCheckInterval;
            futex_wait(low_word(s.owner), static_cast<std::uint32_t>(current), left);
        }
    }
    Result<void> release_impl() override {
        auto& s = handle_->state();
        if (s.owner.load() != this_owner_word()) return fail(kNotOwner);
        if (s.count.fetch_sub(1) == 1) {
            s.owner.store(0);
            futex_wake_all(low_word(s.owner));
        }
        return {};
    }
};

class FileNamedObjects final : public NamedObjects {
public:
    explicit FileNamedObjects(std::string folder) : folder_(std::move(folder)) {}

private:
    std::string folder_;

    Result<Created<Event>> create_event_impl(std::string_view name, EventReset reset, bool initially_set) override {
        auto opened = open_object(folder_, name, reset == EventReset::automatic ? kKindAutoEvent : kKindManualEvent,
                                  true, initially_set);
        if (!opened) return std::unexpected(opened.error());
        return Created<Event>{std::make_unique<FileEvent>(std::move(opened->handle)), opened->already_existed};
    }
    Result<std::unique_ptr<Event>> open_event_impl(std::string_view name) override {
        auto opened = open_object(folder_, name, kKindAutoEvent, false, false);
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<FileEvent>(std::move(opened->handle));
    }
    Result<Created<Mutex>> create_mutex_impl(std::string_view name) override {
        auto opened = open_object(folder_, name, kKindMutex, true, false);
        if (!opened) return std::unexpected(opened.error());
        return Created<Mutex>{std::make_unique<FileMutex>(std::move(opened->handle)), opened->already_existed};
    }
    Result<std::unique_ptr<Mutex>> open_mutex_impl(std::string_view name) override {
        auto opened = open_object(folder_, name, kKindMutex, false, false);
        if (!opened) return std::unexpected(opened.error());
        return std::make_unique<FileMutex>(std::move(opened->handle));
    }
};

} // namespace

std::unique_ptr<NamedObjects> make_file_named_objects(std::string objects_dir) {
    return std::make_unique<FileNamedObjects>(std::move(objects_dir));
}

Result<std::unique_ptr<NamedObjects>> make_file_named_objects(const Environment& env) {
    if (auto v = env.get_raw("KORVEL_OBJECTS_DIR"); v && !v->empty() && v->front() == '/')
        return make_file_named_objects(*v);
    if (auto runtime = xdg_runtime_dir(env)) return make_file_named_objects(*runtime + "/korvel-objects");
    // Sessions without a runtime folder (a bare Xvfb, a service) use a per-user folder in /tmp; the ownership
    // and mode checks refuse one that someone else made first.
    return make_file_named_objects("/tmp/korvel-objects-" + std::to_string(::geteuid()));
}

} // namespace korvel::platform
