/*
 * Keeps articles and feed copies on disk and gives them back only after checking them in full.
 * Saving builds a JSON record, refuses it above a size limit and passes it to write_cache_file,
 * which replaces the target by a rename under the process-wide lock. Loading applies the same size
 * limits, then checks the structure, and answers nothing if a check fails. A feed copy also
 * carries the links of its items, so load_feed can refill the shared link map that article lookups
 * depend on. Articles are pruned by age after a save, while cache_size counts or clears the
 * folder.
 */
#include "portal/cache.hpp"

#include "app/links.hpp"
#include "app/list_ordering.hpp"
#include "platform/bounded_read.hpp"
#include "portal/body_limit.hpp"
#include "portal/site_data.hpp"
#include "support/hash.hpp"
#include "support/time.hpp"

#include <cerrno>
#include <cstdio>
#include <system_error>
#include <utility>

namespace korvel::portal {
namespace {

namespace fs = std::filesystem;

constexpr const char* kCacheWriteFailed = "Не удалось сохранить файл кэша";
// A SHA-256 digest has 32 bytes, written as two hexadecimal digits each.
constexpr std::size_t kDigestLength = 64;
// Must stay equal to the length used in article_text.cpp, or ids found there would be dropped when
// a saved article is read.
constexpr std::size_t kVideoIdLength = 11;

bool is_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) noexcept { return c >= '0' && c <= '9'; }

std::string_view view(const boost::json::string& s) noexcept { return {s.data(), s.size()}; }

const boost::json::string* text_member(const json::object& object, std::string_view key) noexcept {
    const json::value* v = json::find(object, key);
    return v ? v->if_string() : nullptr;
}

bool is_video_id(std::string_view text) noexcept { return text.size() == kVideoIdLength && is_slug(text); }

// Only regular files are read: a pipe or device put at a cache path fails at once instead of blocking.
std::optional<std::string> read_limited(const fs::path& path, std::uint64_t limit) {
    auto bytes = platform::read_regular_file(path.string(), limit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

// The size is compared first, so a file of another length is never read. A missing or unreadable
// file counts as different and gets written.
bool same_content(const fs::path& target, std::string_view bytes) {
    std::error_code ec;
    const auto size = fs::file_size(target, ec);
    if (ec || size != bytes.size()) return false;
    const auto existing = read_limited(target, bytes.size());
    return existing && *existing == bytes;
}

Result<void> write_whole(const fs::path& path, std::string_view bytes) {
    OwnedFile file(std::fopen(path.c_str(), "wb"));
    if (!file) return fail(kCacheWriteFailed, std::error_code(errno, std::generic_category()).message());
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file.get()) != bytes.size())
        return fail(kCacheWriteFailed, std::error_code(errno, std::generic_category()).message());
    // Closed by hand because buffered bytes may reach the disk only now, and the deleter would
    // lose that error. release() comes first so that the file is not closed twice.
    if (std::fclose(file.release()) != 0)
        return fail(kCacheWriteFailed, std::error_code(errno, std::generic_category()).message());
    return {};
}

// All or nothing: one element that is not a string refuses the whole array. An empty array gives
// an empty list, not a refusal.
std::optional<std::vector<std::string>> texts(const json::value& value) {
    const json::array* array = value.if_array();
    if (!array) return std::nullopt;
    std::vector<std::string> out;
    out.reserve(array->size());
    for (const auto& element : *array) {
        const boost::json::string* s = element.if_string();
        if (!s) return std::nullopt;
        out.emplace_back(view(*s));
    }
    return out;
}

std::optional<SavedArticle> read_saved_article(const json::value& value) {
    if (const json::object* object = value.if_object()) {
        const json::value* lines = json::find(*object, "lines");
        auto read_lines = lines ? texts(*lines) : std::nullopt;
        if (read_lines) {
            SavedArticle out{std::move(*read_lines), std::nullopt};
            // A missing or null video is normal. A value of another type refuses the record, while
            // a string that is not a video id is dropped and the lines are kept.
            if (const json::value* video = json::find(*object, "video"); video && !video->is_null()) {
                const boost::json::string* id = video->if_string();
                if (!id) return std::nullopt;
                if (is_video_id(view(*id))) out.video = std::string(view(*id));
            }
            return out;
        }
    }
    // A bare array of strings is accepted too, as an article without a video.
    if (auto bare = texts(value)) return SavedArticle{std::move(*bare), std::nullopt};
    return std::nullopt;
}

bool is_feed_item(const json::value& value, std::string_view kind, const json::object& links) {
    const json::object* item = value.if_object();
    if (!item) return false;
    const boost::json::string* id = text_member(*item, "id");
    if (!id) return false;
    const json::value* address = json::find(links, view(*id));
    // The item's link must be in the same copy and fit its id. One item that fails makes load_feed
    // refuse the whole copy.
    if (!address || !address->is_string() || !is_valid_link(view(*id), view(address->get_string()))) return false;
    if (!text_member(*item, "title") || !text_member(*item, "date")) return false;
    const json::value* lines = json::find(*item, "lines");
    // The two kinds differ here: a "patches" item must carry its lines, and an item of the other
    // kind must not have the member at all.
    if (kind == "patches") return lines && texts(*lines);
    return lines == nullptr;
}

bool counted(const fs::path& path) {
    const std::string name = path.filename().string();
    return name == "patches.json" || name == "project.json" || is_cache_file_name(path, "img") ||
           is_cache_file_name(path, "article");
}

} // namespace

