#include "game/owner.hpp"

#include "app/frame.hpp"
#include "game/game_status.hpp"
#include "game/installations.hpp"
#include "support/clock.hpp"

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

} // namespace

void register_owner(app::Owners& owners, const app::CoreServices&) {
    owners.handshake.games = handshake_games;
    owners.messages.add_word("scan", scan);
    // A failed scan answers an empty object: the caller cannot tell whether the game runs.
    owners.game_status.launch_status = [](app::Frame& frame) -> json::object {
        auto status = launch_status(frame.state, frame.platform.processes, steady_clock());
        return status ? std::move(*status) : json::object{};
    };
}

} // namespace korvel::game
