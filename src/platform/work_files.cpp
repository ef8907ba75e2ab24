#include "platform/work_files.hpp"

#include "platform/system_error.hpp"

#include <cerrno>
#include <ctime>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <vector>

namespace korvel::platform {
namespace {

constexpr const char* kHoldFailed = "Не удалось занять рабочую папку";
// Deep enough for a profile's staging tree (EBWebView\Default\Local Storage\leveldb); anything deeper is not ours.
constexpr int kMaxDepth = 8;

int lock_retry(int fd, int operation) {
    int rc = 0;
    do rc = ::flock(fd, operation);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// When this program was loaded, which is after anything an earlier process made; a forked child keeps its parent's
// moment, so what the parent made after it stays that of a possibly live process.
const timespec kLoaded = [] {
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    return now;
}();

bool before_load(const struct stat& info) {
    // The status change time: renames and writes move it, and no one can set it back.
    const timespec& changed = info.st_ctim;
    return changed.tv_sec < kLoaded.tv_sec || (changed.tv_sec == kLoaded.tv_sec && changed.tv_nsec < kLoaded.tv_nsec);
}

// Everything inside the open folder `fd`, never following a link; false when something stayed.
bool empty_folder(int fd, int depth) {
    if (depth > kMaxDepth) return false;
    DIR* listing = ::fdopendir(::dup(fd));
    if (listing == nullptr) return false;
    std::vector<std::pair<std::string, bool>> entries;
    while (const dirent* entry = ::readdir(listing)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        struct stat info {};
        if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
        entries.emplace_back(name, S_ISDIR(info.st_mode));
    }
    ::closedir(listing);
    bool all = true;
    for (const auto& [name, folder] : entries) {
        if (folder) {
            detail::UniqueFd inner(::openat(fd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
            if (!inner.valid() || !empty_folder(inner.get(), depth + 1) ||
                ::unlinkat(fd, name.c_str(), AT_REMOVEDIR) != 0)
                all = false;
        } else if (::unlinkat(fd, name.c_str(), 0) != 0) {
            all = false;
        }
    }
    return all;
}

} // namespace

Result<WorkHold> hold_work_folder(const std::string& host_path) {
    detail::UniqueFd fd(::open(host_path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.valid()) return std::unexpected(system_error(kHoldFailed, errno));
    if (lock_retry(fd.get(), LOCK_EX | LOCK_NB) != 0) return std::unexpected(system_error(kHoldFailed, errno));
    return WorkHold(std::move(fd));
}

bool hold_open_file(int fd) { return lock_retry(fd, LOCK_EX | LOCK_NB) == 0; }

bool remove_abandoned(const std::string& folder, const std::string& name) {
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string::npos) return false;
    detail::UniqueFd parent(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!parent.valid()) return false;
    detail::UniqueFd fd(::openat(parent.get(), name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return false;
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0 || !(S_ISREG(info.st_mode) || S_ISDIR(info.st_mode))) return false;
    if (!before_load(info)) return false;
    // Held by a running operation: it is in use, whatever its age.
    if (lock_retry(fd.get(), LOCK_EX | LOCK_NB) != 0) return false;
    // The name must still be the object that was checked and locked.
    struct stat now {};
    if (::fstatat(parent.get(), name.c_str(), &now, AT_SYMLINK_NOFOLLOW) != 0 || now.st_dev != info.st_dev ||
        now.st_ino != info.st_ino)
        return false;
    if (S_ISREG(info.st_mode)) return ::unlinkat(parent.get(), name.c_str(), 0) == 0;
    return empty_folder(fd.get(), 0) && ::unlinkat(parent.get(), name.c_str(), AT_REMOVEDIR) == 0;
}

} // namespace korvel::platform
