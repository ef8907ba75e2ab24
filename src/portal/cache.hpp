#pragma once
// The cache folder under the data root: saved articles, the last good copies of the developer blog and the project
// news, and (later) cover images. File names are digests or fixed names, so no remote text ever becomes a path.
// Files are replaced whole (temporary file, then rename) under one process-wide lock, and validated on every read:
// a damaged file is never partly used.
#include "app/state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::portal {

inline constexpr std::size_t kMaxArticleLines = 300;
// An article of 300 lines fits many times over; anything larger is not a record we wrote.
inline constexpr std::uint64_t kArticleRecordLimit = 262'144;
// The whole developer blog is far below this.
inline constexpr std::uint64_t kFeedCopyLimit = 8'388'608;
// Saved articles together; the oldest go first beyond it.
inline constexpr std::uint64_t kArticleBudget = 4'194'304;

// Where the cache lives. `data_dir` answers the data root as a host path, or an empty path when it does not map:
// then nothing is written and readers give nothing.
class Cache {
public:
    Cache(std::function<std::filesystem::path()> data_dir, bool preview, std::uint32_t pid)
        : data_dir_(std::move(data_dir)), preview_(preview), pid_(pid) {}

    // "Cache" in the data root, "PreviewCache" in a self-check run; empty when the data root does not map.
    [[nodiscard]] std::filesystem::path root() const;
    [[nodiscard]] std::uint32_t pid() const noexcept { return pid_; }

private:
    std::function<std::filesystem::path()> data_dir_;
    bool preview_;
    std::uint32_t pid_;
};

// Held across one cache write, count or clear.
[[nodiscard]] std::mutex& cache_lock();

// A stem of exactly 64 hexadecimal digits (either case) and the extension ("article", "img").
[[nodiscard]] bool is_cache_file_name(const std::filesystem::path& path, std::string_view extension);

// "article" + digits with the site's news path and a slug, or "p-" + 24 hexadecimal digits with the blog page,
// "#" and that id.
[[nodiscard]] bool is_valid_link(std::string_view id, std::string_view address);

// Creates the folder, leaves an identical file untouched, else writes "<stem>.<pid>.tmp" beside the target and
// renames it over; the temporary file is removed when that fails.
[[nodiscard]] Result<void> write_cache_file(const std::filesystem::path& target, std::string_view bytes,
                                            std::uint32_t pid);

// Deletes the oldest cache files of one extension beyond the budget (newest kept first); reports nothing.
void prune_cache(const std::filesystem::path& folder, std::string_view extension, std::uint64_t budget);

inline constexpr const char* kCacheFolderIsLink = "Папка кэша — ссылка, очистка отменена";
inline constexpr const char* kClearCacheFailed = "Не удалось очистить кэш";
inline constexpr const char* kCountCacheFailed = "Не удалось посчитать размер кэша";

// The bytes of the cache files ("patches.json", "project.json", images and articles; never links, folders or
// other files); with `clear`, deletes them and answers 0. A cache folder that is a link is refused.
[[nodiscard]] Result<std::uint64_t> cache_size(const Cache& cache, bool clear);

struct SavedArticle {
    std::vector<std::string> lines;
    std::optional<std::string> video; // an 11-character video id

    friend bool operator==(const SavedArticle&, const SavedArticle&) = default;
};

// The digest of the address with ".article" in the cache folder; empty when there is no cache folder.
[[nodiscard]] std::filesystem::path article_path(const Cache& cache, std::string_view address);
void save_article(const Cache& cache, std::string_view address, const std::vector<std::string>& lines,
                  const std::optional<std::string>& video);
[[nodiscard]] std::optional<SavedArticle> load_article(const Cache& cache, std::string_view address);

// `kind` is "patches" or "project".
void save_feed(const Cache& cache, std::string_view kind, const json::object& result, app::State& state);
// {kind: items, "cached": the copy's time}; restores the copy's links into the link map.
[[nodiscard]] std::optional<json::object> load_feed(const Cache& cache, std::string_view kind, app::State& state);

} // namespace korvel::portal