fs::path Cache::root() const {
    // Calling an empty std::function would throw, so it is treated like a data root that does not
    // map.
    fs::path base = data_dir_ ? data_dir_() : fs::path();
    if (base.empty()) return {};
    return base / (preview_ ? "PreviewCache" : "Cache");
}

std::mutex& cache_lock() {
    // The mutex is not recursive: code that already holds it must not call write_cache_file or
    // cache_size.
    static std::mutex lock;
    return lock;
}

bool is_cache_file_name(const fs::path& path, std::string_view extension) {
    const std::string name = path.filename().string();
    // Checking the full length first makes the index reads below valid: 64 + 1 + 7 = 72 for
    // "article", 68 for "img".
    if (name.size() != kDigestLength + 1 + extension.size()) return false;
    if (name[kDigestLength] != '.' || std::string_view(name).substr(kDigestLength + 1) != extension) return false;
    for (std::size_t i = 0; i < kDigestLength; ++i)
        if (!is_hex(name[i])) return false;
    return true;
}

bool is_valid_link(std::string_view id, std::string_view address) {
    constexpr std::string_view kArticle = "article";
    if (id.starts_with(kArticle)) {
        const std::string_view number = id.substr(kArticle.size());
        if (number.empty()) return false;
        for (const char c : number)
            if (!is_digit(c)) return false;
        // The slash belongs to the prefix, so an address that merely begins with the same letters
        // as the news path is refused.
        const std::string news = site_news_url() + "/";
        if (!address.starts_with(news)) return false;
        const std::string_view slug = address.substr(news.size());
        return !slug.empty() && is_slug(slug);
    }
    // 26 is the two characters of "p-" plus 24 hexadecimal digits.
    if (id.size() == 26 && id.starts_with("p-")) {
        for (const char c : id.substr(2))
            if (!is_hex(c)) return false;
        return address == app::dev_blog_url() + "#" + std::string(id);
    }
    return false;
}

Result<void> write_cache_file(const fs::path& target, std::string_view bytes, std::uint32_t pid) {
    std::lock_guard lock(cache_lock());
    std::error_code ec;
    fs::create_directories(target.parent_path(), ec);
    if (ec) return fail(kCacheWriteFailed, ec.message());
    // Skipping an identical write also leaves the modification time alone, which prune_cache sorts
    // by and load_feed reports.
    if (same_content(target, bytes)) return {};

    // The temporary file sits beside the target so that the rename stays within one file system.
    // The process id keeps two processes apart, since the lock covers only one. For stem "patches"
    // and process 7 the name is "patches.7.tmp", which is never counted as a cache file.
    const fs::path temporary = target.parent_path() / (target.stem().string() + "." + std::to_string(pid) + ".tmp");
    auto written = write_whole(temporary, bytes);
    if (written) {
        fs::rename(temporary, target, ec);
        if (ec) written = fail(kCacheWriteFailed, ec.message());
    }
    // `written` already holds the error to report, so a failed removal is ignored.
    if (!written) fs::remove(temporary, ec);
    return written;
}

