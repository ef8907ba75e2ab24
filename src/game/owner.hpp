#pragma once
// Game integration as the core's frame sees it: the start-up handshake's status snapshot and games list, "scan",
// the launch form, "stopWait:", "focusRage" and "closeGame:".
#include "app/owners.hpp"
#include "game/launch.hpp"

namespace korvel::game {

// `refresh` is the portal's server-list refresh for the launch form; empty while the portal is not built.
void register_owner(app::Owners& owners, const app::CoreServices& services, ListRefresh refresh = {});

} // namespace korvel::game
