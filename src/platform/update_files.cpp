#include "platform/update_files.hpp"

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"
#include "platform/win_path.hpp"
#include "platform/work_files.hpp"
#include "support/crash_capture.hpp"
#include "support/hash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <thread>
#include <vector>

// The started program receives this process's environment unchanged.
extern char** environ;

namespace korvel::platform {
namespace {

constexpr const char* kCreateFailed = "Не удалось создать файл обновления";
constexpr const char* kWriteFailed = "Не удалось записать файл обновления";
constexpr const char* kRestartFailed = "Не удалось очистить файл обновления";
constexpr const char* kFlushFailed = "Не удалось сохранить файл обновления на диск";
constexpr const char* kReadFailed = "Не удалось прочитать файл обновления";
constexpr const char* kFreeSpaceFailed = "Не удалось узнать свободное место";
constexpr const char* kStatFailed = "Не удалось прочитать сведения о файле";
constexpr const char* kListFailed = "Не удалось прочитать папку";
constexpr const char* kRemoveFailed = "Не удалось удалить файл";
constexpr const char* kFoldersFailed = "Не удалось создать папку";
constexpr const char* kMoveFailed = "Не удалось переместить файл";
constexpr const char* kBackupFailed = "Не удалось сохранить резервную копию";
constexpr const char* kFolderFlushFailed = "Не удалось сохранить папку на диск";
constexpr const char* kOpenProgramFailed = "Не удалось открыть файл программы";
constexpr const char* kStartFailed = "Не удалось запустить программу";
constexpr const char* kProcessQueryFailed = "Не удалось узнать состояние процесса";
constexpr const char* kEndFailed = "Не удалось завершить процесс";
// The unit every transfer here uses; one buffer of it for the read-back.
constexpr std::size_t kBuffer = 64 * 1024;

// Reads errno at the moment of the call, so nothing that may change it can run between the failed
// system call and this. Where cleanup has to come first, the code saves errno and calls
// system_error itself.
std::unexpected<Error> errno_failure(const char* message) { return std::unexpected(system_error(message, errno)); }

// Reads with pread from its own offset and leaves the descriptor's position alone, so a download
// can be hashed and then written further at the right place. A file of 150000 bytes comes as
// 65536, 65536 and 18928 bytes, then 0 ends the loop. An empty file gives the hash of no data.
Result<std::string> hash_descriptor(int fd) {
    hash::Sha256 hasher;
    std::vector<char> buffer(kBuffer);
    off_t offset = 0;
    for (;;) {
        const ssize_t got = ::pread(fd, buffer.data(), buffer.size(), offset);
        if (got < 0) {
            if (errno == EINTR) continue;
            return errno_failure(kReadFailed);
        }
        if (got == 0) break;
        hasher.update(std::string_view(buffer.data(), static_cast<std::size_t>(got)));
        offset += got;
    }
    return hasher.finish_hex();
}

class PosixDownloadFile final : public DownloadFile {
public:
    explicit PosixDownloadFile(detail::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    detail::UniqueFd fd_;

    // write may take fewer bytes than offered, so the loop drops the accepted part and offers the
    // rest. After an error the bytes already accepted stay in the file; restart clears them. Empty
    // input succeeds without a system call.
    Result<void> write_all_impl(std::string_view bytes) override {
        while (!bytes.empty()) {
            const ssize_t written = ::write(fd_.get(), bytes.data(), bytes.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return errno_failure(kWriteFailed);
            }
            bytes.remove_prefix(static_cast<std::size_t>(written));
        }
        return {};
    }
    Result<void> restart_impl() override {
        // Truncating doesn't move the write position. Without the seek, the next write would land
        // at the old offset and leave a gap of zeros before it.
        if (::lseek(fd_.get(), 0, SEEK_SET) < 0) return errno_failure(kRestartFailed);
        if (::ftruncate(fd_.get(), 0) != 0) return errno_failure(kRestartFailed);
        return {};
    }
    Result<void> flush_impl() override {
        if (::fsync(fd_.get()) != 0) return errno_failure(kFlushFailed);
        return {};
    }
    Result<std::uint64_t> length_impl() override {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0) return errno_failure(kReadFailed);
        return static_cast<std::uint64_t>(info.st_size);
    }
    Result<std::string> sha256_hex_impl() override { return hash_descriptor(fd_.get()); }
};

class PosixStartedProgram final : public StartedProgram {
public:
    explicit PosixStartedProgram(pid_t pid) : pid_(pid) {}
    ~PosixStartedProgram() override {
        if (collected_) return;
        // It keeps running (a successful restart) and its exit is still collected; the reaper holds only the pid.
        std::thread([pid = pid_] {
            const crash::CrashStack stack("korvel-reaper");
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
        }).detach();
    }

private:
    pid_t pid_;
    bool collected_ = false;

