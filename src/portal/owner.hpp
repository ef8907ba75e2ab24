#pragma once
// The servers-and-content subsystem as the core's frame sees it: the refresh words and threads, the free-slot
// names, article texts, covers and clearing the cache.
#include "app/owners.hpp"
#include "portal/cache.hpp"
#include "portal/refresh.hpp"

#include <memory>

namespace korvel::portal {

// The readers of the real build: the project site's home and news pages and the wiki's developer blog, with the
// saved copies of the slow lists in `cache` (none: nothing is saved and a failure answers an empty list).
[[nodiscard]] FeedSources site_feed_sources(std::shared_ptr<const Cache> cache);

void register_owner(app::Owners& owners, const app::CoreServices& services);

} // namespace korvel::portal
