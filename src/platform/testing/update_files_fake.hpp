#pragma once
// The update files over real files (tests keep them in a temporary folder), with scripted failures of the
// calls a real disk rarely fails on demand: writes, flushes and the free-space question.
#include "platform/update_files.hpp"

#include <atomic>
#include <map>
#include <mutex>

namespace korvel::platform::testing {

class ScriptedUpdateFiles final : public UpdateFiles {
public:
    ScriptedUpdateFiles();

    // The Nth write_all (from 1, across all downloads) fails with the error.
    void fail_write(int n, Error error);
    void fail_flush(Error error);
    void fail_create(Error error);
    // The Nth move_replace (from 1) fails with the error.
    void fail_move(int n, Error error);
    void fail_free_space(Error error);
    // Free space answered in place of the disk's.
    void set_free_space(std::uint64_t bytes);
    // Every scripted failure and answer removed; the write count starts again.
    void reset();

    struct Script {
        std::mutex mutex;
        std::map<int, Error> write_failures;
        int writes = 0;
        std::optional<Error> flush_error;
        std::optional<Error> create_error;
        std::map<int, Error> move_failures;
        int moves = 0;
        std::optional<Error> free_space_error;
        std::optional<std::uint64_t> free_space;
    };

private:
    std::unique_ptr<UpdateFiles> real_;
    std::shared_ptr<Script> script_;

    Result<std::unique_ptr<DownloadFile>> create_download_impl(std::string_view path, std::string_view like) override;
    Result<std::uint64_t> free_space_impl(std::string_view folder) const override;
    Result<FileKind> kind_impl(std::string_view path) const override { return real_->kind(path); }
    Result<std::int64_t> modified_unix_impl(std::string_view path) const override { return real_->modified_unix(path); }
    Result<std::vector<FolderEntry>> list_impl(std::string_view folder) const override { return real_->list(folder); }
    Result<void> remove_impl(std::string_view path) override { return real_->remove(path); }
    Result<void> create_folders_impl(std::string_view path) override { return real_->create_folders(path); }
    Result<void> move_replace_impl(std::string_view from, std::string_view to) override;
    Result<bool> add_backup_name_impl(std::string_view from, std::string_view to) override {
        return real_->add_backup_name(from, to);
    }
    Result<void> flush_folder_impl(std::string_view folder) override { return real_->flush_folder(folder); }
    Result<std::unique_ptr<ProgramFile>> open_program_impl(std::string_view path) override {
        return real_->open_program(path);
    }
    Result<bool> same_contents_impl(std::string_view a, std::string_view b) const override {
        return real_->same_contents(a, b);
    }
    bool remove_abandoned_impl(std::string_view folder, std::string_view name) override {
        return real_->remove_abandoned(folder, name);
    }
};

} // namespace korvel::platform::testing