    Result<bool> has_ended_impl() override {
        if (collected_) return true;
        int status = 0;
        // WNOHANG makes this a poll: 0 means the child is still running, its pid means it has
        // ended and this call has collected it.
        const pid_t got = ::waitpid(pid_, &status, WNOHANG);
        if (got < 0) return errno_failure(kProcessQueryFailed);
        if (got == 0) return false;
        collected_ = true;
        return true;
    }
    Result<void> end_impl() override {
        if (collected_) return {};
        // A child that has ended but isn't collected yet still has its pid, so the wait below is
        // needed in either case. SIGKILL can't be caught, which keeps that blocking wait short in
        // normal conditions.
        if (::kill(pid_, SIGKILL) != 0 && errno != ESRCH) return errno_failure(kEndFailed);
        int status = 0;
        while (::waitpid(pid_, &status, 0) < 0) {
            if (errno != EINTR) return errno_failure(kEndFailed);
        }
        collected_ = true;
        return {};
    }
};

// Keeps the descriptor open between the hash check and the start, so the file that was hashed is
// the one executed even if another file is renamed over its path in between. The path serves just
// as argv[0].
class PosixProgramFile final : public ProgramFile {
public:
    PosixProgramFile(detail::UniqueFd fd, std::string host_path)
        : fd_(std::move(fd)), host_path_(std::move(host_path)) {}

private:
    detail::UniqueFd fd_;
    std::string host_path_;

    Result<std::string> sha256_hex_impl() override { return hash_descriptor(fd_.get()); }
    Result<std::uint64_t> length_impl() override {
        struct stat info {};
        if (::fstat(fd_.get(), &info) != 0) return errno_failure(kReadFailed);
        return static_cast<std::uint64_t>(info.st_size);
    }

    Result<std::unique_ptr<StartedProgram>> start_impl(std::string_view folder,
                                                       const std::vector<std::string>& arguments) override {
        auto folder_host = to_host_path(folder);
        if (!folder_host) return std::unexpected(folder_host.error());
        std::vector<char*> argv;
        argv.push_back(host_path_.data());
        // argv needs writable strings. They are all copied before their addresses are taken, and
        // before the fork, because allocating memory in the child of a threaded process could
        // deadlock.
        std::vector<std::string> copies(arguments);
        for (auto& argument : copies) argv.push_back(argument.data());
        argv.push_back(nullptr);
        // The child reports a failed exec through this pipe; a successful exec closes it empty.
        int report[2];
        // O_CLOEXEC is what makes a successful exec visible: it closes the child's write end, and
        // the parent reads end of file.
        if (::pipe2(report, O_CLOEXEC) != 0) return errno_failure(kStartFailed);
        detail::UniqueFd read_end(report[0]);
        detail::UniqueFd write_end(report[1]);
        const pid_t pid = ::fork();
        if (pid < 0) return errno_failure(kStartFailed);
        if (pid == 0) {
            // Only async-signal-safe calls from here on.
            int error = 0;
            // The new session detaches the program from this process's terminal. close_range marks
            // descriptors from 3 up to close on exec, so the program inherits just the standard
            // streams while the report pipe still works if exec fails. The first failing call ends
            // the chain, so errno belongs to it.
            if (::setsid() < 0 || ::chdir(folder_host->c_str()) != 0 ||
                ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC) != 0) {
                error = errno;
            } else {
                ::execveat(fd_.get(), "", argv.data(), environ, AT_EMPTY_PATH);
                error = errno;
            }
            (void)!::write(write_end.get(), &error, sizeof error);
            ::_exit(127);
        }
        // Assignment swaps, so the temporary takes the parent's write end and closes it here. If
        // it stayed open, the read below would never see end of file after a successful exec.
        write_end = detail::UniqueFd();
        int child_error = 0;
        ssize_t got = 0;
        do {
            got = ::read(read_end.get(), &child_error, sizeof child_error);
        } while (got < 0 && errno == EINTR);
        // A whole int means the child failed before or at exec. It is collected here because no
        // PosixStartedProgram will exist to do it.
        if (got == static_cast<ssize_t>(sizeof child_error)) {
            int status = 0;
            while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
            }
            return std::unexpected(system_error(kStartFailed, child_error));
        }
        return std::make_unique<PosixStartedProgram>(pid);
    }
};

