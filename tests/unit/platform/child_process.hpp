/*
 * Starts a program with its standard input and output connected to two pipes and talks to it one
 * line at a time. Requests go out through send or ask, and replies collect in a buffer that is cut
 * at newlines, so bytes read past one line are kept for the next call. The object owns both pipe
 * ends and the process: destruction kills and reaps it unless reap has already run.
 */
#pragma once
// A helper program driven over pipes, for tests that need a second real process.
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <optional>
#include <poll.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace korvel::testing {

class ScriptedChild {
public:
    explicit ScriptedChild(const std::vector<std::string>& argv) {
        int in[2];
        int out[2];
        // Close-on-exec drops the original pipe ends in the new program, while the dup2 copies on
        // descriptors 0 and 1 do not inherit the flag and survive. Without it the child would hold
        // its own write end and never see end of input.
        if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::dup2(in[0], 0);
            ::dup2(out[1], 1);
            std::vector<char*> args;
            for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
            // execv finds the end of the arguments by this null pointer. The other pointers borrow
            // from argv, which outlives the call.
            args.push_back(nullptr);
            ::execv(args[0], args.data());
            ::_exit(127);
        }
        ::close(in[0]);
        ::close(out[1]);
        to_child_ = in[1];
        from_child_ = out[0];
    }
    ~ScriptedChild() {
        if (to_child_ >= 0) ::close(to_child_);
        if (from_child_ >= 0) ::close(from_child_);
        // Waiting after the kill leaves no zombie behind. A process already reaped is skipped,
        // since its number may by then belong to another one.
        if (pid_ > 0 && !reaped_) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    ScriptedChild(const ScriptedChild&) = delete;
    ScriptedChild& operator=(const ScriptedChild&) = delete;

    void send(const std::string& line) {
        const std::string text = line + "\n";
        (void)!::write(to_child_, text.data(), text.size());
    }
    // The next line, or none when nothing came within `timeout_ms` (a safety net, not a synchronisation).
    std::optional<std::string> read_line(int timeout_ms = 20000) {
        while (true) {
            // Buffered text is used before polling, because one read may have brought several
            // lines. A partial line stays in the buffer, and each further poll gets the full
            // timeout again.
            if (auto nl = buffer_.find('\n'); nl != std::string::npos) {
                std::string line = buffer_.substr(0, nl);
                buffer_.erase(0, nl + 1);
                return line;
            }
            pollfd p{from_child_, POLLIN, 0};
            const int rc = ::poll(&p, 1, timeout_ms);
            if (rc <= 0) return std::nullopt;
            char buf[256];
            const ssize_t n = ::read(from_child_, buf, sizeof buf);
            if (n <= 0) return std::nullopt;
            buffer_.append(buf, static_cast<std::size_t>(n));
        }
    }
    std::string ask(const std::string& line) {
        send(line);
        return read_line().value_or("<no answer>");
    }
    [[nodiscard]] bool has_output_now() {
        if (buffer_.find('\n') != std::string::npos) return true;
        pollfd p{from_child_, POLLIN, 0};
        // A zero timeout makes this a pure probe. End of file also makes poll return a positive
        // count, so true does not promise a complete line.
        return ::poll(&p, 1, 0) > 0;
    }
    [[nodiscard]] int read_fd() const { return from_child_; }
    void kill9() { ::kill(pid_, SIGKILL); }
    // Exit status as waitpid reports it.
    int reap() {
        int status = 0;
        ::waitpid(pid_, &status, 0);
        reaped_ = true;
        return status;
    }
    [[nodiscard]] pid_t pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    int to_child_ = -1;
    int from_child_ = -1;
    bool reaped_ = false;
    std::string buffer_;
};

} // namespace korvel::testing
