#pragma once
// Game integration as the core's frame sees it: the start-up handshake's status snapshot and games list, "scan",
// the launch form, "stopWait:", "focusRage" and "closeGame:".
#include "app/owners.hpp"
#include "game/launch.hpp"
#include "platform/hardware.hpp"
#include "platform/services.hpp"

namespace korvel::game {

// `refresh` is the portal's server-list refresh for the launch form; empty while the portal is not built.
void register_owner(app::Owners& owners, const app::CoreServices& services, ListRefresh refresh = {});

// What "pickRage" sends once the client is chosen: the plain {"system": S}.
[[nodiscard]] json::object picked_client_summary(const platform::Services& services,
                                                 const platform::Hardware& hardware);

} // namespace korvel::game
