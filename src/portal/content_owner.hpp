#pragma once
// The content messages of the servers-and-content subsystem: article texts ("excerpt:"), the covers scheme and
// clearing the cache ("clearCache"), all on the one cache folder of the data root.
#include "app/owners.hpp"
#include "portal/cache.hpp"

#include <memory>

namespace korvel::portal {

// The cache of this process: the data root's folder ("PreviewCache" in a self-check run), written under this
// process's id. Call after the data root's owner has registered.
[[nodiscard]] std::shared_ptr<const Cache> make_cache(const app::Owners& owners, const app::CoreServices& services);

void register_content(app::Owners& owners, std::shared_ptr<const Cache> cache);

} // namespace korvel::portal
