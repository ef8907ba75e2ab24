#include "portal/covers.hpp"

#include "korvel/build_settings.hpp"
#include "platform/bounded_read.hpp"
#include "portal/http_client.hpp"
#include "portal/site_data.hpp"
#include "support/hash.hpp"

#include <boost/url.hpp>

#include <array>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <set>

namespace korvel::portal {
namespace {

namespace fs = std::filesystem;
namespace urls = boost::urls;

constexpr const char* kNotAnImage = "Адрес не ведёт на изображение";
constexpr const char* kUnknownImageType = "Ответ не изображение";
constexpr std::size_t kNewsUrlLimit = 1024;
constexpr std::string_view kNewsFolder = "/images/news/";
constexpr std::array<std::string_view, 3> kThumbnailNames = {"mqdefault.jpg", "sddefault.jpg", "maxresdefault.jpg"};

std::string thumbnail_prefix() { return "https://" + std::string(settings::kVideoImagesHost) + "/vi/"; }
std::string news_prefix() { return "https://" + std::string(settings::kImagesHost) + std::string(kNewsFolder); }

bool is_thumbnail(std::string_view url) {
    const std::string prefix = thumbnail_prefix();
    if (!url.starts_with(prefix)) return false;
    const std::string_view rest = url.substr(prefix.size());
    // The slug takes places 0 to 10 and the slash place 11, so the size test must come before
    // rest[11]. The file name after it has to match in full; a trailing "?x=1" is refused.
    if (rest.size() < 12 || !is_slug(rest.substr(0, 11)) || rest[11] != '/') return false;
    const std::string_view name = rest.substr(12);
    for (const auto allowed : kThumbnailNames)
        if (name == allowed) return true;
    return false;
}

// "%2f" and "%5c" are a separator to a storage server that decodes them before it splits the path.
bool has_encoded_separator(std::string_view path) noexcept {
    for (std::size_t i = 0; i + 2 < path.size(); ++i) {
        if (path[i] != '%') continue;
        const char a = path[i + 1];
        // Setting bit 0x20 lowers the letter, so "%2F" and "%2f" are both found; the digits before
        // it have no case.
        const char b = static_cast<char>(path[i + 2] | 0x20);
        if ((a == '2' && b == 'f') || (a == '5' && b == 'c')) return true;
    }
    return false;
}

bool is_news_image(std::string_view url) {
    if (!url.starts_with(news_prefix()) || url.size() >= kNewsUrlLimit) return false;
    auto parsed = urls::parse_uri(url);
    if (!parsed) return false;
    // The prefix is tested again after normalising, because "/images/news/../x.png" starts
    // correctly but becomes "/images/x.png". The encoded path is used so that escapes are still
    // there for has_encoded_separator.
    urls::url normalised(*parsed);
    normalised.normalize();
    const std::string_view path = normalised.encoded_path();
    return path.starts_with(kNewsFolder) && !has_encoded_separator(path);
}

std::mutex& in_flight_lock() {
    static std::mutex lock;
    return lock;
}
std::set<std::string, std::less<>>& in_flight() {
    static std::set<std::string, std::less<>> urls;
    return urls;
}

// Frees the URL's place in the in-flight set on every path out, an exception included.
class DownloadSlot {
public:
    // Counting, looking up and inserting happen under one lock; otherwise two threads could both
    // see the address as free or both take the last place.
    static std::optional<DownloadSlot> claim(std::string_view url) {
        std::lock_guard lock(in_flight_lock());
        auto& set = in_flight();
        if (set.size() >= kMaxImageDownloads || set.contains(url)) return std::nullopt;
        set.emplace(url);
        return DownloadSlot(std::string(url));
    }
    // The source gives up held_, so one destructor alone erases the address.
    DownloadSlot(DownloadSlot&& other) noexcept
        : url_(std::move(other.url_)), held_(std::exchange(other.held_, false)) {}
    DownloadSlot(const DownloadSlot&) = delete;
    DownloadSlot& operator=(const DownloadSlot&) = delete;
    DownloadSlot& operator=(DownloadSlot&&) = delete;
    ~DownloadSlot() {
        if (!held_) return;
        std::lock_guard lock(in_flight_lock());
        in_flight().erase(url_);
    }

private:
    explicit DownloadSlot(std::string url) : url_(std::move(url)), held_(true) {}
    std::string url_;
    bool held_;
};

host::SchemeResponse not_found() { return host::SchemeResponse{404, {}, {}, {}}; }

} // namespace

bool valid_image(std::string_view url) { return is_thumbnail(url) || is_news_image(url); }

std::optional<std::string_view> image_type(std::string_view bytes) noexcept {
    if (bytes.starts_with("\xFF\xD8\xFF")) return "image/jpeg";
    if (bytes.starts_with("\x89PNG")) return "image/png";
    // The size test guards substr, which throws when its start lies past the end; in a noexcept
    // function that would end the process.
    if (bytes.size() >= 12 && bytes.substr(8, 4) == "WEBP") return "image/webp";
    if (bytes.size() >= 12 && bytes.substr(4, 8) == "ftypavif") return "image/avif";
    return std::nullopt;
}

namespace {

fs::path image_file(const Cache& cache, std::string_view url) {
    const fs::path root = cache.root();
    return root.empty() ? fs::path() : root / (hash::sha256_hex(url) + ".img");
}

// The cached bytes when the image file can be read within the limit; they are not tested again here.
std::optional<std::string> cached_image(const Cache& cache, std::string_view url) {
    const fs::path file = image_file(cache, url);
    if (file.empty()) return std::nullopt;
    auto bytes = platform::read_regular_file(file.string(), kImageLimit);
    if (!bytes) return std::nullopt;
    return std::move(*bytes);
}

Result<std::string> download_image(const Cache& cache, std::string_view url) {
    auto response = read_body_limited(HttpRequest{.url = std::string(url)}, kImageLimit);
    if (!response) return std::unexpected(std::move(response.error().error));
    if (!valid_image(response->final_url)) return fail(kNotAnImage, response->final_url);
    if (!image_type(response->body)) return fail(kUnknownImageType);
    const fs::path file = image_file(cache, url);
    if (!file.empty() && write_cache_file(file, response->body, cache.pid()))
        prune_cache(cache.root(), "img", kImageBudget);
    return std::move(response->body);
}

host::SchemeResponse image_answer(std::string bytes) {
    const auto type = image_type(bytes);
    if (!type) return not_found();
    return host::SchemeResponse{200,
                                std::string(*type),
                                {{"Cache-Control", "private, max-age=3600"}, {"X-Content-Type-Options", "nosniff"}},
                                std::move(bytes)};
}

} // namespace

Result<std::string> fetch_image(const Cache& cache, std::string_view url) {
    if (!valid_image(url)) return fail(kNotAnImage);
    if (auto bytes = cached_image(cache, url)) return std::move(*bytes);
    return download_image(cache, url);
}

host::SchemeResponse image_response(const Cache& cache, std::string_view query) noexcept {
    try {
        if (query.size() > kCoversQueryLimit) return not_found();
        if (!urls::parse_query(query)) return not_found();
        const urls::params_view params(query, urls::encoding_opts(true));
        for (const auto param : params) {
            if (param.key != "src" || !param.has_value) continue;
            const std::string& url = param.value;
            if (!valid_image(url)) continue;
            // A cached image is no download: it is served whatever downloads are in flight. A cached file of
            // no known type answers nothing, and is not downloaded again.
            if (auto bytes = cached_image(cache, url)) {
                auto answer = image_answer(std::move(*bytes));
                if (answer.status == 200) return answer;
                continue;
            }
            auto slot = DownloadSlot::claim(url);
            if (!slot) continue;
            // The request that held the slot before this one may have stored the image meanwhile.
            auto bytes = fetch_image(cache, url);
            slot.reset();
            if (!bytes) continue;
            auto answer = image_answer(std::move(*bytes));
            if (answer.status == 200) return answer;
        }
    } catch (...) {
    }
    return not_found();
}

} // namespace korvel::portal
