#include "platform/autostart_entry.hpp"
#include "platform/registry_document.hpp"
#include "platform/services.hpp"
#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::platform {
namespace {

constexpr const char* kReadFailed = "Не удалось прочитать реестр";
constexpr const char* kWriteFailed = "Не удалось записать реестр";
constexpr const char* kDamagedHive = "Файл реестра повреждён. Исправьте или удалите его";

// A hive is a small document; anything larger is not one of ours.
constexpr off_t kMaxHiveBytes = 16 * 1024 * 1024;

using Fd = detail::UniqueFd;

// Repeats a blocking flock that a signal interrupted, so EINTR never reaches callers as a failure.
int flock_retry(int fd, int op) {
    int rc;
    do rc = ::flock(fd, op);
    while (rc != 0 && errno == EINTR);
    return rc;
}

// Creates each missing level in turn, private to the user. For "/a/b" the loop calls mkdir on "/a"
// at pos 2 and on "/a/b" at pos 4; starting at 1 skips the root slash. Levels that already exist
// are accepted with the mode they have.
Result<void> make_folder(const std::string& dir) {
    for (std::size_t pos = 1; pos <= dir.size(); ++pos) {
        if (pos == dir.size() || dir[pos] == '/') {
            const std::string part = dir.substr(0, pos);
            if (::mkdir(part.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(system_error(kWriteFailed, errno));
        }
    }
    return {};
}

// The autostart command held in the document, or none when the value is missing, unreadable,
// binary or not text. Trailing NULs are cut, so values that differ only in their terminators
// compare equal in modify and cause no autostart update.
std::optional<std::string> run_command(const detail::HiveDocument& doc) {
    auto v = doc.read_value(kRunKeyPath, kAutostartValueName);
    if (!v || !*v) return std::nullopt;
    auto json = detail::value_to_json(**v);
    if (!json || (**v).type == ValueType::binary) return std::nullopt;
    const auto& data = (*json)["data"];
    if (!data.is_string()) return std::nullopt;
    std::string text(data.get_string());
    while (!text.empty() && text.back() == '\0') text.pop_back();
    return text;
}

class FileRegistry final : public Registry {
public:
    FileRegistry(std::string dir, std::string autostart_dir, DriveMap drives)
        : dir_(std::move(dir)), autostart_dir_(std::move(autostart_dir)), drives_(std::move(drives)) {}

private:
    std::string dir_;
    std::string autostart_dir_;
    DriveMap drives_;

    // The document, its lock and its temporary file all sit in the same folder, which keeps the
    // final rename within one file system.
    [[nodiscard]] std::string file_of(Hive hive, std::string_view ext) const {
        return dir_ + "/" + std::string(hive_file_stem(hive)) + std::string(ext);
    }

    // Reads and validates the document under whatever lock the caller holds. A missing file is an empty hive.
    [[nodiscard]] Result<detail::HiveDocument> load(Hive hive) const {
        const std::string path = file_of(hive, ".json");
        Fd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (!fd.valid()) {
            if (errno == ENOENT) return detail::HiveDocument();
            return std::unexpected(system_error(kReadFailed, errno));
        }
        struct stat st {};
        if (::fstat(fd.get(), &st) != 0) return std::unexpected(system_error(kReadFailed, errno));
        // The size is checked before the buffer is allocated, so an oversized file costs no
        // memory. Exactly 16 MiB still passes.
        if (!S_ISREG(st.st_mode) || st.st_size > kMaxHiveBytes) return fail(kDamagedHive, path);
        std::string text(static_cast<std::size_t>(st.st_size), '\0');
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::read(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) return std::unexpected(system_error(kReadFailed, errno));
            // The file ended before the size fstat gave; the resize below drops the unread tail of
            // zeros.
            if (n == 0) break;
            done += static_cast<std::size_t>(n);
        }
        text.resize(done);
        auto doc = detail::HiveDocument::parse(text);
        if (!doc) {
            Error e = wrap(doc.error(), kDamagedHive);
            // The path goes first among the causes, since the message asks the user to repair or
            // delete that file.
            e.causes.insert(e.causes.begin(), path);
            return std::unexpected(std::move(e));
        }
        return doc;
    }

    // Readers share the hive's lock file; a folder or lock that cannot be made means there is nothing to read
    // yet, or a read-only store, which is read without a lock.
    template <class F> auto read(Hive hive, F&& f) const -> decltype(f(std::declval<detail::HiveDocument&>())) {
        Fd lock(::open(file_of(hive, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        // A shared flock needs no write access, so an existing lock file in a read-only store can
        // still be used.
        if (!lock.valid()) lock = Fd(::open(file_of(hive, ".lock").c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW));
        if (lock.valid() && flock_retry(lock.get(), LOCK_SH) != 0)
            return std::unexpected(system_error(kReadFailed, errno));
        auto doc = load(hive);
        if (!doc) return std::unexpected(doc.error());
        return f(*doc);
    }

    // Writers hold the exclusive lock across read, change and replace. `f` answers the operation's result and
    // whether it changed the document.
    template <class T, class F> Result<T> modify(Hive hive, F&& f) {
        if (auto made = make_folder(dir_); !made) return std::unexpected(made.error());
        // The lock is a file of its own because rename replaces the document: a lock on the
        // document would stay with the old inode, and the next writer would lock a different one.
        Fd lock(::open(file_of(hive, ".lock").c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!lock.valid()) return std::unexpected(system_error(kWriteFailed, errno));
        if (flock_retry(lock.get(), LOCK_EX) != 0) return std::unexpected(system_error(kWriteFailed, errno));
        auto doc = load(hive);
        if (!doc) return std::unexpected(doc.error());
        // Taken before f edits the document, both to detect a changed command and to restore the
        // old entry if the rename fails.
        const auto run_before = hive == Hive::current_user ? run_command(*doc) : std::nullopt;
        bool changed = false;
        Result<T> result = f(*doc, changed);
        // A failed or ineffective edit lives only in the loaded copy, so returning here leaves the
        // disk untouched.
        if (!result || !changed) return result;

        const std::string path = file_of(hive, ".json");
        const std::string tmp = file_of(hive, ".json.tmp");
        // The new text is fully on disk before the autostart entry is touched, so a full disk
        // fails the call with both still as they were. The fixed temporary name cannot collide, as
        // only the holder of the exclusive lock writes it.
        if (auto written = write_file(tmp, doc->serialize()); !written) return std::unexpected(written.error());
        const auto run_after = hive == Hive::current_user ? run_command(*doc) : std::nullopt;
        const bool run_changed = run_before != run_after;
        if (run_changed) {
            if (auto synced = detail::sync_autostart_entry(autostart_dir_, run_after, drives_); !synced) {
                ::unlink(tmp.c_str());
                return std::unexpected(synced.error());
            }
        }
        if (::rename(tmp.c_str(), path.c_str()) != 0) {
            // Saved first, because the cleanup calls below may overwrite errno.
            const int err = errno;
            ::unlink(tmp.c_str());
            // Puts the previous entry back to match the document that stayed in place. The result
            // is ignored, as the rename error is the one reported.
            if (run_changed) (void)detail::sync_autostart_entry(autostart_dir_, run_before, drives_);
            return std::unexpected(system_error(kWriteFailed, err));
        }
        Fd dir(::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
        // Syncing the folder makes the rename itself survive a power loss. A failure is not
        // reported, since the new document is already in place.
        if (dir.valid()) ::fsync(dir.get());
        return result;
    }

    // Writes the whole text and syncs it, removing the partial file on a write or sync error. The
    // sync must come before the caller's rename, or a crash could leave the new name pointing at
    // incomplete data.
    static Result<void> write_file(const std::string& path, const std::string& text) {
        Fd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600));
        if (!fd.valid()) return std::unexpected(system_error(kWriteFailed, errno));
        std::size_t done = 0;
        while (done < text.size()) {
            const ssize_t n = ::write(fd.get(), text.data() + done, text.size() - done);
            if (n < 0 && errno == EINTR) continue;
            if (n < 0) {
                const int err = errno;
                ::unlink(path.c_str());
                return std::unexpected(system_error(kWriteFailed, err));
            }
            done += static_cast<std::size_t>(n);
        }
        if (::fsync(fd.get()) != 0) {
            const int err = errno;
            ::unlink(path.c_str());
            return std::unexpected(system_error(kWriteFailed, err));
        }
        return {};
    }

    Result<void> create_key_impl(Hive hive, std::string_view path) override {
        if (auto names = detail::split_key_path(path); !names) return std::unexpected(names.error());
        return modify<void>(hive, [&](detail::HiveDocument& doc, bool& changed) -> Result<void> {
            auto exists = doc.key_exists(path);
            if (!exists) return std::unexpected(exists.error());
            changed = !*exists;
            return doc.create_key(path);
        });
    }
    Result<bool> key_exists_impl(Hive hive, std::string_view path) const override {
        return read(hive, [&](detail::HiveDocument& doc) { return doc.key_exists(path); });
    }
    Result<std::optional<RegistryValue>> read_value_impl(Hive hive, std::string_view path,
                                                         std::string_view name) const override {
        return read(hive, [&](detail::HiveDocument& doc) { return doc.read_value(path, name); });
    }
    Result<void> write_value_impl(Hive hive, std::string_view path, std::string_view name,
                                  const RegistryValue& value) override {
        return modify<void>(hive, [&](detail::HiveDocument& doc, bool& changed) -> Result<void> {
            auto done = doc.write_value(path, name, value);
            changed = done.has_value();
            return done;
        });
    }
    Result<bool> delete_value_impl(Hive hive, std::string_view path, std::string_view name) override {
        return modify<bool>(hive, [&](detail::HiveDocument& doc, bool& changed) -> Result<bool> {
            auto done = doc.delete_value(path, name);
            changed = done.has_value() && *done;
            return done;
        });
    }
    Result<std::vector<std::optional<RegistryValue>>>
    update_values_impl(Hive hive, std::string_view path, std::span<const ValueChange> changes) override {
        if (auto names = detail::split_key_path(path); !names) return std::unexpected(names.error());
        using Previous = std::vector<std::optional<RegistryValue>>;
        return modify<Previous>(hive, [&](detail::HiveDocument& doc, bool& changed) -> Result<Previous> {
            auto previous = doc.update_values(path, changes);
            changed = previous.has_value();
            return previous;
        });
    }
    Result<std::vector<std::string>> list_values_impl(Hive hive, std::string_view path) const override {
        return read(hive, [&](detail::HiveDocument& doc) { return doc.list_values(path); });
    }
    Result<std::vector<std::string>> list_subkeys_impl(Hive hive, std::string_view path) const override {
        return read(hive, [&](detail::HiveDocument& doc) { return doc.list_subkeys(path); });
    }
};

} // namespace

std::unique_ptr<Registry> make_file_registry(std::string registry_dir, std::string autostart_dir, DriveMap drives) {
    return std::make_unique<FileRegistry>(std::move(registry_dir), std::move(autostart_dir), std::move(drives));
}

std::unique_ptr<Registry> make_file_registry(const Environment& env) {
    std::string dir;
    // A relative or empty override is ignored, so the store never depends on the working
    // directory.
    if (auto v = env.get_raw("KORVEL_REGISTRY_DIR"); v && !v->empty() && v->front() == '/')
        dir = *v;
    else
        dir = xdg_config_home(env) + "/korvel-registry";
    // The override moves only the hives; autostart entries still go to the user's configuration
    // folder.
    return make_file_registry(std::move(dir), xdg_config_home(env) + "/autostart", env.drive_map());
}

} // namespace korvel::platform