void prune_cache(const fs::path& folder, std::string_view extension, std::uint64_t budget) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    // A folder that is missing or cannot be opened leaves nothing to prune.
    if (ec) return;
    std::vector<app::CacheEntry> files;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) break;
        // The entry's own status: a link to a file is not a cache file, and is never followed.
        const fs::file_status status = it->symlink_status(ec);
        if (ec || !fs::is_regular_file(status) || !is_cache_file_name(it->path(), extension)) continue;
        const auto time = fs::last_write_time(it->path(), ec);
        // A file whose time or size cannot be read is left out of the list, so it is neither
        // counted nor deleted.
        if (ec) continue;
        const auto size = fs::file_size(it->path(), ec);
        if (ec) continue;
        const auto unix_time = datetime::from_file_time(time);
        // Seconds and nanoseconds are joined into one number, so files written within the same
        // second still sort correctly.
        files.push_back(app::CacheEntry{.path = it->path().string(),
                                        .last_write = unix_time.seconds * 1'000'000'000 + unix_time.nanoseconds,
                                        .size = size});
    }
    app::sort_cache_entries_newest_first(files);
    std::uint64_t sum = 0;
    bool over = false;
    for (const auto& file : files) {
        sum += file.size;
        // Once over, always over: with a budget of 10 and sizes 4, 5, 3, 1 from newest to oldest,
        // the sums are 4, 9, 12, 13. The file of 3 crosses the budget and goes, and so does the
        // older file of 1.
        if (sum > budget) over = true;
        if (over) fs::remove(file.path, ec);
    }
}

fs::path article_path(const Cache& cache, std::string_view address) {
    const fs::path root = cache.root();
    if (root.empty()) return {};
    // Saving and loading must use exactly the same address text; even an added slash gives another
    // digest and so another file.
    return root / (hash::sha256_hex(address) + ".article");
}

void save_article(const Cache& cache, std::string_view address, const std::vector<std::string>& lines,
                  const std::optional<std::string>& video) {
    // Mirrors the check in load_article, so a record that would be refused on reading is not
    // written: 300 lines pass, 301 do not, and no lines pass only with a video.
    if ((lines.empty() && !video) || lines.size() > kMaxArticleLines) return;
    const fs::path path = article_path(cache, address);
    if (path.empty()) return;
    json::array saved_lines(lines.begin(), lines.end());
    json::object record;
    record.emplace("lines", std::move(saved_lines));
    record.emplace("video", video ? json::value(*video) : json::value(nullptr));
    const std::string bytes = json::stringify(record);
    if (bytes.empty() || bytes.size() > kArticleRecordLimit) return;
    // Pruning follows only a successful write. At the largest record size of 262144 bytes, the
    // budget of 4194304 holds 16 articles.
    if (write_cache_file(path, bytes, cache.pid())) prune_cache(path.parent_path(), "article", kArticleBudget);
}

std::optional<SavedArticle> load_article(const Cache& cache, std::string_view address) {
    const fs::path path = article_path(cache, address);
    if (path.empty()) return std::nullopt;
    const auto bytes = read_limited(path, kArticleRecordLimit);
    if (!bytes) return std::nullopt;
    auto value = json::parse(*bytes);
    if (!value) return std::nullopt;
    auto article = read_saved_article(*value);
    if (!article) return std::nullopt;
    // The structure was checked before; this settles whether there is anything to show. No lines
    // are fine with a video, but an empty record counts as no saved copy.
    const bool usable = (!article->lines.empty() && article->lines.size() <= kMaxArticleLines) ||
                        (article->lines.empty() && article->video);
    if (!usable) return std::nullopt;
    return article;
}

void save_feed(const Cache& cache, std::string_view kind, const json::object& result, app::State& state) {
    const json::value* items = json::find(result, kind);
    // An empty or missing list returns early, so it cannot replace the last good copy.
    if (!items || !items->is_array() || items->get_array().empty()) return;
    const fs::path root = cache.root();
    if (root.empty()) return;

    json::object pairs;
    state.links.with([&](const auto& links) {
        for (const auto& item : items->get_array()) {
            const json::object* object = item.if_object();
            const boost::json::string* id = object ? text_member(*object, "id") : nullptr;
            if (!id) continue;
            const auto found = links.find(std::string(view(*id)));
            // Only links of items in this feed are stored, not the whole map. A repeated id simply
            // assigns its pair again.
            if (found != links.end()) pairs.insert_or_assign(view(*id), found->second);
        }
    });
    // The file is an array of exactly two objects, the feed result and then the id-to-address
    // pairs; load_feed relies on this order.
    json::array copy;
    copy.emplace_back(result);
    copy.emplace_back(std::move(pairs));
    const std::string bytes = json::stringify(copy);
    if (bytes.empty() || bytes.size() > kFeedCopyLimit) return;
    (void)write_cache_file(root / (std::string(kind) + ".json"), bytes, cache.pid());
}

