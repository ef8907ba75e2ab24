// Debian's ping stands in for the system's PING.EXE. An ICMP socket of our own would need
// net.ipv4.ping_group_range to admit the user (off by default), while Debian's ping carries the capability it
// needs.
#include "platform/environment.hpp"
#include "platform/ping.hpp"
#include "platform/services.hpp"
#include "platform/unique_fd.hpp"
#include "support/utf8.hpp"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <limits>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

// POSIX leaves this declaration to the program; echo_impl copies the variables from it for the
// child.
extern char** environ;

namespace korvel::platform {
namespace {

constexpr const char* kPingProgram = "/usr/bin/ping";
// A stalled name lookup must not hold a pool thread: past this the program is ended and the answer is none.
constexpr std::chrono::milliseconds kDeadline{5000};
// Far more than one reply's output; anything beyond is not read.
constexpr std::size_t kOutputLimit = 64 * 1024;

#if KORVEL_TEST_HOOKS
// Test builds: a host named in the connect-to mapping ("host:port:address:port,...") is pinged at its address.
std::string mapped_host(std::string_view host) {
    const char* mapping = std::getenv("KORVEL_TEST_CONNECT_TO");
    if (mapping == nullptr) return std::string(host);
    std::string_view rest(mapping);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto first = entry.find(':');
        const auto second = entry.find(':', first + 1);
        const auto third = entry.find(':', second + 1);
        // An entry with fewer than three colons is skipped and the search goes on with the next
        // one.
        if (first == std::string_view::npos || second == std::string_view::npos || third == std::string_view::npos)
            continue;
        // The first entry whose host matches exactly wins, and the ports play no part:
        // "a.test:80:b.test:8080" turns a.test into b.test.
        if (entry.substr(0, first) == host) return std::string(entry.substr(second + 1, third - second - 1));
    }
    return std::string(host);
}
std::string ping_program() {
    const char* program = std::getenv("KORVEL_TEST_PING_PROGRAM");
    // A variable that is set but empty counts as not set.
    return program != nullptr && *program != '\0' ? program : kPingProgram;
}
#else
std::string mapped_host(std::string_view host) { return std::string(host); }
std::string ping_program() { return kPingProgram; }
#endif

// SIGKILL cannot be caught or ignored, so the blocking wait that follows is for a process already
// on its way out. The wait is needed to keep a zombie from staying behind; a signal that
// interrupts it only restarts it.
void end_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    while (::waitpid(pid, nullptr, 0) < 0 && errno == EINTR) {
    }
}

// Each echo runs one ping process: spawn it with its output on a pipe, read to the end of output,
// reap it, then let reply_time find the answer in the text. A failure at any of these stages gives
// nullopt, the same as no reply.
class SystemPing final : public Ping {
    std::optional<std::uint64_t> echo_impl(std::string_view host) override {
        const std::string target = mapped_host(host);
        // A leading '-' would be taken by ping as an option, and a NUL byte would cut the argument
        // short, so that another host would be pinged.
        if (target.empty() || target.find('\0') != std::string::npos || target.front() == '-') return std::nullopt;
        int fds[2];
        // Close-on-exec keeps the ends out of programs that other threads start meanwhile; a stray
        // copy of the write end would hold back the end of output.
        if (::pipe2(fds, O_CLOEXEC) != 0) return std::nullopt;
        detail::UniqueFd read_end(fds[0]);
        detail::UniqueFd write_end(fds[1]);

        std::string program = ping_program();
        // IPv4 only, numeric output without reverse lookups, one packet, and 1.5 seconds to wait
        // for its reply.
        std::vector<std::string> args{program, "-4", "-n", "-c", "1", "-W", "1.5", target};
        std::vector<char*> argv;
        // The pointers refer to the strings inside args, so args must not change or go away before
        // the spawn. The same holds for env and envp below.
        for (auto& a : args) argv.push_back(a.data());
        argv.push_back(nullptr);
        // The output is read in the C locale: translated messages would hide the reply line.
        std::vector<std::string> env;
        for (char** e = environ; e != nullptr && *e != nullptr; ++e) {
            const std::string_view entry(*e);
            // Old entries are dropped rather than followed by a second LC_ALL, since with
            // duplicates it is unclear which one the child sees. Other LC_ variables may stay
            // because LC_ALL overrides them.
            if (!entry.starts_with("LC_ALL=") && !entry.starts_with("LANG=") && !entry.starts_with("LANGUAGE="))
                env.emplace_back(entry);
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
        // The actions run in the order added, so this must come last: it closes the pipe's
        // original descriptors after standard output has its copy. That copy made by dup2 has no
        // close-on-exec flag and survives the exec.
        posix_spawn_file_actions_addclosefrom_np(&actions, 3);
        pid_t pid = 0;
        const int rc = ::posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), envp.data());
        posix_spawn_file_actions_destroy(&actions);
        // The parent's write end must be closed before reading; while it is open, the read below
        // would not see the end of output.
        write_end = detail::UniqueFd();
        // posix_spawn returns the error number itself, and on failure there is no child to reap.
        if (rc != 0) return std::nullopt;

