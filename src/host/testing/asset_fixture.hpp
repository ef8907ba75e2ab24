#pragma once
// An asset store packed in memory, exactly as the build packs a folder, for tests of whatever serves pages.
#include "host/asset_store.hpp"

#include <string>
#include <utility>
#include <vector>

namespace korvel::host::testing {

// Paths with a leading "/" and their bytes. Aborts on duplicate paths (a broken test, not a test case).
[[nodiscard]] AssetStore make_asset_store(std::vector<std::pair<std::string, std::string>> files);

} // namespace korvel::host::testing
