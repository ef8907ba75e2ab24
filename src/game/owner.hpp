#pragma once
// Game integration as the core's frame sees it: the start-up handshake's status snapshot and games list, and the
// "scan" message.
#include "app/owners.hpp"
#include "platform/hardware.hpp"
#include "platform/services.hpp"

namespace korvel::game {

void register_owner(app::Owners& owners, const app::CoreServices& services);

// What "pickRage" sends once the client is chosen: the plain {"system": S}.
[[nodiscard]] json::object picked_client_summary(const platform::Services& services,
                                                 const platform::Hardware& hardware);

} // namespace korvel::game
