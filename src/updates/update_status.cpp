/*
 * Reads the release feed, stores the release on offer in the shared state and tells the pages
 * about it. The pages' request and the watch loop both end in refresh_update_status, which runs
 * the whole check under update_lock. The loop first asks only for the latest-release redirect and
 * compares that tag with the stored offer, or with the running version when there is none.
 * fetch_release reads a single release by tag and touches neither the lock nor the stored offer.
 */
#include "updates/update_status.hpp"

#include "support/time.hpp"

#include <mutex>

namespace korvel::updates {
namespace {

constexpr const char* kFeedNotArray = "Список релизов не является массивом JSON";
constexpr const char* kExeTimeFailed = "Не удалось прочитать время изменения лаунчера";
// A full check this often even when the redirect shows nothing new.
constexpr std::chrono::seconds kFullCheckInterval{1800};
constexpr std::chrono::seconds kPollInterval{30};
// After a check prompted by a newer tag: keeps an unsigned newer release from being re-read every poll.
constexpr std::chrono::seconds kAfterNewerPause{60};

Result<json::object> build_status(UpdateContext& context) {
    auto body = context.fetch_text(release_list_url(context.source));
    if (!body) return std::unexpected(std::move(body.error()));
    auto parsed = json::parse(*body);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    if (!parsed->is_array()) return fail(kFeedNotArray);
    const json::array& records = parsed->get_array();
    const Version running = running_version();

    auto offered = pick_offered_release(context.source, records, running);
    json::array rows = parse_release_entry(records);

    const std::string running_tag = "v" + version_text(running);
    bool has_running = false;
    for (const auto& row : rows) {
        const auto* tag = row.get_object().if_contains("tag");
        if (tag && tag->is_string() && tag->get_string() == running_tag) has_running = true;
    }
    // The history gets a row for the running version even when the feed has none, dated by the
    // program file's modification time. Failing to read that time fails the whole check.
    if (!has_running) {
        auto exe = context.current_exe_path();
        if (!exe) return std::unexpected(std::move(exe.error()));
        auto modified = context.files.modified_unix(*exe);
        if (!modified) return std::unexpected(wrap(std::move(modified.error()), kExeTimeFailed));
        auto date = datetime::format_rfc3339_utc(datetime::UnixTime{*modified, 0});
        if (!date) return std::unexpected(std::move(date.error()));
        json::object row;
        row["tag"] = running_tag;
        row["date"] = *date;
        row["body"] = context.release_notes ? std::string(context.release_notes()) : std::string();
        rows.insert(rows.begin(), std::move(row));
    }

    // Looked at only when nothing is offered. With 0.8.35 running, a row tagged v0.8.36 sets the
    // flag; the row for 0.8.35 itself does not, because the comparison is strict.
    bool unsigned_newer = false;
    if (!offered) {
        for (const auto& row : rows) {
            const auto* tag = row.get_object().if_contains("tag");
            if (!tag || !tag->is_string()) continue;
            const auto version = parse_release_version(std::string_view(tag->get_string()));
            if (version && *version > running) {
                unsigned_newer = true;
                break;
            }
        }
    }

    // Set after the last step that can fail, so a failed check keeps the earlier offer, while a
    // successful one that finds nothing clears it.
    context.state.available_update.set(offered);
    json::object payload;
    payload["history"] = std::move(rows);
    payload["available"] = offered ? json::value(version_text(offered->version)) : json::value(nullptr);
    payload["updateSize"] = offered ? json::value(offered->size) : json::value(nullptr);
    payload["unsigned"] = unsigned_newer;
    return payload;
}

json::object release_error() {
    json::object payload;
    payload["releaseError"] = true;
    return payload;
}

} // namespace

Result<void> refresh_update_status(UpdateContext& context) {
    std::lock_guard lock(context.state.update_lock);
    auto payload = build_status(context);
    if (!payload) return std::unexpected(std::move(payload.error()));
    context.emit(std::move(*payload));
    return {};
}

Result<ReleaseCandidate> fetch_release(UpdateContext& context, std::string_view tag) {
    auto body = context.fetch_text(release_by_tag_url(context.source, tag));
    if (!body) return std::unexpected(wrap(std::move(body.error()), kReleaseFetchFailed));
    auto parsed = json::parse(*body);
    if (!parsed) return std::unexpected(std::move(parsed.error()));
    // The floor is 0.0.0 and not the running version, because rollback_update asks for an older
    // release and check_integrity for the running one.
    auto candidate = parse_release(context.source, *parsed, Version{0, 0, 0});
    if (!candidate) return fail(kReleaseUnsigned);
    // The release that came back must carry the version that was asked for; a tag that does not
    // parse is refused with the same message.
    const auto requested = parse_release_version(tag);
    if (!requested || *requested != candidate->version) return fail(kReleaseVersionMismatch);
    return std::move(*candidate);
}

void handle_history(UpdateContext& context) {
    if (refresh_update_status(context)) return;
    if (context.record_report) (void)context.record_report("ReleaseCheck", std::source_location::current());
    context.emit(release_error());
}

void release_watch_loop(UpdateContext& context, const WatchHooks& hooks) {
    MonotonicClock& clock = *hooks.clock;
    auto last_full = clock.now();
    const std::string latest_url = latest_release_url(context.source);
    for (;;) {
        if (!hooks.sleep(kPollInterval)) return;
        // Skipped polls leave last_full alone, so a full check that fell due meanwhile runs at the
        // first poll after the pause.
        if (!context.state.watch_releases.load() || context.state.installing.load()) continue;
        const auto update = context.state.available_update.get();
        const Version known = update ? update->version : running_version();
        const auto latest = latest_tag_from_location(context.source, hooks.head_location(latest_url));
        const bool newer = latest && *latest > known;
        const auto since = clock.now() - last_full;
        // A newer tag 45 s after the last check goes on to a full one; without a newer tag the
        // loop goes on only from 1800 s.
        if (since < kFullCheckInterval && (!newer || since < kPollInterval)) continue;
        if (!refresh_update_status(context)) context.emit(release_error());
        // Also set after a failed check, so without a newer tag the next attempt is half an hour
        // away.
        last_full = clock.now();
        if (newer && !hooks.sleep(kAfterNewerPause)) return;
    }
}

} // namespace korvel::updates
