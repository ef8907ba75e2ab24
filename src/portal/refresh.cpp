/*
 * Runs one refresh of a web list and turns its outcome into an event for the pages, and builds the
 * free-slot notice. refresh_feed picks the reader and settings of the kind, claims its flag, then
 * reads, saves and emits. After a failed read it files a report; the server list then goes
 * offline, while the other kinds fall back to their saved copy. Exceptions from the reader, cache
 * and report callbacks are caught on the way, so the run still reaches its event.
 */
#include "portal/refresh.hpp"

#include <cstdio>
#include <exception>
#include <source_location>

namespace korvel::portal {
namespace {

// What differs between the kinds. guard points to a member of State, so one code path can claim
// whichever flag belongs to the kind.
struct KindInfo {
    std::atomic<bool> app::State::*guard;
    const char* report_kind;
    const char* cache_kind; // nullptr: never cached
};

KindInfo info(app::RefreshKind kind) {
    switch (kind) {
    case app::RefreshKind::projects:
        return {&app::State::refreshing_projects, "News", "project"};
    case app::RefreshKind::dev_blog:
        return {&app::State::refreshing_dev_blog, "DevBlog", "patches"};
    // Leaves the switch for the return below, which also covers a value outside the enumerators,
    // so the function returns on every path.
    case app::RefreshKind::list:
        break;
    }
    return {&app::State::refreshing_list, "ServerList", nullptr};
}

// The result refers into sources, so sources must outlive its use.
const FeedSources::Reader& reader(const FeedSources& sources, app::RefreshKind kind) {
    switch (kind) {
    case app::RefreshKind::projects:
        return sources.projects;
    case app::RefreshKind::dev_blog:
        return sources.dev_blog;
    case app::RefreshKind::list:
        break;
    }
    return sources.list;
}

// Clears the guard on every way out, a throw included, so one bad run never blocks its kind until restart.
class GuardRelease {
public:
    // Expects a flag the caller has already claimed; it only clears it.
    explicit GuardRelease(std::atomic<bool>& flag) : flag_(flag) {}
    ~GuardRelease() { flag_.store(false); }
    GuardRelease(const GuardRelease&) = delete;
    GuardRelease& operator=(const GuardRelease&) = delete;

private:
    std::atomic<bool>& flag_;
};

// A reader that throws has failed like any other; its text goes only to stderr, never to the pages.
Result<json::object> run_reader(const FeedSources::Reader& read, app::State& state) {
    try {
        return read(state);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "korvel: refresh reader threw: %s\n", error.what());
    } catch (...) {
        std::fprintf(stderr, "korvel: refresh reader threw\n");
    }
    // Both handlers arrive here, so a throw becomes an ordinary failed result.
    return fail("Не удалось обновить данные");
}

void record_failure(app::Frame& frame, const char* report_kind) {
    const auto& record = frame.owners.reporting.record_report;
    if (!record) return;
    try {
        (void)record(report_kind, std::source_location::current());
    } catch (...) {
        // A failing report must not keep the pages from their answer.
    }
}

} // namespace

app::RefreshKind refresh_kind(std::string_view message) noexcept {
    if (message == "projects") return app::RefreshKind::projects;
    if (message == "devRefresh") return app::RefreshKind::dev_blog;
    return app::RefreshKind::list;
}

void refresh_feed(app::Frame& frame, app::RefreshKind kind, const FeedSources& sources) {
    const auto& read = reader(sources, kind);
    // Tested before the claim, so a kind without a reader never touches its flag.
    if (!read) return;
    const KindInfo kind_info = info(kind);
    auto& guard = frame.state.*kind_info.guard;
    if (!app::claim(guard)) return;
    // Built only after a successful claim. Built earlier, a refused run would clear the flag of
    // the run in progress.
    GuardRelease release(guard);

    auto result = run_reader(read, frame.state);
    if (result) {
        // Saving comes before the emit because the emit moves the result away.
        if (kind_info.cache_kind && sources.cache.save) {
            try {
                sources.cache.save(frame.state, kind_info.cache_kind, *result);
            } catch (...) {
                // The fresh list still goes out; only its saved copy is missing.
            }
        }
        app::emit_ostrel(frame.app, std::move(*result));
        return;
    }

    record_failure(frame, kind_info.report_kind);
    if (!kind_info.cache_kind) {
        // Forgotten addresses make the next launch read the list again instead of using a stale address.
        frame.state.servers.with([](auto& servers) { servers.clear(); });
        app::emit_ostrel(frame.app, {{"offline", true}});
        return;
    }
    std::optional<json::object> saved;
    if (sources.cache.load) {
        try {
            saved = sources.cache.load(frame.state, kind_info.cache_kind);
        } catch (...) {
            saved.reset();
        }
    }
    // Without a saved copy the kind's key is still present, with an empty array: a failed dev_blog
    // run then sends {"patches": [], "unavailable": "patches"}.
    json::object payload = saved ? std::move(*saved) : json::object{{kind_info.cache_kind, json::array{}}};
    payload["unavailable"] = kind_info.cache_kind;
    app::emit_ostrel(frame.app, std::move(payload));
}

std::string free_slot_names(std::string_view ids, const std::map<std::string, app::ServerEntry>& servers) {
    std::string names;
    std::size_t taken = 0;
    while (taken < kMaxFreeSlotIds) {
        const auto comma = ids.find(',');
        const auto piece = ids.substr(0, comma);
        // Counted before the lookup, so unknown, offline and empty pieces use up the limit too.
        // With "server1,server9,server3" and server9 unknown, three are taken and two names
        // joined.
        ++taken;
        if (const auto found = servers.find(std::string(piece)); found != servers.end() && found->second.online) {
            if (!names.empty()) names += ", ";
            names += found->second.name;
        }
        if (comma == std::string_view::npos) break;
        ids.remove_prefix(comma + 1);
    }
    return names;
}

Result<void> on_slots_free(app::Frame& frame, std::string_view ids) {
    if (frame.mode.preview || !frame.state.in_tray.load() || !frame.state.watch_slots.load()) return {};
    // The lambda returns a string of its own, so the notice needs nothing from the map, which a
    // refresh may replace or clear.
    const auto names = frame.state.servers.with([ids](const auto& servers) { return free_slot_names(ids, servers); });
    if (!names.empty()) app::notify_free_slots(frame, names);
    return {};
}

} // namespace korvel::portal
