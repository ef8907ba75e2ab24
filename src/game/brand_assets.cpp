/*
 * Reads a few logo and font files out of an installed client's archive, derives recoloured logo
 * variants from them and serves the results by path. Loading checks the archive's header, parses
 * its JSON index and copies each accepted entry into a map. The map is built once, by a background
 * worker or by the first lookup, and a reload can replace it at any time. `mutex_` guards the map
 * and its phase, while the loader itself runs outside the lock and lookups wait until the phase is
 * built.
 */
#include "game/brand_assets.hpp"

#include "platform/unique_fd.hpp"
#include "support/crash_capture.hpp"
#include "support/json.hpp"
#include "support/utf8.hpp"

#include <array>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <system_error>
#include <unistd.h>

namespace korvel::game {
namespace {

// Each path is used twice: split at its slashes to walk the archive index, and whole as the key in
// the resulting map.
constexpr std::array<std::string_view, 4> kExtracted = {"logo.svg", "fonts/Gotham-Medium.woff2",
                                                        "fonts/Gotham-Bold.woff2", "fonts/Gotham-Black.woff2"};

std::string system_text(int error) { return std::error_code(error, std::generic_category()).message(); }

// Exactly `size` bytes at `offset`; an input error or a short read is the system's text.
Result<std::string> read_at(int fd, std::uint64_t offset, std::uint64_t size) {
    // The full size is allocated before anything is read, so callers bound `size` first.
    std::string out(static_cast<std::size_t>(size), '\0');
    std::uint64_t done = 0;
    while (done < size) {
        const ssize_t n =
            ::pread(fd, out.data() + done, static_cast<std::size_t>(size - done), static_cast<off_t>(offset + done));
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) return fail(system_text(errno));
        // A zero return means the file ended before `size` bytes arrived, which is reported as EIO
        // instead of returning a truncated string.
        if (n == 0) return fail(system_text(EIO));
        done += static_cast<std::uint64_t>(n);
    }
    return out;
}

// Assembles the value byte by byte, so the result does not depend on the host's byte order.
// Unsigned input keeps bytes from 0x80 up from being sign-extended.
std::uint32_t le32(const unsigned char* p) {
    return static_cast<std::uint32_t>(p[0]) | static_cast<std::uint32_t>(p[1]) << 8 |
           static_cast<std::uint32_t>(p[2]) << 16 | static_cast<std::uint32_t>(p[3]) << 24;
}

// Names sit one level down, inside a node's "files" object. Null in gives null out, so a walk can
// chain calls and test once at the end.
const json::value* child(const json::value* node, std::string_view name) {
    if (node == nullptr || !node->is_object()) return nullptr;
    const auto* files = node->get_object().if_contains("files");
    if (files == nullptr || !files->is_object()) return nullptr;
    return files->get_object().if_contains(name);
}

// The entry's place in the data area, when it is a file this reader accepts.
std::optional<std::pair<std::uint64_t, std::uint64_t>> entry_place(const json::value* entry, std::uint64_t area) {
    if (entry == nullptr || !entry->is_object()) return std::nullopt;
    const auto* offset_field = entry->get_object().if_contains("offset");
    const auto* size_field = entry->get_object().if_contains("size");
    if (offset_field == nullptr || !offset_field->is_string() || size_field == nullptr) return std::nullopt;
    const auto& text = offset_field->get_string();
    std::uint64_t offset = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), offset, 10);
    // The whole text must be a decimal number: "12x" stops early and is refused, as are an empty
    // string and a value beyond 64 bits.
    if (text.empty() || error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    std::uint64_t size = 0;
    if (size_field->is_uint64())
        size = size_field->get_uint64();
    else if (size_field->is_int64() && size_field->get_int64() > 0)
        size = static_cast<std::uint64_t>(size_field->get_int64());
    else
        return std::nullopt;
    // Testing `offset > area` first keeps `area - offset` from wrapping. With an area of 100 and
    // an offset of 90, a size of 10 fits and 11 is refused.
    if (size < 1 || size > kMaxAssetBytes || offset > area || size > area - offset) return std::nullopt;
    return std::pair{offset, size};
}

// `from` must not be empty, since the position would then never advance. Inserted text is not
// scanned again.
std::string replace_all(std::string_view text, std::string_view from, std::string_view to) {
    std::string out;
    std::size_t at = 0;
    while (true) {
        const auto found = text.find(from, at);
        out.append(text.substr(at, found == std::string_view::npos ? std::string_view::npos : found - at));
        if (found == std::string_view::npos) return out;
        out.append(to);
        at = found + from.size();
    }
}

} // namespace

// In `fill="url(#a)"` the body starts at 11 and the closing quote is at 13, so the attribute
// becomes `fill="none"`. With `fill="url(#)"` the quote is at 12, too close, and the text stays as
// it was.
std::string unfill_gradients(std::string_view svg) {
    static constexpr std::string_view kStart = "fill=\"url(#";
    std::string out;
    std::size_t at = 0;
    while (true) {
        const auto found = svg.find(kStart, at);
        if (found == std::string_view::npos) break;
        const auto body = found + kStart.size();
        const auto quote = svg.find('"', body);
        // `fill="url\(#[^"]+\)"`: one or more characters, the last a ")", up to the next quote.
        if (quote != std::string_view::npos && quote >= body + 2 && svg[quote - 1] == ')') {
            out.append(svg.substr(at, found - at));
            out.append("fill=\"none\"");
            at = quote + 1;
        } else {
            // Copying the prefix and resuming just after it guarantees progress on a non-match.
            out.append(svg.substr(at, body - at));
            at = body;
        }
    }
    out.append(svg.substr(at));
    return out;
}

