#pragma once
// Game integration as the core's frame sees it: the start-up handshake's status snapshot and games list, and the
// "scan" message.
#include "app/owners.hpp"

namespace korvel::game {

void register_owner(app::Owners& owners, const app::CoreServices& services);

} // namespace korvel::game
