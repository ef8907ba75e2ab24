#include "launcher/runtime_folder.hpp"
#include "support/process_info.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <fstream>
#include <optional>
#include <string_view>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace korvel::launcher {
namespace {

// One buffer of this size is reused for the whole comparison; the core is tens of megabytes.
constexpr std::size_t kCompareBlock = 65536;

constexpr const char* kCreateFailed = "Не удалось создать файл компонента";
constexpr const char* kWriteFailed = "Не удалось записать файл компонента";
constexpr const char* kRenameFailed = "Не удалось переименовать файл компонента";
constexpr const char* kOpenFailed = "Не удалось открыть файл компонента";
constexpr const char* kReadFailed = "Не удалось прочитать файл компонента";
constexpr const char* kSetAsideFailed = "Не удалось отложить повреждённый файл компонента";

// For failed system calls and wrong file types: the flag is false, so ensure_component reports the
// error and leaves the file where it is.
ComponentFailure system_failure(const char* message, const std::filesystem::path& path, int error_number) {
    return ComponentFailure{false, Error{message, {path.string() + ": " + std::strerror(error_number)}}};
}

// For a file that could be examined but is not the expected one: the flag is true, which allows
// ensure_component to replace it.
ComponentFailure invalid_data(const char* message, const std::filesystem::path& path) {
    return ComponentFailure{true, Error{message, {path.string()}}};
}

// lstat looks at the name itself, so a dangling link counts as existing. Nothing is then written,
// and the open that follows rejects the link.
bool path_exists(const std::filesystem::path& path) {
    struct stat info {};
    return ::lstat(path.c_str(), &info) == 0;
}

// write may take only part of the data: if 60 of 100 bytes go out, the next round offers the
// remaining 40. An interrupted call is repeated, and empty input writes nothing.
ComponentResult<void> write_all(int fd, std::span<const unsigned char> bytes, const std::filesystem::path& path) {
    while (!bytes.empty()) {
        const ssize_t written = ::write(fd, bytes.data(), bytes.size());
        if (written < 0) {
            if (errno == EINTR) continue;
            return std::unexpected(system_failure(kWriteFailed, path, errno));
        }
        bytes = bytes.subspan(static_cast<std::size_t>(written));
    }
    return {};
}

ComponentResult<void> write_through_temporary(const std::filesystem::path& target,
                                              std::span<const unsigned char> bytes) {
    const auto temporary = work_name(target, ::getpid(), "tmp");
    const int fd = ::open(temporary.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (fd < 0) return std::unexpected(system_failure(kCreateFailed, temporary, errno));
    auto written = write_all(fd, bytes, temporary);
    if (::close(fd) != 0 && written) written = std::unexpected(system_failure(kWriteFailed, temporary, errno));
    if (!written) {
        // A part of a component is of no use to anyone, and on a full disk it would keep the disk full.
        ::unlink(temporary.c_str());
        return written;
    }

    if (::rename(temporary.c_str(), target.c_str()) != 0) {
        const int rename_error = errno;
        ::unlink(temporary.c_str());
        // Another launcher placed the file first: verify theirs.
        if (!path_exists(target)) return std::unexpected(system_failure(kRenameFailed, target, rename_error));
    }
    return {};
}

ComponentResult<int> open_for_verification(const std::filesystem::path& target) {
    // Never through a link: the loaded file must be the one at this path in this folder. Non-blocking, so a pipe
    // in its place fails the type check below instead of hanging the start; reads of a plain file never block.
    const int fd = ::open(target.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        // With O_NOFOLLOW a link as the last part of the path fails with ELOOP. It is reported as
        // invalid data, but ensure_component still leaves links alone.
        if (errno == ELOOP) return std::unexpected(invalid_data(kComponentSizeDiffers, target));
        return std::unexpected(system_failure(kOpenFailed, target, errno));
    }
    return fd;
}

ComponentResult<void> compare_contents(int fd, std::span<const unsigned char> bytes,
                                       const std::filesystem::path& target) {
    struct stat info {};
    // Asks the descriptor and not the path, so the type and size belong to the very file that is
    // read below.
    if (::fstat(fd, &info) != 0) return std::unexpected(system_failure(kReadFailed, target, errno));
    // A directory opens fine for reading here; reading it is what fails.
    if (S_ISDIR(info.st_mode)) return std::unexpected(system_failure(kOpenFailed, target, EISDIR));
    if (!S_ISREG(info.st_mode)) return std::unexpected(system_failure(kOpenFailed, target, EINVAL));
    if (static_cast<std::uintmax_t>(info.st_size) != bytes.size())
        return std::unexpected(invalid_data(kComponentSizeDiffers, target));

    std::array<unsigned char, kCompareBlock> block{};
    std::size_t offset = 0;
    while (true) {
        // For 150000 bytes the rounds want 65536, 65536, 18928 and then 0; the round that wants 0
        // is the check for extra data. Empty content goes straight to that check.
        const std::size_t wanted = std::min(kCompareBlock, bytes.size() - offset);
        std::size_t filled = 0;
        // Ask for one byte more at the end, so a file that grew after the size check is caught too.
        const std::size_t asked = wanted == 0 ? 1 : wanted;
        // read may return less than asked, so the block is filled in a loop. End of file stops it
        // early, and a file that has shrunk then fails the comparison because filled is below
        // wanted.
        while (filled < asked) {
            const ssize_t got = ::read(fd, block.data() + filled, asked - filled);
            if (got < 0) {
                if (errno == EINTR) continue;
                return std::unexpected(system_failure(kReadFailed, target, errno));
            }
            if (got == 0) break;
            filled += static_cast<std::size_t>(got);
        }
        if (wanted == 0) {
            if (filled != 0) return std::unexpected(invalid_data(kComponentContentDiffers, target));
            return {};
        }
        if (filled != wanted || std::memcmp(block.data(), bytes.data() + offset, wanted) != 0)
            return std::unexpected(invalid_data(kComponentContentDiffers, target));
        offset += wanted;
    }
}

// The file name without its last extension: "ostrel_core" for "ostrel_core.so".
std::string name_stem(const std::filesystem::path& target) {
    std::string name = target.filename().string();
    if (const auto dot = name.rfind('.'); dot != std::string::npos) name.resize(dot);
    return name;
}

// When the process `pid` started, in seconds since 1970; nothing when it does not run (or cannot be read).
std::optional<double> process_start(long pid) {
    if (::kill(static_cast<pid_t>(pid), 0) != 0 && errno != EPERM) return std::nullopt;
    const auto stat = process_info::stat_start(pid);
    if (!stat) return std::nullopt;
    std::ifstream system_stat("/proc/stat");
    long long boot = -1;
    for (std::string entry; system_stat >> entry;)
        if (entry == "btime" && system_stat >> boot) break;
    const long per_second = ::sysconf(_SC_CLK_TCK);
    if (boot < 0 || per_second <= 0) return std::nullopt;
    return static_cast<double>(boot) + static_cast<double>(stat->ticks) / static_cast<double>(per_second);
}

// The process id in a work name of `stem` ("ostrel_core.1234.tmp" gives 1234); nothing for any other name.
std::optional<long> work_name_process(std::string_view name, std::string_view stem) {
    if (!name.starts_with(stem) || name.size() <= stem.size() + 1 || name[stem.size()] != '.') return std::nullopt;
    name.remove_prefix(stem.size() + 1);
    std::string_view suffix;
    for (const std::string_view known : {std::string_view(".tmp"), std::string_view(".damaged")})
        if (name.ends_with(known)) suffix = known;
    if (suffix.empty()) return std::nullopt;
    name.remove_suffix(suffix.size());
    if (name.empty() || name.size() > 10 ||
        !std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    return std::strtol(std::string(name).c_str(), nullptr, 10);
}

// A start killed part-way leaves its temporary or set-aside copy under its own process id. Such a name goes
// once the process that made it no longer runs: its id names no process, or one that started after the name was
// last changed (the id was reused). A name of this very process is one a dead process left, since it has made
// none yet. Only regular files go, never a link or what it points to.
void remove_stale_work_files(const std::filesystem::path& target) {
    const std::string own_stem = name_stem(target);
    const int folder = ::open(target.parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (folder < 0) return;
    DIR* listing = ::fdopendir(::dup(folder));
    if (listing == nullptr) {
        ::close(folder);
        return;
    }
    std::vector<std::string> doomed;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string_view name = entry->d_name;
        const auto pid = work_name_process(name, own_stem);
        if (!pid) continue;
        struct stat info {};
        if (::fstatat(folder, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(info.st_mode)) continue;
        if (*pid != ::getpid()) {
            const auto started = process_start(*pid);
            // A second of slack for the start time's coarser clock: when in doubt the name stays.
            if (started && *started <= static_cast<double>(info.st_ctim.tv_sec) + 1.0) continue;
        }
        doomed.emplace_back(name);
    }
    ::closedir(listing);
    for (const auto& name : doomed) ::unlinkat(folder, name.c_str(), 0);
    ::close(folder);
}

} // namespace

// The current descriptor is closed before the other one is taken over, and the source is left with
// -1 so that one handle owns it. Without the self-check, moving a handle onto itself would close
// and lose its descriptor.
VerifiedHandle& VerifiedHandle::operator=(VerifiedHandle&& other) noexcept {
    if (this != &other) {
        close();
        fd_ = std::exchange(other.fd_, -1);
    }
    return *this;
}

// Valid only in this process and while the handle is open. Opening this path on Linux starts
// reading from the beginning, although the comparison has left this descriptor at the end of the
// file.
std::string VerifiedHandle::load_path() const { return "/proc/self/fd/" + std::to_string(fd_); }

// Resetting to -1 makes a second call harmless; closing the old number again could hit an
// unrelated file that has since been given it.
void VerifiedHandle::close() {
    if (fd_ >= 0) ::close(fd_);
    fd_ = -1;
}

std::filesystem::path work_name(const std::filesystem::path& target, long process_id, std::string_view suffix) {
    std::string name = name_stem(target);
    name += '.';
    name += std::to_string(process_id);
    name += '.';
    name += suffix;
    return target.parent_path() / name;
}

ComponentResult<VerifiedHandle> write_and_verify_component(const std::filesystem::path& target,
                                                           std::span<const unsigned char> bytes) {
    // An existing file is not rewritten, but it is compared in full on each call, just like one
    // written a moment ago or placed by another launcher.
    if (!path_exists(target)) {
        if (auto placed = write_through_temporary(target, bytes); !placed) return std::unexpected(placed.error());
    }
    auto fd = open_for_verification(target);
    if (!fd) return std::unexpected(fd.error());
    VerifiedHandle handle(*fd);
    if (auto same = compare_contents(handle.fd(), bytes, target); !same) return std::unexpected(same.error());
    return handle;
}

ComponentResult<VerifiedHandle> ensure_component(const std::filesystem::path& target,
                                                 std::span<const unsigned char> bytes) {
    remove_stale_work_files(target);
    auto first = write_and_verify_component(target, bytes);
    if (first || !first.error().invalid_data) return first;

    struct stat info {};
    if (::lstat(target.c_str(), &info) != 0) return std::unexpected(system_failure(kReadFailed, target, errno));
    // Something the user or another program put there on purpose: not ours to move.
    if (S_ISDIR(info.st_mode) || S_ISLNK(info.st_mode)) return first;

    const auto set_aside = work_name(target, ::getpid(), "damaged");
    if (::rename(target.c_str(), set_aside.c_str()) != 0)
        return std::unexpected(system_failure(kSetAsideFailed, target, errno));

    auto second = write_and_verify_component(target, bytes);
    if (second) {
        ::unlink(set_aside.c_str());
        return second;
    }
    if (!path_exists(target)) ::rename(set_aside.c_str(), target.c_str());
    return second;
}

} // namespace korvel::launcher
