#pragma once
// The project's logo and typeface, borrowed from the official launcher's packed interface archive: read once at
// start (and again when the user chooses another official launcher), kept in memory and served to the pages for
// paths the packed page assets do not have.
#include "platform/win_path.hpp"
#include "support/result.hpp"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

namespace korvel::game {

using BrandMap = std::map<std::string, std::string, std::less<>>;

inline constexpr std::string_view kArchiveTail = "gui\\resources\\app.asar";
inline constexpr std::string_view kNoClient = "Нет клиента";
inline constexpr std::string_view kBadArchiveHeader =
    "Condition failed: `number(0) == 4 && len <= 4194304 && base >= 16 + len && base <= size`";
inline constexpr std::string_view kNoTheme = "Не найдена тема";
inline constexpr std::uint64_t kMaxIndexBytes = 4194304;
inline constexpr std::uint64_t kMaxAssetBytes = 1048576;

// The archive of the official launcher at `official_launcher` (Windows form): the logo, three fonts and the
// logo's four derived variants, keyed by their path below the theme root.
[[nodiscard]] Result<BrandMap> load_client_theme(const platform::DriveMap& drives, std::string_view official_launcher);

// Every `fill="url(#…)"` attribute made `fill="none"`, scanned by hand: a long attribute cannot exhaust anything.
[[nodiscard]] std::string unfill_gradients(std::string_view svg);

// The map the pages' lookups read. The first build runs on a worker started by `start`; a lookup waits only while
// a build runs; a lookup before any start builds once, in place. A failed build is an empty map.
class BrandAssets {
public:
    using Loader = std::function<Result<BrandMap>()>;

    explicit BrandAssets(Loader loader) : loader_(std::move(loader)) {}
    ~BrandAssets();
    BrandAssets(const BrandAssets&) = delete;
    BrandAssets& operator=(const BrandAssets&) = delete;

    // Starts the first build on a worker thread; later calls do nothing.
    void start();
    // The bytes for a page path ("/logo.svg" and "logo.svg" alike), or nothing.
    [[nodiscard]] std::optional<std::string> lookup(std::string_view path);
    // Builds a new map (outside the lock) and swaps it in: what "choose" does before it reloads the page.
    void reload();

private:
    enum class Phase { none, building, built };
    void build_first();

    Loader loader_;
    std::mutex mutex_;
    std::condition_variable built_;
    Phase phase_ = Phase::none;
    BrandMap map_;
    std::thread worker_;
};

} // namespace korvel::game
