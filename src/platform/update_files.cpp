#include "platform/update_files.hpp"

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"
#include "platform/win_path.hpp"
#include "support/hash.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/statvfs.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <vector>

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
// The unit every transfer here uses; one buffer of it for the read-back.
constexpr std::size_t kBuffer = 64 * 1024;

std::unexpected<Error> errno_failure(const char* message) { return std::unexpected(system_error(message, errno)); }

class PosixDownloadFile final : public DownloadFile {
public:
    explicit PosixDownloadFile(detail::UniqueFd fd) : fd_(std::move(fd)) {}

private:
    detail::UniqueFd fd_;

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
    Result<std::string> sha256_hex_impl() override {
        hash::Sha256 hasher;
        std::vector<char> buffer(kBuffer);
        off_t offset = 0;
        for (;;) {
            const ssize_t got = ::pread(fd_.get(), buffer.data(), buffer.size(), offset);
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
};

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
        return static_cast<std::uint64_t>(info.f_bavail) * static_cast<std::uint64_t>(info.f_frsize);
    }

    Result<FileKind> kind_impl(std::string_view path) const override {
        auto host = to_host_path(path);
        if (!host) return std::unexpected(host.error());
        struct stat info {};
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
        const int fd = dir_fd.release();
        std::vector<FolderEntry> entries;
        while (const dirent* entry = ::readdir(dir)) {
            const std::string_view name = entry->d_name;
            if (name == "." || name == "..") continue;
            struct stat info {};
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
            const auto slash = rest.find('/', 1);
            partial += rest.substr(0, slash);
            rest = slash == std::string_view::npos ? std::string_view{} : rest.substr(slash);
            if (partial.empty() || partial == "/") continue;
            if (::mkdir(partial.c_str(), 0700) != 0 && errno != EEXIST) return errno_failure(kFoldersFailed);
        }
        struct stat info {};
        if (::stat(host->c_str(), &info) != 0) return errno_failure(kFoldersFailed);
        if (!S_ISDIR(info.st_mode)) return std::unexpected(system_error(kFoldersFailed, ENOTDIR));
        return {};
    }

    Result<void> move_replace_impl(std::string_view from, std::string_view to) override {
        auto from_host = to_host_path(from);
        if (!from_host) return std::unexpected(from_host.error());
        auto to_host = to_host_path(to);
        if (!to_host) return std::unexpected(to_host.error());
        if (::rename(from_host->c_str(), to_host->c_str()) != 0) return errno_failure(kMoveFailed);
        return {};
    }
};

} // namespace

std::unique_ptr<UpdateFiles> make_update_files() { return std::make_unique<PosixUpdateFiles>(); }

} // namespace korvel::platform
