#pragma once
// The dispatch router: the terms gate, the exact words, the prefixes in their fixed order, the launch form, then
// the links. It only routes; each owner registers its handlers (app/owners.hpp).
#include "app/frame.hpp"
#include "support/result.hpp"

#include <string_view>

namespace korvel::app {

// Runs on the blocking pool, never on the main thread; may block as long as its handler needs.
[[nodiscard]] Result<void> route_message(Frame& frame, std::string_view window, std::string_view message);

// The terms gate: the registered rule, or the built-in one while terms acceptance is not part of the build.
[[nodiscard]] bool passes_terms_gate(const Frame& frame, std::string_view message);

// The link fallback: the fixed table, then the article links; opened unless this is a self-check run.
[[nodiscard]] Result<void> open_link_word(Frame& frame, std::string_view word);

// The frame's own words ("close", "min", "max", "tray", "ready", "rendered", "scale:", and the two watch
// switches); every MessageTable starts with them.
void register_frame_messages(MessageTable& table);

} // namespace korvel::app
