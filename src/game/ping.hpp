#pragma once
// Ping times for the server list: only servers of the current list whose host belongs to the project.
#include "app/state.hpp"
#include "platform/services.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::game {

// The reply time in whole milliseconds, or none (unknown or offline server, foreign host, no reply).
[[nodiscard]] std::optional<std::uint64_t> ping_server(app::State& state, const platform::Services& services,
                                                       std::string_view server_id);

} // namespace korvel::game
