#pragma once
// The servers-and-content subsystem as the core's frame sees it: the refresh words and threads and the free-slot
// names.
#include "app/owners.hpp"
#include "portal/refresh.hpp"

namespace korvel::portal {

// The readers of the real build: the project site's home and news pages. The developer blog and the saved copies
// join here when they are built.
[[nodiscard]] FeedSources site_feed_sources();

void register_owner(app::Owners& owners, const app::CoreServices& services);

} // namespace korvel::portal
