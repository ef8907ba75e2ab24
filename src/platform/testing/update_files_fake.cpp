/*
 * Puts a scriptable layer over the real update files. The factory and the downloads it creates
 * share one Script, so a failure set after a download was opened still reaches it. A scripted call
 * checks the Script under its mutex, then releases the lock before going to the real object, so
 * slow disk work doesn't block other threads.
 */
#include "platform/testing/update_files_fake.hpp"

namespace korvel::platform::testing {
namespace {

// Holds its own share of the script, so it stays usable after the ScriptedUpdateFiles that made it
// is gone.
class ScriptedDownloadFile final : public DownloadFile {
public:
    ScriptedDownloadFile(std::unique_ptr<DownloadFile> real, std::shared_ptr<ScriptedUpdateFiles::Script> script)
        : real_(std::move(real)), script_(std::move(script)) {}

private:
    std::unique_ptr<DownloadFile> real_;
    std::shared_ptr<ScriptedUpdateFiles::Script> script_;

    Result<void> write_all_impl(std::string_view bytes) override {
        {
            std::lock_guard lock(script_->mutex);
            // Failed calls count too. With fail_write(2), the first call writes, the second
            // returns the error with no bytes written, and the third writes again.
            const int n = ++script_->writes;
            if (auto it = script_->write_failures.find(n); it != script_->write_failures.end())
                return std::unexpected(it->second);
        }
        return real_->write_all(bytes);
    }
    Result<void> restart_impl() override { return real_->restart(); }
    Result<void> flush_impl() override {
        {
            std::lock_guard lock(script_->mutex);
            // Unlike a write failure this one isn't tied to a count: it repeats on each flush
            // until reset.
            if (script_->flush_error) return std::unexpected(*script_->flush_error);
        }
        return real_->flush();
    }
    Result<std::uint64_t> length_impl() override { return real_->length(); }
    Result<std::string> sha256_hex_impl() override { return real_->sha256_hex(); }
};

} // namespace

ScriptedUpdateFiles::ScriptedUpdateFiles() : real_(make_update_files()), script_(std::make_shared<Script>()) {}

void ScriptedUpdateFiles::fail_write(int n, Error error) {
    std::lock_guard lock(script_->mutex);
    // The number counts from construction or the last reset, not from now: after three writes, 4
    // hits the next one. A repeated number replaces the earlier error.
    script_->write_failures.insert_or_assign(n, std::move(error));
}
void ScriptedUpdateFiles::fail_flush(Error error) {
    std::lock_guard lock(script_->mutex);
    script_->flush_error = std::move(error);
}
void ScriptedUpdateFiles::fail_create(Error error) {
    std::lock_guard lock(script_->mutex);
    script_->create_error = std::move(error);
}
void ScriptedUpdateFiles::fail_free_space(Error error) {
    std::lock_guard lock(script_->mutex);
    script_->free_space_error = std::move(error);
}
void ScriptedUpdateFiles::set_free_space(std::uint64_t bytes) {
    std::lock_guard lock(script_->mutex);
    script_->free_space = bytes;
}

void ScriptedUpdateFiles::reset() {
    std::lock_guard lock(script_->mutex);
    script_->write_failures.clear();
    script_->writes = 0;
    script_->flush_error.reset();
    script_->create_error.reset();
    script_->free_space_error.reset();
    script_->free_space.reset();
}

Result<std::unique_ptr<DownloadFile>> ScriptedUpdateFiles::create_download_impl(std::string_view path,
                                                                                std::string_view like) {
    {
        std::lock_guard lock(script_->mutex);
        // Returned before the real call, so no file appears on disk.
        if (script_->create_error) return std::unexpected(*script_->create_error);
    }
    auto file = real_->create_download(path, like);
    if (!file) return std::unexpected(file.error());
    return std::make_unique<ScriptedDownloadFile>(std::move(*file), script_);
}

Result<std::uint64_t> ScriptedUpdateFiles::free_space_impl(std::string_view folder) const {
    {
        std::lock_guard lock(script_->mutex);
        // The error wins when an amount is set as well.
        if (script_->free_space_error) return std::unexpected(*script_->free_space_error);
        if (script_->free_space) return *script_->free_space;
    }
    return real_->free_space(folder);
}

} // namespace korvel::platform::testing
