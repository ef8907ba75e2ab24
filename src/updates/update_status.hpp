#pragma once
// The update status: one check of the release feed that stores the offered release and tells the pages, the
// single-release read for the installer, and the background watch of the latest-release redirect.
#include "updates/update_context.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvel::updates {

inline constexpr const char* kReleaseFetchFailed = "Не удалось получить релиз с GitHub";
inline constexpr const char* kReleaseUnsigned = "Подпись релиза не подтверждена";
inline constexpr const char* kReleaseVersionMismatch = "Версия не совпадает";

// Holds update_lock for the whole check. On success the status payload has been emitted.
Result<void> refresh_update_status(UpdateContext& context);
// Without taking update_lock (the installer holds it already).
[[nodiscard]] Result<ReleaseCandidate> fetch_release(UpdateContext& context, std::string_view tag);

// "history": the check; a failure becomes {"releaseError": true} and a "ReleaseCheck" report.
void handle_history(UpdateContext& context);

// How the watch loop meets the world; tests drive it in virtual time.
struct WatchHooks {
    // HEAD of the latest-release page: the raw Location header, none when the request failed.
    std::function<std::optional<std::string>(const std::string& url)> head_location;
    // False ends the loop: the product sleeps until its frame asks the watch to stop.
    std::function<bool(std::chrono::seconds)> sleep;
    MonotonicClock* clock = &steady_clock();
};

// Polls every 30 s while the pages watch and no install runs; a full check every 30 min or soon after a newer
// tag appears.
void release_watch_loop(UpdateContext& context, const WatchHooks& hooks);

// The loop's own web client: "Korvel-Launcher", no redirects, 10 s per request. None when it cannot be built.
[[nodiscard]] std::optional<std::function<std::optional<std::string>(const std::string&)>> make_watch_client();

} // namespace korvel::updates
