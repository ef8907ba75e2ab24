/*
 * Launches a program as a child process and lets the caller wait, within a time limit, for its
 * exit code or for output files to appear. The pid and pidfd from start go to wait_for, which
 * reaps the child and closes the descriptor, so a started child is waited for once.
 */
#include "launcher_run.hpp"

#include <cerrno>
#include <csignal>
#include <fstream>
#include <iterator>
#include <poll.h>
#include <spawn.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace launcher_test {

Environment inherited_environment() {
    Environment out;
    for (char** entry = environ; *entry != nullptr; ++entry) {
        const std::string text(*entry);
        const auto equals = text.find('=');
        // Splits at the first '=' only, so "A=b=c" yields A with value "b=c".
        if (equals != std::string::npos) out[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return out;
}

Started start(const std::filesystem::path& program, const std::vector<std::string>& args,
              const Environment& environment, const std::filesystem::path& working_folder) {
    std::vector<std::string> argv_text{program.string()};
    argv_text.insert(argv_text.end(), args.begin(), args.end());
    std::vector<std::string> env_text;
    for (const auto& [name, value] : environment) env_text.push_back(name + "=" + value);
    // These pointers refer into the string vectors, which must not change or go away before
    // posix_spawn returns.
    std::vector<char*> argv, envp;
    for (auto& s : argv_text) argv.push_back(s.data());
    for (auto& s : env_text) envp.push_back(s.data());
    argv.push_back(nullptr);
    envp.push_back(nullptr);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // Changes folder in the child alone; the calling process keeps its own.
    posix_spawn_file_actions_addchdir_np(&actions, working_folder.c_str());
    pid_t pid = -1;
    const int error = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    if (error != 0) return {};
    // A pidfd turns readable when the process ends, which gives wait_for a timeout that waitpid
    // lacks.
    return {pid, static_cast<int>(::syscall(SYS_pidfd_open, pid, 0))};
}

std::optional<int> wait_for(Started child, std::chrono::seconds limit) {
    if (child.pid < 0) return std::nullopt;
    pollfd ready{child.pidfd, POLLIN, 0};
    const bool ended = ::poll(&ready, 1, static_cast<int>(limit.count() * 1000)) == 1;
    // Killing first keeps the waitpid below from blocking on a child that overran its limit.
    if (!ended) ::kill(child.pid, SIGKILL);
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    ::close(child.pidfd);
    // A timeout and death by signal both give nullopt, so a value always means a normal exit.
    if (!ended || !WIFEXITED(status)) return std::nullopt;
    return WEXITSTATUS(status);
}

bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // Checked before the deadline, so the condition runs at least once even with a zero limit.
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds limit) {
    return wait_until(
        [&] {
            const auto text = read_text(path);
            // The final newline marks a complete write; a missing file reads as empty and keeps
            // the wait going.
            return !text.empty() && text.back() == '\n';
        },
        limit);
}

std::string read_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

std::vector<std::string> read_lines(const std::filesystem::path& path) {
    std::vector<std::string> lines;
    std::ifstream in(path, std::ios::binary);
    // A trailing newline adds no empty last line: "a\nb\n" gives two entries.
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

} // namespace launcher_test
