#pragma once
// The start-up handshake behind the pages' "ready": the first snapshot, the once-only start of the background
// threads and the decision to show the window or keep it in the tray, and the refreshes of every "ready".
#include "app/frame.hpp"

#include <chrono>
#include <string_view>

namespace korvel::app {

// Runs on the blocking pool; two at once are fine, the swap of `ui_ready` elects one to do the once-only work.
[[nodiscard]] Result<void> on_ui_ready(Frame& frame, std::string_view window);

// The self-check soak run's pace.
inline constexpr std::chrono::seconds kPreviewTickInterval{5};

// The soak ticker: a timed task of the application that emits "preview-tick" every interval until an emit fails.
void start_preview_ticker(host::Application& app, std::chrono::milliseconds interval);

} // namespace korvel::app