Result<BrandMap> load_client_theme(const platform::DriveMap& drives, std::string_view official_launcher) {
    const auto folder = platform::parent(official_launcher);
    if (!folder) return fail(std::string(kNoClient));
    auto host = drives.to_host(platform::join(*folder, kArchiveTail));
    if (!host) return std::unexpected(host.error());

    // Non-blocking, so a pipe at the archive's path fails at once rather than waiting for a writer.
    platform::detail::UniqueFd fd(::open(host->c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (!fd.valid()) return fail(system_text(errno));
    struct stat info {};
    if (::fstat(fd.get(), &info) != 0) return fail(system_text(errno));
    if (!S_ISREG(info.st_mode)) return fail(system_text(EINVAL));
    const auto size = static_cast<std::uint64_t>(info.st_size);

    unsigned char header[16] = {};
    if (size < sizeof header) return fail(std::string(kBadArchiveHeader));
    auto head = read_at(fd.get(), 0, sizeof header);
    if (!head) return std::unexpected(head.error());
    std::memcpy(header, head->data(), sizeof header);
    // 64-bit arithmetic: H + 8 overflows 32 bits.
    const std::uint64_t first = le32(header);
    const std::uint64_t base = static_cast<std::uint64_t>(le32(header + 4)) + 8;
    const std::uint64_t length = le32(header + 12);
    // These bounds carry the later arithmetic. If the second word is 100, `base` is 108 and the
    // index may take at most 92 bytes after the 16-byte header; `base <= size` keeps `size - base`
    // from wrapping.
    if (first != 4 || length > kMaxIndexBytes || base < 16 + length || base > size)
        return fail(std::string(kBadArchiveHeader));

    auto index_text = read_at(fd.get(), 16, length);
    if (!index_text) return std::unexpected(index_text.error());
    auto index = json::parse(*index_text);
    if (!index) return std::unexpected(index.error());

    // `root` and the nodes reached from it point into `index`, which must stay alive and unchanged
    // through the extraction loop.
    const json::value* root = &*index;
    for (const auto name : {".vite", "renderer", "main_window"}) root = child(root, name);
    if (root == nullptr || !root->is_object()) return fail(std::string(kNoTheme));

    const std::uint64_t area = size - base;
    BrandMap out;
    for (const auto path : kExtracted) {
        const json::value* node = root;
        std::string_view rest = path;
        // "fonts/Gotham-Bold.woff2" first looks up "fonts", then "Gotham-Bold.woff2" inside it; a
        // missing step leaves `node` null and ends the walk.
        while (node != nullptr && !rest.empty()) {
            const auto slash = rest.find('/');
            node = child(node, rest.substr(0, slash));
            rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash + 1);
        }
        const auto place = entry_place(node, area);
        // An absent or unacceptable entry is skipped, so the map may be partial, whereas a failed
        // read below abandons the whole load.
        if (!place) continue;
        auto bytes = read_at(fd.get(), base + place->first, place->second);
        if (!bytes) return std::unexpected(bytes.error());
        out.emplace(std::string(path), std::move(*bytes));
    }

    if (auto logo = out.find("logo.svg"); logo != out.end() && utf8::is_valid(logo->second)) {
        const std::string original = logo->second;
        auto letters = unfill_gradients(original);
        // The light variant must be made before `letters` is moved into the map on the next line.
        out.emplace("letters-light.svg", replace_all(letters, "#ECEDF0", "#20232B"));
        out.emplace("letters.svg", std::move(letters));
        out.emplace("logo-light.svg", replace_all(original, "#ECEDF0", "#20232B"));
        out.emplace("star.svg", replace_all(original, "#ECEDF0", "none"));
    }
    return out;
}

// The worker uses `this`, so destruction blocks until a running load has finished.
BrandAssets::~BrandAssets() {
    if (worker_.joinable()) worker_.join();
}

// Has an effect only while nothing has been built or begun. The worker can store its result only
// after this call releases the mutex.
void BrandAssets::start() {
    std::lock_guard lock(mutex_);
    if (phase_ != Phase::none) return;
    phase_ = Phase::building;
    worker_ = std::thread([this] {
        const crash::CrashStack stack("korvel-brand");
        build_first();
    });
}

// Expects the phase to be building already. A failed load is stored as an empty map and still
// counts as built, so lookups find nothing instead of waiting or retrying.
void BrandAssets::build_first() {
    auto built = loader_();
    std::lock_guard lock(mutex_);
    // A reload that finished first holds the newer map.
    if (phase_ == Phase::built) return;
    map_ = built ? std::move(*built) : BrandMap{};
    phase_ = Phase::built;
    built_.notify_all();
}

std::optional<std::string> BrandAssets::lookup(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::unique_lock lock(mutex_);
    if (phase_ == Phase::none) {
        // No worker was started: this lookup builds, and concurrent ones wait for it.
        phase_ = Phase::building;
        // `build_first` takes the mutex itself, so it must be released here. The phase set above
        // already turns other lookups into waiters.
        lock.unlock();
        build_first();
        lock.lock();
    }
    // The predicate also covers a build that finished before this wait began.
    built_.wait(lock, [this] { return phase_ == Phase::built; });
    const auto found = map_.find(path);
    if (found == map_.end()) return std::nullopt;
    // Returns a copy made under the lock, because a reload may replace the map afterwards.
    return found->second;
}

// Loads first and swaps under the lock, so lookups keep getting the old map meanwhile. It also
// releases lookups waiting on an unfinished first build. A failed load leaves the map empty.
void BrandAssets::reload() {
    auto built = loader_();
    BrandMap fresh = built ? std::move(*built) : BrandMap{};
    std::lock_guard lock(mutex_);
    map_ = std::move(fresh);
    phase_ = Phase::built;
    built_.notify_all();
}

} // namespace korvel::game
