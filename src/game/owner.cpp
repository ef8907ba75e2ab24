#include "game/owner.hpp"

#include "app/data_root.hpp"
#include "app/frame.hpp"
#include "game/brand_assets.hpp"
#include "game/client_location.hpp"
#include "game/close_focus.hpp"
#include "game/game_actions.hpp"
#include "game/diagnostics.hpp"
#include "game/game_status.hpp"
#include "game/game_watch.hpp"
#include "game/hardware_summary.hpp"
#include "game/installations.hpp"
#include "game/ping.hpp"
#include "support/clock.hpp"
#include "support/uuid.hpp"

#include <memory>

namespace korvel::game {
namespace {

app::GameReport handshake_games(app::Frame& frame) {
    const auto games = find_games(frame.platform);
    return {game_status_snapshot(frame.platform, games), games_json(games)};
}

Result<void> scan(const app::MessageContext& context, std::string_view) {
    auto& frame = context.frame;
    const auto games = find_games(frame.platform);
    auto status = game_status_snapshot(frame.platform, games);
    app::emit_ostrel(frame.app,
                     {{"games", games_json(games)}, {"rage", status["rage"]}, {"official", status["official"]}});
    return {};
}

// The answer to "system": the summary, the unsent reports (0 while reporting is off) and the cache's size. An owner
// that is not built leaves its figure null rather than a made-up one.
json::object system_answer(app::Frame& frame, const platform::Hardware& hardware) {
    json::object out;
    const auto data_root = app::app_data_dir(app::DataPlaces::from_environment(frame.platform.environment));
    out["system"] = hardware_summary(frame.platform, hardware, data_root);
    json::value pending = 0U;
    if (frame.reporting_on())
        pending = frame.owners.reporting.pending_reports ? json::value(frame.owners.reporting.pending_reports())
                                                         : json::value(nullptr);
    out["reportsPending"] = std::move(pending);
    json::value cache = nullptr;
    if (frame.owners.content.cache_size)
        if (auto size = frame.owners.content.cache_size()) cache = *size;
    out["cacheBytes"] = std::move(cache);
    return out;
}

Result<std::string> new_wait_id() {
    auto id = uuid::random_v4();
    if (!id) return std::unexpected(id.error());
    return uuid::to_hyphenated(*id);
}

LaunchContext launch_context(app::Frame& frame) {
    return {frame.state, frame.platform, frame.mode.preview, steady_clock(), new_wait_id};
}

} // namespace

void register_owner(app::Owners& owners, const app::CoreServices& services, ListRefresh refresh) {
    owners.handshake.games = handshake_games;
    owners.threads.start_game_watch = start_game_watch;
    owners.messages.add_word("scan", scan);
    // A failed scan answers an empty object: the caller cannot tell whether the game runs.
    owners.game_status.launch_status = [](app::Frame& frame) -> json::object {
        auto status = launch_status(frame.state, frame.platform.processes, steady_clock());
        return status ? std::move(*status) : json::object{};
    };
    owners.messages.set_launch(
        [refresh = std::move(refresh)](const app::MessageContext& context, std::string_view message) {
            return launch_form(launch_context(context.frame), context.frame.app, refresh, message);
        });
    owners.messages.add_word("focusRage", [](const app::MessageContext& context, std::string_view) {
        return focus_rage_client(context.frame.platform, context.frame.mode.preview);
    });
    owners.messages.add_prefix(
        "closeGame:", [](const app::MessageContext& context, std::string_view pid) -> Result<void> {
            auto closed = close_game(context.frame.platform, context.frame.mode.preview, pid);
            if (!closed) return closed;
            app::emit_ostrel(context.frame.app, {{"started", kCloseStarted}});
            return {};
        });
    owners.messages.add_prefix("ping:", [](const app::MessageContext& context, std::string_view id) -> Result<void> {
        const auto ms = ping_server(context.frame.state, context.frame.platform, id);
        app::emit_ostrel(context.frame.app,
                         {{"ping", std::string(id)}, {"ms", ms ? json::value(*ms) : json::value(nullptr)}});
        return {};
    });
    owners.messages.add_prefix("stopWait:", [](const app::MessageContext& context, std::string_view wait_id) {
        return stop_wait(launch_context(context.frame), context.frame.app, wait_id);
    });
    owners.messages.add_prefix(kDiagnosticPrefix, save_diagnostic);

    // Read before the pages load, off the main thread that answers the page scheme. "choose" rebuilds the map
    // with `reload` and then reloads the page.
    auto brand = std::make_shared<BrandAssets>([platform = services.platform] {
        return load_client_theme(platform.environment.drive_map(), official_launcher_path(platform));
    });
    brand->start();
    owners.context.brand = [brand](std::string_view path) { return brand->lookup(path); };
    std::shared_ptr<const platform::Hardware> hardware =
        platform::make_linux_hardware(services.platform.environment.drive_map());
    ActionSeams seams;
    seams.send_hardware_summary = [hardware](app::Frame& frame) {
        app::emit_ostrel(frame.app, picked_client_summary(frame.platform, *hardware));
    };
    seams.reload_brand_assets = [brand](app::Frame&) { brand->reload(); };
    for (const char* word : {"autoOn", "autoOff", "pickGame", "pickRage", "choose", "official"})
        owners.messages.add_word(word, [word, seams](const app::MessageContext& context, std::string_view) {
            return game_action(context.frame, word, seams);
        });
    owners.messages.add_word("system",
                             [hardware](const app::MessageContext& context, std::string_view) -> Result<void> {
                                 app::emit_ostrel(context.frame.app, system_answer(context.frame, *hardware));
                                 return {};
                             });
}

json::object picked_client_summary(const platform::Services& services, const platform::Hardware& hardware) {
    json::object out;
    out["system"] = hardware_summary(services, hardware,
                                     app::app_data_dir(app::DataPlaces::from_environment(services.environment)));
    return out;
}

} // namespace korvel::game
