/*
 * Measures a listed server's reply time by copying its entry out of the shared state, filtering it
 * and handing its address to the platform's ping service.
 */
#include "game/ping.hpp"

#include "portal/site_data.hpp"

namespace korvel::game {

std::optional<std::uint64_t> ping_server(app::State& state, const platform::Services& services,
                                         std::string_view server_id) {
    // Copied under the lock, which is never held while the program runs.
    const auto entry = state.servers.with([&](const auto& servers) -> std::optional<app::ServerEntry> {
        const auto it = servers.find(std::string(server_id));
        if (it == servers.end()) return std::nullopt;
        return it->second;
    });
    // These checks come before the echo, so an address outside the project is not contacted.
    if (!entry || !entry->online || !portal::is_project_host(entry->address)) return std::nullopt;
    if (services.ping == nullptr) return std::nullopt;
    return services.ping->echo(entry->address);
}

} // namespace korvel::game
