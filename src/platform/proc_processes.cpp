/*
 * Lists processes and finds their executables through the exe links under /proc, and starts
 * programs with posix_spawn. Paths cross the drive map both ways: a start request becomes host
 * paths before the spawn, and full executable paths are turned back before they are returned. A
 * start hands out a handle that carries the duty to collect the child's exit. That happens in a
 * wait or, when none succeeded, in a detached thread left by the destructor.
 */
#include "platform/environment_lock.hpp"
#include "platform/services.hpp"
#include "platform/system_error.hpp"
#include "support/crash_capture.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <dirent.h>
#include <expected>
#include <fcntl.h>
#include <mutex>
#include <optional>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace korvel::platform {
namespace {

constexpr const char* kScanFailed = "Не удалось получить список процессов";
constexpr const char* kPathFailed = "Не удалось прочитать путь процесса";
constexpr const char* kWaitFailed = "Не удалось дождаться завершения процесса";
constexpr const char* kNulInArgument = "Аргумент программы содержит недопустимый символ";

// What /proc/PID/exe shows for an executable that was replaced or removed while running.
constexpr std::string_view kDeletedSuffix = " (deleted)";

// The link's target, or the errno of the failed readlink.
std::expected<std::string, int> read_exe_target(const std::string& link) {
    // readlink cuts a long target without an error, so a result that fills the buffer may be
    // incomplete: 4096 bytes lead to a retry with 8192, while 4095 are taken as whole.
    std::string buf(4096, '\0');
    while (true) {
        const ssize_t n = ::readlink(link.c_str(), buf.data(), buf.size());
        if (n < 0) return std::unexpected(errno);
        if (static_cast<std::size_t>(n) < buf.size()) {
            buf.resize(static_cast<std::size_t>(n));
            break;
        }
        buf.resize(buf.size() * 2);
    }
    // The suffix goes only when no file answers to the full text, so an existing program really
    // named "tool (deleted)" keeps its name, while a removed "/opt/tool (deleted)" becomes
    // "/opt/tool".
    if (buf.size() > kDeletedSuffix.size() && buf.ends_with(kDeletedSuffix) && ::access(buf.c_str(), F_OK) != 0)
        buf.resize(buf.size() - kDeletedSuffix.size());
    return buf;
}

Result<std::string> read_exe_link(const std::string& link) {
    auto target = read_exe_target(link);
    if (!target) return std::unexpected(system_error(kPathFailed, target.error()));
    return std::move(*target);
}

// Errors of /proc/PID/exe that say the process is not one we can see: it ended during the walk (ENOENT, ESRCH),
// it has no executable (a kernel thread or zombie: ENOENT) or it belongs to someone else (EACCES, EPERM).
bool is_unseen_process(int error_number) {
    return error_number == ENOENT || error_number == ESRCH || error_number == EACCES || error_number == EPERM ||
           error_number == ENOTDIR;
}

// The kernel hands out an exit once, after which the pid may come to name another process. So the
// first successful wait stores the code, and later waits, has_ended calls and the destructor rely
// on it without a system call.
class SpawnedChild final : public ChildProcess {
public:
    explicit SpawnedChild(pid_t pid) : pid_(pid) {}
    ~SpawnedChild() override {
        std::lock_guard lock(mutex_);
        if (exit_code_) return;
        // Nobody will ask any more, yet the exit must be collected (no zombie); the reaper holds only the pid.
        std::thread([pid = pid_] {
            const crash::CrashStack stack("korvel-reaper");
            // A signal handler may interrupt waitpid before the child ends; giving up then would
            // leave the zombie.
            while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

private:
    pid_t pid_;
    std::mutex mutex_;
    std::optional<int> exit_code_;

    [[nodiscard]] std::uint32_t pid_impl() const override { return static_cast<std::uint32_t>(pid_); }

    Result<bool> has_ended_impl() override {
        std::lock_guard lock(mutex_);
        if (exit_code_) return true;
        // With WNOHANG the call also succeeds while the child still runs; si_pid is 0 then, which
        // is what tells the two cases apart.
        siginfo_t info{};
        // WNOWAIT leaves the exit to be collected by wait() or the destructor.
        if (::waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOHANG | WNOWAIT) != 0)
            return std::unexpected(system_error(kWaitFailed, errno));
        return info.si_pid != 0;
    }

    Result<int> wait_impl() override {
        // Held through the whole blocking wait, so two threads cannot collect the same exit; a
        // has_ended call on another thread waits for it too.
        std::lock_guard lock(mutex_);
        if (exit_code_) return *exit_code_;
        int status = 0;
        pid_t rc;
        do rc = ::waitpid(pid_, &status, 0);
        while (rc < 0 && errno == EINTR);
        if (rc < 0) return std::unexpected(system_error(kWaitFailed, errno));
        // Exit code 3 is answered as 3, a kill by signal 9 as 128 + 9 = 137. The wait asks for no
        // stop or continue events, so a child that did not exit was ended by a signal.
        exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
        return *exit_code_;
    }
};

class ProcProcesses final : public Processes {
public:
    explicit ProcProcesses(DriveMap drives) : drives_(std::move(drives)) {}

private:
    DriveMap drives_;

    Result<std::vector<ProcessEntry>> scan_impl() const override {
        DIR* dir = ::opendir("/proc");
        if (dir == nullptr) return std::unexpected(system_error(kScanFailed, errno));
        std::vector<ProcessEntry> out;
        // A failure is kept here instead of returned at once, so that closedir still runs after
        // the loop.
        std::optional<Error> broken;
        while (true) {
            // readdir answers null both at the end and on an error; only an errno cleared
            // beforehand tells them apart.
            errno = 0;
            const dirent* e = ::readdir(dir);
            if (e == nullptr) {
                if (errno != 0) broken = system_error(std::string(kScanIncomplete), errno);
                break;
            }
            const std::string_view name(e->d_name);
            // Process folders have all-digit names. Entries such as "self" or "meminfo" are passed
            // over, and stoul below gets digits only.
            if (name.empty() || !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
                continue;
            auto exe = read_exe_target("/proc/" + std::string(name) + "/exe");
            if (!exe) {
                if (is_unseen_process(exe.error())) continue;
                broken = system_error(std::string(kScanIncomplete), exe.error());
                break;
            }
            const auto slash = exe->rfind('/');
            out.push_back({static_cast<std::uint32_t>(std::stoul(std::string(name))),
                           slash == std::string::npos ? *exe : exe->substr(slash + 1)});
        }
        ::closedir(dir);
        if (broken) return std::unexpected(std::move(*broken));
        std::sort(out.begin(), out.end(), [](const auto& a, const auto& b) { return a.pid < b.pid; });
        return out;
    }

    Result<std::string> image_path_impl(std::uint32_t pid) const override {
        auto exe = read_exe_link("/proc/" + std::to_string(pid) + "/exe");
        if (!exe) return std::unexpected(exe.error());
        return drives_.from_host(*exe);
    }

    Result<std::string> current_exe_path_impl() const override {
        auto exe = read_exe_link("/proc/self/exe");
        if (!exe) return std::unexpected(exe.error());
        return drives_.from_host(*exe);
    }

    std::uint32_t current_pid_impl() const override { return static_cast<std::uint32_t>(::getpid()); }

    Result<std::unique_ptr<ChildProcess>> start_impl(const StartRequest& request) override {
        auto program = drives_.to_host(request.program);
        if (!program) return std::unexpected(program.error());
        std::optional<std::string> folder;
        if (!request.working_folder.empty()) {
            auto f = drives_.to_host(request.working_folder);
            if (!f) return std::unexpected(f.error());
            folder = *f;
        }
        std::vector<std::string> args{*program};
        for (const auto& a : request.arguments) {
            // argv holds C strings, so an embedded NUL would silently cut the argument short.
            if (a.find('\0') != std::string::npos) return fail(kNulInArgument);
            args.push_back(a);
        }
        std::vector<char*> argv;
        // These pointers lead into the strings of args, so args must not grow or change from here
        // until the spawn.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);

        std::vector<std::string> env;
        {
            // The variables are copied under the lock, since a change to the environment may move
            // or free what environ points to; the spawn then works on the copy.
            std::lock_guard lock(detail::environment_lock());
            for (char** e = environ; e != nullptr && *e != nullptr; ++e) env.emplace_back(*e);
        }
        for (const auto& [name, value] : request.environment) {
            // The old entry goes first, or the child would get the name twice. The '=' test keeps
            // a change of PATH from removing PATH_EXTRA. An empty value still sets the variable,
            // as "NAME=".
            std::erase_if(env, [&](const std::string& entry) {
                return entry.size() > name.size() && entry.compare(0, name.size(), name) == 0 &&
                       entry[name.size()] == '=';
            });
            if (value) env.push_back(name + "=" + *value);
        }
        std::vector<char*> envp;
        for (auto& e : env) envp.push_back(e.data());
        envp.push_back(nullptr);

        posix_spawn_file_actions_t actions;
        posix_spawnattr_t attr;
        posix_spawn_file_actions_init(&actions);
        posix_spawnattr_init(&attr);
        if (folder) posix_spawn_file_actions_addchdir_np(&actions, folder->c_str());
        // File actions run in the order they were added. Only standard input is replaced; output
        // and error stay those of the caller.
        if (request.detached) posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        // As a Windows start without inherited handles: whatever a library opened without close-on-exec stays
        // here, so a lock or an object's liveness descriptor never lives on in the child.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        // The child starts with default signal handling and an empty mask, whatever this process set up.
        sigset_t none;
        sigset_t all;
        sigemptyset(&none);
        sigfillset(&all);
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &all);
        short flags = POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF;
        if (request.detached) flags |= POSIX_SPAWN_SETSID;
        posix_spawnattr_setflags(&attr, flags);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, program->c_str(), &actions, &attr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
        // posix_spawn gives its error as the return value, not in errno. The error carries the
        // path as the caller wrote it.
        if (rc != 0) return std::unexpected(Error{system_error_text(rc), {request.program}});
        return std::make_unique<SpawnedChild>(pid);
    }
};

} // namespace

std::unique_ptr<Processes> make_proc_processes(DriveMap drives) {
    return std::make_unique<ProcProcesses>(std::move(drives));
}

} // namespace korvel::platform