        std::string output;
        const auto deadline = std::chrono::steady_clock::now() + kDeadline;
        bool ended_in_time = false;
        for (;;) {
            // Recomputed on each pass, so interruptions and small reads cannot stretch the total
            // time. Less than a millisecond left is cut to 0 and ends the loop.
            const auto left =
                std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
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
            // Output past the limit is still taken off the pipe and dropped; left there, it could
            // fill the pipe and block the child before it ends.
            if (output.size() < kOutputLimit)
                output.append(chunk, std::min(static_cast<std::size_t>(n), kOutputLimit - output.size()));
        }
        if (!ended_in_time) {
            end_and_reap(pid);
            return std::nullopt;
        }
        // The output is closed; the program ends now, but wait only until the deadline.
        for (;;) {
            int status = 0;
            const pid_t done = ::waitpid(pid, &status, WNOHANG);
            // Any waitpid failure but an interruption also ends the wait, as there is then no
            // child to wait for. The exit status is not looked at: the printed text alone decides.
            if (done == pid || (done < 0 && errno != EINTR)) break;
            if (std::chrono::steady_clock::now() >= deadline) {
                end_and_reap(pid);
                return std::nullopt;
            }
            ::usleep(2000);
        }
        return detail::reply_time(utf8::sanitize(output));
    }
};

} // namespace

namespace detail {

// Finds the first line with "ttl=", which marks a reply, and lets that line alone decide. "ttl=58
// time=12.7 ms" gives 12, while a reply line without a well-formed time gives nullopt and later
// lines are not tried.
std::optional<std::uint64_t> reply_time(std::string_view output) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        const auto line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.find("ttl=") == std::string_view::npos) continue;
        const auto time = line.find("time=");
        if (time == std::string_view::npos) return std::nullopt;
        std::size_t i = time + 5;
        std::uint64_t value = 0;
        const std::size_t digits_from = i;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
            const auto digit = static_cast<std::uint64_t>(line[i] - '0');
            // Tests before multiplying that value * 10 + digit still fits, since unsigned overflow
            // would wrap silently to a wrong time.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        if (i == digits_from) return std::nullopt;
        // The fraction is checked and skipped, so times are cut down, not rounded: 12.9 gives 12.
        // A point with no digit after it is malformed.
        if (i < line.size() && line[i] == '.') {
            const std::size_t fraction_from = ++i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            if (i == fraction_from) return std::nullopt;
        }
        if (line.substr(i, 3) != " ms") return std::nullopt;
        // A reply faster than a millisecond, such as 0.045, counts as 1, so a result of 0 does not
        // occur.
        return value == 0 ? 1 : value;
    }
    return std::nullopt;
}

} // namespace detail

std::unique_ptr<Ping> make_system_ping() { return std::make_unique<SystemPing>(); }

} // namespace korvel::platform
