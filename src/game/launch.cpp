/*
 * Starts the RAGE Multiplayer client on a chosen server and lets the page end the wait that
 * follows. A launch message carries a server id and an edition; the form refreshes a stale address
 * first, then the connect step runs its refusals before it writes the client's registry values and
 * starts the program. The pending launch in the shared state links the two halves: connecting sets
 * it under its lock, and stopping clears it by wait id. If the start fails, the replaced registry
 * values are put back and no pending launch is recorded.
 */
#include "game/launch.hpp"

#include "game/client_location.hpp"
#include "game/game_status.hpp"
#include "game/installations.hpp"
#include "platform/win_path.hpp"
#include "portal/site_data.hpp"

#include <algorithm>
#include <optional>
#include <vector>

namespace korvel::game {
namespace {

using platform::Hive;
using platform::RegistryValue;

// The cast drops the fraction, so an age of 179.9 seconds counts as 179 and still passes a limit
// of 179.
std::int64_t whole_seconds_since(const MonotonicClock& clock, MonotonicClock::time_point then) {
    return std::chrono::duration_cast<std::chrono::seconds>(clock.now() - then).count();
}

// Owns the connect mutex for one attempt: released on the thread that took it, then closed.
class ConnectGuard {
public:
    explicit ConnectGuard(std::unique_ptr<platform::Mutex> mutex) : mutex_(std::move(mutex)) {}
    // With copying deleted no implicit move exists either, so the guard is handed around by
    // unique_ptr and releases exactly once.
    ConnectGuard(const ConnectGuard&) = delete;
    ConnectGuard& operator=(const ConnectGuard&) = delete;
    ~ConnectGuard() { (void)mutex_->release(); }

private:
    std::unique_ptr<platform::Mutex> mutex_;
};

// Never blocks: the zero wait turns a mutex held elsewhere into an immediate refusal. The guard is
// built only after the wait succeeds, because its destructor releases unconditionally.
Result<std::unique_ptr<ConnectGuard>> take_connect_mutex(platform::NamedObjects& objects) {
    auto created = objects.create_mutex(kConnectMutex);
    if (!created) return fail(kLaunchBusy);
    auto waited = created->handle->wait(std::chrono::milliseconds(0));
    if (!waited || *waited == platform::WaitResult::timed_out) return fail(kLaunchBusy);
    return std::make_unique<ConnectGuard>(std::move(created->handle));
}

struct LaunchValue {
    std::string name;
    std::string data;
};

// Puts back what the attempt replaced, as one update of the hive like the write: a kill leaves the launch's set or
// the previous one, never a mix.
Result<void> restore(platform::Registry& registry, const std::vector<LaunchValue>& values,
                     const std::vector<std::optional<RegistryValue>>& previous) {
    std::vector<platform::ValueChange> changes;
    // Values and previous entries are paired by index, so both must keep the order of the original
    // write.
    for (std::size_t i = 0; i < values.size(); ++i) changes.push_back({values[i].name, previous[i]});
    if (!registry.update_values(Hive::current_user, kRageKey, changes)) return fail(kRestoreFailed);
    return {};
}

// For any other platform text the "type" value is neither written nor restored, and stays as it
// was.
bool writes_platform(std::string_view platform) {
    return platform == "steam" || platform == "egs" || platform == "rgl";
}

} // namespace

Result<void> start_in_folder(platform::Processes& processes, std::string_view exe) {
    const auto folder = platform::parent(exe);
    if (!folder) return fail(kNoFolder);
    // In a session of its own, as a Windows start is independent of its starter: closing the terminal or the
    // launcher's end never reaches the client or what it starts.
    auto child = processes.start({.program = std::string(exe), .working_folder = *folder, .detached = true});
    if (!child) return std::unexpected(child.error());
    return {};
}

Result<json::object> connect_to_server(const LaunchContext& context, std::string_view message) {
    if (context.preview) return fail(kLaunchInPreview);
    const auto colon = message.find(':');
    if (colon == std::string_view::npos) return fail(kPickVersion);
    const std::string server_id(message.substr(0, colon));
    const std::string edition(message.substr(colon + 1));

    // Held until the function returns, so checking for a pending launch and setting one form a
    // single step for other threads. The value is reached directly because the lock is already
    // taken here.
    auto lock = context.state.pending_launch.lock();
    auto& pending = context.state.pending_launch.unsafe_value();

    auto guard = take_connect_mutex(context.platform.objects);
    if (!guard) return std::unexpected(guard.error());

    auto scan = scan_game_processes(context.platform.processes);
    if (!scan) return std::unexpected(scan.error());
    // A pending launch refuses another attempt even when the scan finds no process.
    if (!scan->game.empty() || scan->rage_pid != 0 || pending) return fail(kAlreadyRunning);

    const auto games = find_games(context.platform);
    const auto game = std::find_if(games.begin(), games.end(), [&](const Game& g) { return g.edition == edition; });
    if (game == games.end()) return fail(kEditionMissing);

    // Copied out of the list, so the checks and the values written below all use one snapshot of
    // the entry.
    const auto entry = context.state.servers.with([&](const auto& servers) -> std::optional<app::ServerEntry> {
        const auto it = servers.find(server_id);
        if (it == servers.end()) return std::nullopt;
        return it->second;
    });
    if (!entry) return fail(kRefreshList);

    const auto exe = find_ragemp_exe(context.platform);
    if (!exe) return fail(kPickRage);

    // An address aged 179 seconds is accepted and one aged 180 is refused. The form refreshes
    // above 119, which leaves a minute of margin.
    if (!entry->online || entry->port == 0 || !portal::is_project_host(entry->address) ||
        whole_seconds_since(context.clock, entry->fetched_at) > kMaxAddressAge.count())
        return fail(kServerUnavailable);

    const auto rage_folder = platform::parent(*exe);
    if (!rage_folder) return fail(kNoRageFolder);
    std::vector<LaunchValue> values{
        {"launch.type", "connect"}, {"launch.ip", entry->address}, {"launch.port", std::to_string(entry->port)},
        {"launch.password", ""},    {"rage_path", *rage_folder},   {"game_v_path", game->dir},
    };
    if (writes_platform(game->platform)) values.push_back({"type", game->platform});

    // Made before anything is written, so a random-source failure is a refusal that changes nothing.
    auto wait_id = context.wait_id();
    if (!wait_id) return std::unexpected(wait_id.error());

    // One update creates the key and writes every value, reading the previous ones under the same lock: raw
    // values, so a restore puts back exactly what was there (a REG_DWORD stays a REG_DWORD).
    auto& registry = context.platform.registry;
    std::vector<platform::ValueChange> changes;
    for (const auto& value : values) changes.push_back({value.name, RegistryValue::string(value.data)});
    auto previous = registry.update_values(Hive::current_user, kRageKey, changes);
    if (!previous) return std::unexpected(previous.error());

    if (auto started = start_in_folder(context.platform.processes, *exe); !started) {
        // A failed restore is reported in place of the start error.
        if (auto restored = restore(registry, values, *previous); !restored) return std::unexpected(restored.error());
        return std::unexpected(wrap(started.error(), kRageStartFailed));
    }

    // Set only once the client has started. The same id goes into the reply, and stop_wait
    // compares against it.
    pending = app::PendingLaunch{entry->name, context.clock.now(), *wait_id};
    return json::object{
        {"game", ""}, {"pending", entry->name}, {"waitId", *wait_id}, {"rageRunning", true}, {"elapsed", 0}};
}

Result<void> launch_form(const LaunchContext& context, host::Application& app, const ListRefresh& refresh,
                         std::string_view message) {
    // Splits at the first colon: "server3:Enhanced" gives "server3" and "Enhanced", while "a:b:c"
    // gives the edition "b:c", which is refused below.
    const auto colon = message.find(':');
    if (colon == std::string_view::npos) return fail(kPickEdition);
    const auto edition = message.substr(colon + 1);
    if (edition != app::kEditionEnhanced && edition != app::kEditionLegacy) return fail(kUnknownEdition);

    const std::string server_id(message.substr(0, colon));
    const auto age = context.state.servers.with([&](const auto& servers) -> std::optional<std::int64_t> {
        const auto it = servers.find(server_id);
        if (it == servers.end()) return std::nullopt;
        return whole_seconds_since(context.clock, it->second.fetched_at);
    });
    // A server missing from the list has no age and also triggers a refresh. If it is still
    // missing afterwards, connect_to_server refuses it.
    if (refresh && (!age || *age > kRefreshAge.count())) {
        auto refreshed = refresh(context.state);
        if (!refreshed) return std::unexpected(wrap(refreshed.error(), kRefreshFailed));
        // Sent before connecting, so the page gets the new list even when the launch is then
        // refused.
        app::emit_ostrel(app, std::move(*refreshed));
    }

    auto reply = connect_to_server(context, message);
    if (!reply) return std::unexpected(reply.error());
    app::emit_ostrel(app, std::move(*reply));
    return {};
}

Result<void> stop_wait(const LaunchContext& context, host::Application& app, std::string_view wait_id) {
    if (context.preview) return fail(kPreview);
    // Comparing and clearing under one lock keeps a late stop for an old id from ending a newer
    // launch.
    const bool cancelled = context.state.pending_launch.with([&](std::optional<app::PendingLaunch>& pending) {
        if (!pending || pending->wait_id != wait_id) return false;
        pending.reset();
        return true;
    });
    auto status = launch_status(context.state, context.platform.processes, context.clock);
    if (!status) return std::unexpected(status.error());
    // A stop that matched nothing still sends the current status, just without this field.
    if (cancelled && (*status)["game"].as_string().empty()) (*status)["cancelled"] = std::string(wait_id);
    app::emit_ostrel(app, std::move(*status));
    return {};
}

} // namespace korvel::game
