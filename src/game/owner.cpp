/*
 * Plugs game detection, launching, waiting and closing into the tables of app::Owners, so the core
 * reaches them through stored callbacks. Handlers take the state, platform services and preview
 * flag from the frame they are called with; the list refresh is the one thing kept between calls,
 * owned by the launch callback. Results travel back as return values or as emitted messages.
 */
#include "game/owner.hpp"

#include "app/frame.hpp"
#include "game/close_focus.hpp"
#include "game/game_status.hpp"
#include "game/game_watch.hpp"
#include "game/installations.hpp"
#include "support/clock.hpp"
#include "support/uuid.hpp"

namespace korvel::game {
namespace {

// One search feeds both the status snapshot and the list, so both parts of the report describe the
// same installations.
app::GameReport handshake_games(app::Frame& frame) {
    const auto games = find_games(frame.platform);
    return {game_status_snapshot(frame.platform, games), games_json(games)};
}

Result<void> scan(const app::MessageContext& context, std::string_view) {
    auto& frame = context.frame;
    const auto games = find_games(frame.platform);
    auto status = game_status_snapshot(frame.platform, games);
    // Sends only two fields of the snapshot, next to the list from the same search.
    app::emit_ostrel(frame.app,
                     {{"games", games_json(games)}, {"rage", status["rage"]}, {"official", status["official"]}});
    return {};
}

Result<std::string> new_wait_id() {
    auto id = uuid::random_v4();
    // A failed random source is passed on as an error, so no launch gets an empty or repeated id
    // from here.
    if (!id) return std::unexpected(id.error());
    return uuid::to_hyphenated(*id);
}

// LaunchContext holds references to the state and the clock, so it is built anew for each message
// and not stored.
LaunchContext launch_context(app::Frame& frame) {
    return {frame.state, frame.platform, frame.mode.preview, steady_clock(), new_wait_id};
}

} // namespace

void register_owner(app::Owners& owners, const app::CoreServices&, ListRefresh refresh) {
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
            // The error leaves before the emit, so the page receives kCloseStarted only after
            // close_game has succeeded.
            if (!closed) return closed;
            app::emit_ostrel(context.frame.app, {{"started", kCloseStarted}});
            return {};
        });
    owners.messages.add_prefix("stopWait:", [](const app::MessageContext& context, std::string_view wait_id) {
        return stop_wait(launch_context(context.frame), context.frame.app, wait_id);
    });
}

} // namespace korvel::game
