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

// A program started from an open file.
class StartedProgram {
public:
    virtual ~StartedProgram() = default;
    StartedProgram() = default;
    StartedProgram(const StartedProgram&) = delete;
    StartedProgram& operator=(const StartedProgram&) = delete;

    [[nodiscard]] Result<bool> has_ended() { return has_ended_impl(); }
    // Ends it at once (SIGKILL) and collects its exit.
    Result<void> end() { return end_impl(); }

private:
    virtual Result<bool> has_ended_impl() = 0;
    virtual Result<void> end_impl() = 0;
};

// A program file opened once: what is hashed is exactly what is started, whatever happens to its name.
class ProgramFile {
public:
    virtual ~ProgramFile() = default;
    ProgramFile() = default;
    ProgramFile(const ProgramFile&) = delete;
    ProgramFile& operator=(const ProgramFile&) = delete;

    [[nodiscard]] Result<std::string> sha256_hex() { return sha256_hex_impl(); }
    [[nodiscard]] Result<std::uint64_t> length() { return length_impl(); }
    // A new process in a session of its own, working in `folder`, with the program's path as its name and then
    // `arguments`. It inherits no descriptor of this process.
    [[nodiscard]] Result<std::unique_ptr<StartedProgram>> start(std::string_view folder,
                                                                const std::vector<std::string>& arguments) {
        return start_impl(folder, arguments);
    }

private:
    virtual Result<std::string> sha256_hex_impl() = 0;
    virtual Result<std::uint64_t> length_impl() = 0;
    virtual Result<std::unique_ptr<StartedProgram>> start_impl(std::string_view folder,
                                                               const std::vector<std::string>& arguments) = 0;
};

enum class FileKind { missing, regular, folder, other };

struct FolderEntry {
    std::string name;
    bool folder = false;
    bool link = false;              // the entry itself is a link (not followed)
    std::int64_t modified_unix = 0; // last write, Unix seconds, of the entry itself
};

// A copy on its way to a name goes through that name followed by this suffix (another file system's move, a backup
// where hard links are refused), held while it is written; a killed copy leaves only that name.
inline constexpr std::string_view kCopySuffix = ".part";

class UpdateFiles {
public:
    virtual ~UpdateFiles() = default;

    // Created new (an existing name is an error), not inherited by started programs, with the permission bits
    // of `like`: the download becomes the program. Held (see work_files.hpp) while it is open.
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
    // `from` takes the name `to`, replacing a file there. Across file systems: copied, flushed, renamed into
    // place, then the source removed.
    Result<void> move_replace(std::string_view from, std::string_view to) { return move_replace_impl(from, to); }
    // A second name for the file at `from` without touching it: a hard link, or a flushed copy where links are
    // refused. False when `to` exists: the name cannot be taken between a check and the copy.
    [[nodiscard]] Result<bool> add_backup_name(std::string_view from, std::string_view to) {
        return add_backup_name_impl(from, to);
    }
    // Flushes the folder's entries (a rename into it) to the disk.
    Result<void> flush_folder(std::string_view folder) { return flush_folder_impl(folder); }
    [[nodiscard]] Result<std::unique_ptr<ProgramFile>> open_program(std::string_view path) {
        return open_program_impl(path);
    }
    // The two names are one file, or two files of the same bytes.
    [[nodiscard]] Result<bool> same_contents(std::string_view a, std::string_view b) const {
        return same_contents_impl(a, b);
    }
    // Removes the work file `name` in `folder` when a process that no longer runs left it (work_files.hpp).
    bool remove_abandoned(std::string_view folder, std::string_view name) {
        return remove_abandoned_impl(folder, name);
    }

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
    virtual Result<bool> add_backup_name_impl(std::string_view from, std::string_view to) = 0;
    virtual Result<void> flush_folder_impl(std::string_view folder) = 0;
    virtual Result<std::unique_ptr<ProgramFile>> open_program_impl(std::string_view path) = 0;
    virtual Result<bool> same_contents_impl(std::string_view a, std::string_view b) const = 0;
    virtual bool remove_abandoned_impl(std::string_view folder, std::string_view name) = 0;
};

// The real files of this desktop; drive paths are mapped through the process environment.
[[nodiscard]] std::unique_ptr<UpdateFiles> make_update_files();

} // namespace korvel::platform
