#pragma once
// Permission cases run as an ordinary user even when the tests run as root (as CI does): the body runs in a child
// process that, under root, first hands the given folders to the unprivileged user 65534 and drops to its user and
// group, so a read-only folder refuses writes there as it does for a user.
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <functional>
#include <grp.h>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace korvel::testing {

inline constexpr uid_t kUnprivilegedId = 65534;

// Runs `body` as above and answers what went wrong: the body's own failure text (empty when it passed) or why the
// child could not run it. GoogleTest's assertions do not reach the parent from the child, so the body checks by
// hand and answers its failure.
inline std::string run_unprivileged(const std::vector<std::filesystem::path>& folders,
                                    const std::function<std::string()>& body) {
    const bool root = ::geteuid() == 0;
    if (root)
        for (const auto& folder : folders) {
            std::error_code error;
            for (std::filesystem::recursive_directory_iterator it(folder, error), end; !error && it != end;
                 it.increment(error))
                if (::lchown(it->path().c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
                    return "cannot hand " + it->path().string() + " over: " + std::strerror(errno);
            if (::lchown(folder.c_str(), kUnprivilegedId, kUnprivilegedId) != 0)
                return "cannot hand " + folder.string() + " over: " + std::strerror(errno);
        }
    int pipe_ends[2];
    if (::pipe(pipe_ends) != 0) return std::string("pipe: ") + std::strerror(errno);
    const pid_t child = ::fork();
    if (child < 0) return std::string("fork: ") + std::strerror(errno);
    if (child == 0) {
        ::close(pipe_ends[0]);
        std::string failure;
        if (root && (::setgroups(0, nullptr) != 0 || ::setgid(kUnprivilegedId) != 0 || ::setuid(kUnprivilegedId) != 0))
            failure = std::string("cannot drop to the unprivileged user: ") + std::strerror(errno);
        else if (::geteuid() == 0)
            failure = "still root after dropping privileges";
        else
            failure = body();
        for (std::size_t at = 0; at < failure.size();) {
            const auto wrote = ::write(pipe_ends[1], failure.data() + at, failure.size() - at);
            if (wrote <= 0) break;
            at += static_cast<std::size_t>(wrote);
        }
        ::_exit(failure.empty() ? 0 : 1);
    }
    ::close(pipe_ends[1]);
    std::string text;
    char buffer[512];
    for (ssize_t got; (got = ::read(pipe_ends[0], buffer, sizeof buffer)) != 0;) {
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) break;
        text.append(buffer, static_cast<std::size_t>(got));
    }
    ::close(pipe_ends[0]);
    int status = 0;
    while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) return text + " (the child ended by signal " + std::to_string(WTERMSIG(status)) + ")";
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return text.empty() ? "the child failed" : text;
    return {};
}

} // namespace korvel::testing
