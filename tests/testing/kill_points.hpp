#pragma once
// Cuts a real process at each of its file-changing calls in turn: the program runs with the kill-point library
// preloaded (tests/fixtures/kill_points), first once to list the calls that change files below a root, then once
// per call, ended by SIGKILL just before it. The test checks what each cut leaves and what the next run makes of it.
#include <cerrno>
#include <csignal>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <poll.h>
#include <spawn.h>
#include <string>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace korvel::testing {

struct ProgramRun {
    bool killed = false;          // ended by SIGKILL
    std::optional<int> exit_code; // when it exited by itself
    bool timed_out = false;
};

using ProgramEnvironment = std::map<std::string, std::string>;

inline ProgramEnvironment own_environment() {
    ProgramEnvironment out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        if (const auto equals = text.find('='); equals != std::string::npos)
            out[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return out;
}

// Runs argv[0] (a path) to its end; a run past `limit_seconds` is killed and counts as timed out.
inline ProgramRun run_program(const std::vector<std::string>& argv, const ProgramEnvironment& environment,
                              const std::filesystem::path& working_folder, int limit_seconds = 60) {
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    std::vector<char*> args;
    std::vector<char*> envp;
    std::vector<std::string> argv_copy(argv);
    for (auto& s : argv_copy) args.push_back(s.data());
    for (auto& s : env_text) envp.push_back(s.data());
    args.push_back(nullptr);
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, args[0], &actions, nullptr, args.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    ProgramRun run;
    if (error != 0) {
        run.exit_code = 127;
        return run;
    }
    const int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
    pollfd ready{pidfd, POLLIN, 0};
    int polled = 0;
    do polled = ::poll(&ready, 1, limit_seconds * 1000);
    while (polled < 0 && errno == EINTR);
    if (polled != 1) {
        ::kill(pid, SIGKILL);
        run.timed_out = true;
    }
    int status = 0;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    ::close(pidfd);
    if (run.timed_out) return run;
    if (WIFSIGNALED(status)) run.killed = WTERMSIG(status) == SIGKILL;
    if (WIFEXITED(status)) run.exit_code = WEXITSTATUS(status);
    return run;
}

struct KillPoint {
    long number = 0;
    std::string call;
    std::string path;
};

// The points worth a cut: a run of the same call on the same file (the chunks of one download) gives its first and
// its last.
inline std::vector<KillPoint> distinct_steps(const std::vector<KillPoint>& points) {
    std::vector<KillPoint> out;
    for (std::size_t i = 0; i < points.size(); ++i) {
        const bool same_as_before =
            i > 0 && points[i].call == points[i - 1].call && points[i].path == points[i - 1].path;
        const bool same_as_after =
            i + 1 < points.size() && points[i].call == points[i + 1].call && points[i].path == points[i + 1].path;
        if (!(same_as_before && same_as_after)) out.push_back(points[i]);
    }
    return out;
}

class KillPoints {
public:
    // `root`: only calls on paths below it count; `log`: a file outside it.
    KillPoints(std::filesystem::path root, std::filesystem::path log) : root_(std::move(root)), log_(std::move(log)) {}

    // `environment` with the library preloaded; `at` 0 only counts.
    [[nodiscard]] ProgramEnvironment hooked(ProgramEnvironment environment, long at) const {
        environment["LD_PRELOAD"] = KORVEL_KILL_POINTS_LIBRARY;
        environment["KORVEL_KILL_ROOT"] = root_.string();
        environment["KORVEL_KILL_LOG"] = log_.string();
        environment["KORVEL_KILL_AT"] = std::to_string(at);
        return environment;
    }

    // The calls the last run counted, in order.
    [[nodiscard]] std::vector<KillPoint> read() const {
        std::vector<KillPoint> points;
        std::ifstream in(log_);
        for (std::string line; std::getline(in, line);) {
            KillPoint point;
            const auto first = line.find(' ');
            const auto second = line.find(' ', first + 1);
            if (first == std::string::npos || second == std::string::npos) continue;
            point.number = std::stol(line.substr(0, first));
            point.call = line.substr(first + 1, second - first - 1);
            point.path = line.substr(second + 1);
            points.push_back(std::move(point));
        }
        return points;
    }
    void clear() const {
        std::error_code ignored;
        std::filesystem::remove(log_, ignored);
    }

    // Runs the program once only counting: its kill points.
    [[nodiscard]] std::vector<KillPoint> list(const std::vector<std::string>& argv,
                                              const ProgramEnvironment& environment,
                                              const std::filesystem::path& working_folder) const {
        clear();
        const auto run = run_program(argv, hooked(environment, 0), working_folder);
        if (run.killed || run.timed_out) return {};
        return read();
    }
    // Runs it until just before kill point `at`.
    [[nodiscard]] ProgramRun cut(const std::vector<std::string>& argv, const ProgramEnvironment& environment,
                                 const std::filesystem::path& working_folder, long at) const {
        clear();
        return run_program(argv, hooked(environment, at), working_folder);
    }

private:
    std::filesystem::path root_;
    std::filesystem::path log_;
};

} // namespace korvel::testing
