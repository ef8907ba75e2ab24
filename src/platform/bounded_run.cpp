/*
 * Starts a program with its standard output on a pipe and gathers that output under one
 * steady-clock deadline. The parent first reads until the pipe closes, then polls for the exit
 * against the same deadline. Running out of time in either stage kills and reaps the child and
 * drops whatever was read. The exit status is not looked at, so a program that fails still yields
 * its output.
 */
#include "platform/bounded_run.hpp"

#include "platform/environment_lock.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <string_view>
#include <sys/wait.h>
#include <unistd.h>

extern char** environ;

namespace korvel::platform::detail {
namespace {

void end_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

} // namespace

std::optional<std::string> run_bounded(const std::vector<std::string>& argv_text, std::chrono::milliseconds deadline,
                                       std::size_t output_limit) {
    if (argv_text.empty()) return std::nullopt;
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
    UniqueFd read_end(fds[0]);
    UniqueFd write_end(fds[1]);

    std::vector<std::string> args = argv_text;
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env;
    {
        // Entries are copied under the lock because a concurrent setenv may move or free the
        // strings environ points to.
        std::lock_guard lock(environment_lock());
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string_view entry(*e);
            // Dropped rather than overridden: with two LC_ALL entries, getenv would find the
            // inherited one first.
            if (!entry.starts_with("LC_ALL=") && !entry.starts_with("LANG=") && !entry.starts_with("LANGUAGE="))
                env.emplace_back(entry);
        }
    }
    env.emplace_back("LC_ALL=C");
    std::vector<char*> envp;
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_adddup2(&actions, write_end.get(), 1);
    posix_spawn_file_actions_addopen(&actions, 2, "/dev/null", O_WRONLY, 0);
    // Must follow the dup2, which still needs the pipe's original descriptor.
    posix_spawn_file_actions_addclosefrom_np(&actions, 3);
    pid_t pid = 0;
    const int rc = ::posix_spawn(&pid, args.front().c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    // While the parent holds a write end, the pipe never reports end of output and the loop below
    // would run to the deadline.
    write_end = UniqueFd();
    if (rc != 0) return std::nullopt;

    std::string output;
    const auto until = std::chrono::steady_clock::now() + deadline;
    bool ended_in_time = false;
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(until - std::chrono::steady_clock::now());
        if (left.count() <= 0) break;
        pollfd p{read_end.get(), POLLIN, 0};
        const int ready = ::poll(&p, 1, static_cast<int>(left.count()));
        if (ready < 0 && errno == EINTR) continue;
        if (ready <= 0) break;
        char chunk[4096];
        const ssize_t n = ::read(read_end.get(), chunk, sizeof chunk);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            ended_in_time = true; // end of output: the program has closed its standard output
            break;
        }
        // Bytes past the limit are still read and dropped, so the child does not block on a full
        // pipe. With a limit of 5000, two full reads keep 4096 and then 904 bytes.
        if (output.size() < output_limit)
            output.append(chunk, std::min(static_cast<std::size_t>(n), output_limit - output.size()));
    }
    if (!ended_in_time) {
        end_and_reap(pid);
        return std::nullopt;
    }
    // The output is closed; the program ends now, but wait only until the deadline.
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid, &status, WNOHANG);
        // A waitpid error other than EINTR also ends the wait, as there is no child left to reap.
        if (done == pid || (done < 0 && errno != EINTR)) break;
        if (std::chrono::steady_clock::now() >= until) {
            end_and_reap(pid);
            return std::nullopt;
        }
        ::usleep(2000);
    }
    return output;
}

} // namespace korvel::platform::detail
