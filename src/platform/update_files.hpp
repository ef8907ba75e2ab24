#pragma once
// The files of a self-update: the download beside the running program, the checks on that folder and the
// backups. Paths are Windows-form text, mapped to host paths here.
#include "support/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

// A download file, open for reading and writing. Every check reads through this same descriptor, so what is
// checked is what was written, whatever happens to the name meanwhile.
class DownloadFile {
public:
    virtual ~DownloadFile() = default;
    DownloadFile() = default;
    DownloadFile(const DownloadFile&) = delete;
    DownloadFile& operator=(const DownloadFile&) = delete;

    // The whole piece, short writes completed.
    Result<void> write_all(std::string_view bytes) { return write_all_impl(bytes); }
    // Back to position 0 and length 0, for a new attempt.
    Result<void> restart() { return restart_impl(); }
    // Data and size on the disk.
    Result<void> flush() { return flush_impl(); }
    [[nodiscard]] Result<std::uint64_t> length() { return length_impl(); }
    // SHA-256 of the whole file from its start, lower-case hexadecimal.
    [[nodiscard]] Result<std::string> sha256_hex() { return sha256_hex_impl(); }

private:
    virtual Result<void> write_all_impl(std::string_view bytes) = 0;
    virtual Result<void> restart_impl() = 0;
    virtual Result<void> flush_impl() = 0;
    virtual Result<std::uint64_t> length_impl() = 0;
    virtual Result<std::string> sha256_hex_impl() = 0;
};

enum class FileKind { missing, regular, folder, other };

struct FolderEntry {
    std::string name;
    bool folder = false;
    bool link = false;              // the entry itself is a link (not followed)
    std::int64_t modified_unix = 0; // last write, Unix seconds, of the entry itself
};

class UpdateFiles {
public:
    virtual ~UpdateFiles() = default;

    // Created new (an existing name is an error), not inherited by started programs, with the permission bits
    // of `like`: the download becomes the program.
    [[nodiscard]] Result<std::unique_ptr<DownloadFile>> create_download(std::string_view path, std::string_view like) {
        return create_download_impl(path, like);
    }
    // Bytes this user may still write on the volume of `folder`.
    [[nodiscard]] Result<std::uint64_t> free_space(std::string_view folder) const { return free_space_impl(folder); }
    // What the path names, links followed.
    [[nodiscard]] Result<FileKind> kind(std::string_view path) const { return kind_impl(path); }
    // Last write of the file, links followed, Unix seconds.
    [[nodiscard]] Result<std::int64_t> modified_unix(std::string_view path) const { return modified_unix_impl(path); }
    [[nodiscard]] Result<std::vector<FolderEntry>> list(std::string_view folder) const { return list_impl(folder); }
    // A file (never a folder).
    Result<void> remove(std::string_view path) { return remove_impl(path); }
    Result<void> create_folders(std::string_view path) { return create_folders_impl(path); }
    // `from` takes the name `to`, replacing a file there.
    Result<void> move_replace(std::string_view from, std::string_view to) { return move_replace_impl(from, to); }

private:
    virtual Result<std::unique_ptr<DownloadFile>> create_download_impl(std::string_view path,
                                                                       std::string_view like) = 0;
    virtual Result<std::uint64_t> free_space_impl(std::string_view folder) const = 0;
    virtual Result<FileKind> kind_impl(std::string_view path) const = 0;
    virtual Result<std::int64_t> modified_unix_impl(std::string_view path) const = 0;
    virtual Result<std::vector<FolderEntry>> list_impl(std::string_view folder) const = 0;
    virtual Result<void> remove_impl(std::string_view path) = 0;
    virtual Result<void> create_folders_impl(std::string_view path) = 0;
    virtual Result<void> move_replace_impl(std::string_view from, std::string_view to) = 0;
};

// The real files of this desktop; drive paths are mapped through the process environment.
[[nodiscard]] std::unique_ptr<UpdateFiles> make_update_files();

} // namespace korvel::platform
