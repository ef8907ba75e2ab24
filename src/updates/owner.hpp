#pragma once
// Updates as the core's frame sees them: "history", "watchReleases", "stopReleases", the release watch thread and
// the release notes of the start-up handshake.
#include "app/owners.hpp"
#include "updates/update_context.hpp"

namespace korvel::app {
class Frame;
}

namespace korvel::updates {

void register_owner(app::Owners& owners, const app::CoreServices& services);

// The context the handlers use, from the running frame.
[[nodiscard]] UpdateContext update_context(app::Frame& frame, platform::UpdateFiles& files);

} // namespace korvel::updates