// Copies `from` to `to` through the work name `to` + kCopySuffix, held while it is written and flushed, then renamed
// into place: over a file at `to`, or (without `replace`) only when `to` is free, answering false when it is not.
Result<bool> copy_into_place(const std::string& from, const std::string& to, bool replace, const char* message) {
    struct stat existing {};
    if (!replace && ::lstat(to.c_str(), &existing) == 0) return false;
    const std::string part = to + std::string(kCopySuffix);
    const auto slash = part.rfind('/');
    // What a killed copy left goes first; one that another process is still writing makes this copy fail below.
    if (slash != std::string::npos) (void)remove_abandoned(part.substr(0, slash), part.substr(slash + 1));
    detail::UniqueFd in(::open(from.c_str(), O_RDONLY | O_CLOEXEC));
    if (!in.valid()) return errno_failure(message);
    struct stat info {};
    if (::fstat(in.get(), &info) != 0) return errno_failure(message);
    detail::UniqueFd out(
        ::open(part.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, info.st_mode & 0777));
    if (!out.valid()) return errno_failure(message);
    const auto failed = [&](int saved) {
        ::unlink(part.c_str());
        return std::unexpected(system_error(message, saved));
    };
    if (!hold_open_file(out.get())) return failed(EWOULDBLOCK);
    std::vector<char> buffer(kBuffer);
    for (;;) {
        const ssize_t got = ::read(in.get(), buffer.data(), buffer.size());
        if (got < 0) {
            if (errno == EINTR) continue;
            return failed(errno);
        }
        if (got == 0) break;
        std::string_view rest(buffer.data(), static_cast<std::size_t>(got));
        while (!rest.empty()) {
            const ssize_t written = ::write(out.get(), rest.data(), rest.size());
            if (written < 0) {
                if (errno == EINTR) continue;
                return failed(errno);
            }
            rest.remove_prefix(static_cast<std::size_t>(written));
        }
    }
    if (::fchmod(out.get(), info.st_mode & 0777) != 0 || ::fsync(out.get()) != 0) return failed(errno);
    if (replace) {
        if (::rename(part.c_str(), to.c_str()) != 0) return failed(errno);
        return true;
    }
    if (::renameat2(AT_FDCWD, part.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return true;
    if (errno == EEXIST) {
        ::unlink(part.c_str());
        return false;
    }
    // A file system that cannot refuse to replace: the name was free a moment ago, and is checked once more.
    if (errno != EINVAL || ::lstat(to.c_str(), &existing) == 0 || ::rename(part.c_str(), to.c_str()) != 0) {
        const int saved = errno == 0 ? EEXIST : errno;
        ::unlink(part.c_str());
        if (::lstat(to.c_str(), &existing) == 0) return false;
        return std::unexpected(system_error(message, saved));
    }
    return true;
}

class PosixUpdateFiles final : public UpdateFiles {
    Result<std::unique_ptr<DownloadFile>> create_download_impl(std::string_view path, std::string_view like) override {
        auto host = to_host_path(path);
        if (!host) return std::unexpected(host.error());
        auto like_host = to_host_path(like);
        if (!like_host) return std::unexpected(like_host.error());
        struct stat info {};
        if (::stat(like_host->c_str(), &info) != 0) return errno_failure(kCreateFailed);
        const mode_t mode = info.st_mode & 07777 & ~static_cast<mode_t>(S_ISUID | S_ISGID);
        detail::UniqueFd fd(::open(host->c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, mode));
        if (!fd.valid()) return errno_failure(kCreateFailed);
        // Held while the install runs, so a later start never takes a live download for a killed one's.
        if (!hold_open_file(fd.get())) {
            ::unlink(host->c_str());
            return std::unexpected(system_error(kCreateFailed, EWOULDBLOCK));
        }
        // The umask may have taken bits away; the program must keep the running file's permissions.
        if (::fchmod(fd.get(), mode) != 0) {
            const int saved = errno;
            ::unlink(host->c_str());
            return std::unexpected(system_error(kCreateFailed, saved));
        }
        return std::make_unique<PosixDownloadFile>(std::move(fd));
    }

    Result<std::uint64_t> free_space_impl(std::string_view folder) const override {
        auto host = to_host_path(folder);
        if (!host) return std::unexpected(host.error());
        struct statvfs info {};
        if (::statvfs(host->c_str(), &info) != 0) return errno_failure(kFreeSpaceFailed);
        // f_bavail leaves out blocks reserved for root and counts in units of f_frsize: 1000
        // blocks of 4096 give 4096000 bytes. Both are widened first so the product is computed in
        // 64 bits.
        return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    }

    Result<FileKind> kind_impl(std::string_view path) const override {
        auto host = to_host_path(path);
        if (!host) return std::unexpected(host.error());
        struct stat info {};
        // Follows links, so a link to a folder counts as a folder and a link with no target as
        // missing.
        if (::stat(host->c_str(), &info) != 0) {
            if (errno == ENOENT) return FileKind::missing;
            return errno_failure(kStatFailed);
        }
        if (S_ISREG(info.st_mode)) return FileKind::regular;
        if (S_ISDIR(info.st_mode)) return FileKind::folder;
        return FileKind::other;
    }

    Result<std::int64_t> modified_unix_impl(std::string_view path) const override {
        auto host = to_host_path(path);
        if (!host) return std::unexpected(host.error());
        struct stat info {};
        if (::stat(host->c_str(), &info) != 0) return errno_failure(kStatFailed);
        return static_cast<std::int64_t>(info.st_mtim.tv_sec);
    }

    Result<std::vector<FolderEntry>> list_impl(std::string_view folder) const override {
        auto host = to_host_path(folder);
        if (!host) return std::unexpected(host.error());
        detail::UniqueFd dir_fd(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!dir_fd.valid()) return errno_failure(kListFailed);
        DIR* dir = ::fdopendir(dir_fd.get());
        if (!dir) return errno_failure(kListFailed);
        // After fdopendir succeeds the stream owns the descriptor and closedir closes it; keeping
        // it in dir_fd would close it twice. The release comes after the check because on failure
        // dir_fd must still close it.
        const int fd = dir_fd.release();
        std::vector<FolderEntry> entries;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat info {};
            // Looks at the link itself, so links are reported as links and not as their targets.
            // An entry that can't be examined, such as one deleted since it was read, is left out
            // without failing the list.
            if (::fstatat(fd, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) != 0) continue;
            entries.push_back(FolderEntry{std::string(name), S_ISDIR(info.st_mode), S_ISLNK(info.st_mode),
                                          static_cast<std::int64_t>(info.st_mtim.tv_sec)});
        }
        ::closedir(dir);
        return entries;
    }

    Result<void> remove_impl(std::string_view path) override {
        auto host = to_host_path(path);
        if (!host) return std::unexpected(host.error());
        if (::unlink(host->c_str()) != 0) return errno_failure(kRemoveFailed);
        return {};
    }

    Result<void> create_folders_impl(std::string_view path) override {
        auto host = to_host_path(path);
        if (!host) return std::unexpected(host.error());
        std::string partial;
        std::string_view rest = *host;
        while (!rest.empty()) {
            // The search starts at 1 to step over the leading slash. For "/a/b" the first pass
            // gives partial "/a" and rest "/b", the second gives "/a/b" and an empty rest.
            // Starting at 0 would find the same slash again and never advance.
            const auto slash = rest.find('/', 1);
            partial += rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
            if (partial.empty() || partial == "/") continue;
            // Folders that already exist keep their permissions; new ones are open to this user
            // alone.
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno_failure(kFoldersFailed);
        }
        struct stat info {};
        // EEXIST above is also what a plain file at that path gives, so the final path is checked
        // to be a folder. A link to a folder passes.
        if (::stat(host->c_str(), &info) != 0) return errno_failure(kFoldersFailed);
        if (!S_ISDIR(info.st_mode)) return std::unexpected(system_error(kFoldersFailed, ENOTDIR));
        return {};
    }

    Result<void> move_replace_impl(std::string_view from, std::string_view to) override {
        auto from_host = to_host_path(from);
        if (!from_host) return std::unexpected(from_host.error());
        auto to_host = to_host_path(to);
        if (!to_host) return std::unexpected(to_host.error());
        if (::rename(from_host->c_str(), to_host->c_str()) == 0) return {};
        if (errno != EXDEV) return errno_failure(kMoveFailed);
        // Another file system: a flushed copy beside the target, renamed into place, then the source goes.
        auto copied = copy_into_place(*from_host, *to_host, true, kMoveFailed);
        if (!copied) return std::unexpected(copied.error());
        if (::unlink(from_host->c_str()) != 0) return errno_failure(kMoveFailed);
        return {};
    }

    Result<bool> add_backup_name_impl(std::string_view from, std::string_view to) override {
        auto from_host = to_host_path(from);
        if (!from_host) return std::unexpected(from_host.error());
        auto to_host = to_host_path(to);
        if (!to_host) return std::unexpected(to_host.error());
        if (::link(from_host->c_str(), to_host->c_str()) == 0) return true;
        if (errno == EEXIST) return false;
        // File systems without hard links (or where this user may not make them) get a flushed copy.
        if (errno != EPERM && errno != EXDEV && errno != EMLINK && errno != ENOTSUP && errno != EOPNOTSUPP)
            return errno_failure(kBackupFailed);
        return copy_into_place(*from_host, *to_host, false, kBackupFailed);
    }

    Result<void> flush_folder_impl(std::string_view folder) override {
        auto host = to_host_path(folder);
        if (!host) return std::unexpected(host.error());
        // fsync on a folder's descriptor saves its entries, meaning names added, renamed or
        // removed, not the contents of the files in it.
        detail::UniqueFd fd(::open(host->c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        if (!fd.valid() || ::fsync(fd.get()) != 0) return errno_failure(kFolderFlushFailed);
        return {};
    }

    Result<bool> same_contents_impl(std::string_view a, std::string_view b) const override {
        auto a_host = to_host_path(a);
        if (!a_host) return std::unexpected(a_host.error());
        auto b_host = to_host_path(b);
        if (!b_host) return std::unexpected(b_host.error());
        detail::UniqueFd first(::open(a_host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        detail::UniqueFd second(::open(b_host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
        if (!first.valid() || !second.valid()) return errno_failure(kReadFailed);
        struct stat one {};
        struct stat two {};
        if (::fstat(first.get(), &one) != 0 || ::fstat(second.get(), &two) != 0) return errno_failure(kReadFailed);
        if (one.st_dev == two.st_dev && one.st_ino == two.st_ino) return true;
        if (!S_ISREG(one.st_mode) || !S_ISREG(two.st_mode) || one.st_size != two.st_size) return false;
        std::vector<char> left(kBuffer);
        std::vector<char> right(kBuffer);
        for (off_t at = 0; at < one.st_size;) {
            const ssize_t got = ::pread(first.get(), left.data(), left.size(), at);
            if (got <= 0) return got == 0 ? Result<bool>(false) : errno_failure(kReadFailed);
            std::size_t filled = 0;
            while (filled < static_cast<std::size_t>(got)) {
                const ssize_t more = ::pread(second.get(), right.data() + filled,
                                             static_cast<std::size_t>(got) - filled, at + static_cast<off_t>(filled));
                if (more <= 0) return more == 0 ? Result<bool>(false) : errno_failure(kReadFailed);
                filled += static_cast<std::size_t>(more);
            }
            if (std::memcmp(left.data(), right.data(), filled) != 0) return false;
            at += got;
        }
        return true;
    }

    bool remove_abandoned_impl(std::string_view folder, std::string_view name) override {
        auto host = to_host_path(folder);
        return host && platform::remove_abandoned(*host, std::string(name));
    }

    Result<std::unique_ptr<ProgramFile>> open_program_impl(std::string_view path) override {
        auto host = to_host_path(path);
        if (!host) return std::unexpected(host.error());
        detail::UniqueFd fd(::open(host->c_str(), O_RDONLY | O_CLOEXEC));
        if (!fd.valid()) return errno_failure(kOpenProgramFailed);
        return std::make_unique<PosixProgramFile>(std::move(fd), *host);
    }
};

} // namespace

std::unique_ptr<UpdateFiles> make_update_files() { return std::make_unique<PosixUpdateFiles>(); }

} // namespace korvel::platform