std::optional<json::object> load_feed(const Cache& cache, std::string_view kind, app::State& state) {
    const fs::path root = cache.root();
    if (root.empty()) return std::nullopt;
    const fs::path path = root / (std::string(kind) + ".json");
    std::error_code ec;
    // Taken before the content is read, and later reported as "cached".
    const auto modified = fs::last_write_time(path, ec);
    if (ec) return std::nullopt;
    const auto bytes = read_limited(path, kFeedCopyLimit);
    if (!bytes) return std::nullopt;
    auto parsed = json::parse(*bytes);
    if (!parsed || !parsed->is_array() || parsed->get_array().size() != 2) return std::nullopt;
    json::array& copy = parsed->get_array();
    if (!copy[0].is_object() || !copy[1].is_object()) return std::nullopt;
    const json::object& links = copy[1].get_object();
    // Every address must be a string, because the code below calls get_string() on them without
    // asking again.
    for (const auto& pair : links)
        if (!pair.value().is_string()) return std::nullopt;

    json::value* items_value = copy[0].get_object().if_contains(kind);
    json::array* items = items_value ? items_value->if_array() : nullptr;
    if (!items || items->empty()) return std::nullopt;
    // All items are checked before anything is changed, so a refused copy leaves the shared link
    // map as it was.
    for (const auto& item : *items)
        if (!is_feed_item(item, kind, links)) return std::nullopt;

    auto cached = datetime::format_rfc3339_utc(datetime::from_file_time(modified));
    if (!cached) return std::nullopt;

    if (kind == "project") {
        // Only the first four items get a "video" from their saved articles, null when there is
        // none. The at() calls cannot miss, because is_feed_item has found both the id and its
        // link.
        for (std::size_t i = 0; i < items->size() && i < 4; ++i) {
            json::object& item = (*items)[i].get_object();
            const std::string_view address = view(links.at(view(item.at("id").get_string())).get_string());
            const auto saved = load_article(cache, address);
            item.insert_or_assign("video", saved && saved->video ? json::value(*saved->video) : json::value(nullptr));
        }
    }
    state.links.with([&](auto& map) {
        for (const auto& pair : links) {
            const std::string_view id = pair.key();
            const std::string_view address = view(pair.value().get_string());
            // Pairs that belong to no item have not been checked yet, so each one is tested here
            // and skipped if it does not fit. A valid pair replaces an address already in the map.
            if (is_valid_link(id, address)) map.insert_or_assign(std::string(id), std::string(address));
        }
    });

    json::object out;
    // Moves the items out of the parsed copy, so `items` must not be used after this.
    out.emplace(kind, std::move(*items));
    out.emplace("cached", std::move(*cached));
    return out;
}

Result<std::uint64_t> cache_size(const Cache& cache, bool clear) {
    const char* failure = clear ? kClearCacheFailed : kCountCacheFailed;
    std::lock_guard lock(cache_lock());
    const fs::path root = cache.root();
    if (root.empty()) return 0;
    std::error_code ec;
    // Looks at the folder entry itself; a status that followed links would hide that the root is
    // one, and clearing would then delete files elsewhere.
    const fs::file_status status = fs::symlink_status(root, ec);
    // A folder that does not exist yet is no error: it counts as 0 bytes, also when clearing.
    if (ec && ec != std::errc::no_such_file_or_directory) return fail(failure, ec.message());
    if (!fs::exists(status)) return 0;
    if (fs::is_symlink(status)) return fail(kCacheFolderIsLink);
    fs::directory_iterator it(root, ec);
    if (ec) return fail(failure, ec.message());
    std::uint64_t total = 0;
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        if (ec) return fail(failure, ec.message());
        const fs::file_status entry = it->symlink_status(ec);
        if (ec) return fail(failure, ec.message());
        if (!fs::is_regular_file(entry) || !counted(it->path())) continue;
        if (clear) {
            // remove() answers false without an error when the file is already gone, so only a
            // real error stops the clearing. Files deleted before that stay deleted.
            if (!fs::remove(it->path(), ec) && ec) return fail(failure, ec.message());
            continue;
        }
        const auto size = fs::file_size(it->path(), ec);
        if (ec) return fail(failure, ec.message());
        total += size;
    }
    // A failed increment turns the iterator into the end one, so the loop stops without reaching
    // its own check. Without this test a partial count would be returned as complete.
    if (ec) return fail(failure, ec.message());
    return clear ? 0 : total;
}

} // namespace korvel::portal
