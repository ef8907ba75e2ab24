#include "updates/restart_handover.hpp"

#include "support/uuid.hpp"

namespace korvel::updates {

std::optional<std::string> restart_event_name(std::string_view token) {
    const auto id = uuid::parse(token);
    if (!id) return std::nullopt;
    return std::string(kRestartEventPrefix) + uuid::to_simple(*id);
}

bool restart_handshake(platform::NamedObjects& objects, std::span<const std::string> arguments, bool signal) {
    for (const auto& argument : arguments) {
        if (!argument.starts_with(kRestartArgument)) continue;
        const auto name = restart_event_name(std::string_view(argument).substr(kRestartArgument.size()));
        if (!name) continue;
        auto event = objects.open_event(*name);
        if (!event) continue;
        // Setting cannot fail in a way the caller could act on; the updater's time-out covers it.
        if (signal) (void)(*event)->set();
        return true;
    }
    return false;
}

} // namespace korvel::updates
