/*
 * Packs path and content pairs in memory with the packing tool's pack_files and wraps the result
 * in an AssetStore.
 */
#include "host/testing/asset_fixture.hpp"

#include "asset_packing.hpp"

#include <cstdio>
#include <cstdlib>

namespace korvel::host::testing {

AssetStore make_asset_store(std::vector<std::pair<std::string, std::string>> files) {
    std::vector<tools::SourceFile> sources;
    for (auto& [path, bytes] : files) sources.push_back({std::move(path), std::move(bytes)});
    auto pack = tools::pack_files(std::move(sources));
    if (!pack) {
        std::fprintf(stderr, "make_asset_store: %s\n", pack.error().full_text().c_str());
        std::abort();
    }
    struct Owned {
        tools::Pack pack;
        std::vector<PackedEntry> entries;
    };
    auto owned = std::make_shared<Owned>();
    // The pack moves into the shared block before entries are built from it, so they are made from
    // its final place; the store receives the block along with them.
    owned->pack = std::move(*pack);
    for (const auto& file : owned->pack.files)
        owned->entries.push_back({file.path, file.offset, file.size, file.original_size, file.csp_digest});
    return AssetStore(owned->entries, owned->pack.data, owned);
}

} // namespace korvel::host::testing
