#pragma once
// The restart hand-over as the new core sees it: one named event ties the updater, the new launcher program and
// the new core together. The core opens the event for one call only and never waits on it.
#include "platform/named_objects.hpp"

#include <optional>
#include <span>
#include <string>

namespace korvel::updates {

inline constexpr std::string_view kRestartArgument = "--restart=";
inline constexpr std::string_view kRestartEventPrefix = "Korvel-";

// "Korvel-" + the token's simple form; none when the text is no UUID.
[[nodiscard]] std::optional<std::string> restart_event_name(std::string_view token);

// True when an argument "--restart=<uuid>" names an existing event; with `signal` the event is then set.
[[nodiscard]] bool restart_handshake(platform::NamedObjects& objects, std::span<const std::string> arguments,
                                     bool signal);

} // namespace korvel::updates
