#pragma once
// Start-up phase marks for the launcher's start-up benchmark: in builds with KORVEL_PHASE_MARKS (test builds, and
// the release-phases preset), when KORVEL_PHASE_LOG names a file, each mark appends "<phase> <CLOCK_MONOTONIC ns>"
// to it. Other release builds compile the marks out.
#include <string_view>

#if KORVEL_PHASE_MARKS
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fcntl.h>
#include <unistd.h>
#endif

namespace korvel::phase_log {

#if KORVEL_PHASE_MARKS
// A mark at a given CLOCK_MONOTONIC time, for marks timed elsewhere (the page's own performance entries).
inline void mark_at(std::string_view phase, long long monotonic_ns) noexcept {
    const char* file = std::getenv("KORVEL_PHASE_LOG");
    if (file == nullptr || *file == '\0') return;
    char line[160];
    const int length = std::snprintf(line, sizeof line, "%.*s %lld\n", static_cast<int>(phase.size()), phase.data(),
                                     monotonic_ns);
    if (length <= 0 || length >= static_cast<int>(sizeof line)) return;
    // One append per line: marks from the launcher, the core and the host's threads never interleave.
    const int fd = ::open(file, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd < 0) return;
    (void)!::write(fd, line, static_cast<std::size_t>(length));
    ::close(fd);
}

inline void mark(std::string_view phase) noexcept {
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    mark_at(phase, static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec);
}
#else
inline void mark_at(std::string_view, long long) noexcept {}
inline void mark(std::string_view) noexcept {}
#endif

} // namespace korvel::phase_log
