#pragma once
// The "ostrel" channel's payload keys and the area that writes each. The pages' one receiver tests these keys in
// a fixed order, so a key nobody here knows is a fault on the writer's side.
#include <optional>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kOstrelChannel = "ostrel";

enum class EventWriter { frame, game, portal, terms, updates, reports };

[[nodiscard]] std::optional<EventWriter> event_key_writer(std::string_view key) noexcept;

} // namespace korvel::app
