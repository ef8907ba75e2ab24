#pragma once
// Packed page assets: files packed at build time (tools/asset_packer), each kept as one brotli stream and
// decompressed per request. Lookups are by exact path ("/index.html", "/core/bridge.js").
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::host {

struct PackedEntry {
    std::string_view path;    // with a leading "/"
    std::uint64_t offset = 0; // of the brotli stream in the store's data
    std::uint64_t size = 0;   // of the brotli stream
    std::uint64_t original_size = 0;
    std::string_view csp_digest; // "'sha256-<base64>'" for script modules, else empty
};

class AssetStore {
public:
    AssetStore() = default;
    // `entries` sorted by path, byte by byte, as the packer writes them; `keep_alive` owns the memory behind
    // both when it is not static.
    AssetStore(std::span<const PackedEntry> entries, std::string_view data,
               std::shared_ptr<const void> keep_alive = {});

    [[nodiscard]] bool contains(std::string_view path) const { return find(path) != nullptr; }
    // The file's bytes as packed, or nothing when the path is not in the store (or its stream is damaged).
    [[nodiscard]] std::optional<std::string> read(std::string_view path) const;
    [[nodiscard]] std::size_t size() const { return entries_.size(); }
    [[nodiscard]] std::vector<std::string_view> paths() const;
    // One content-policy digest per script module, in path order.
    [[nodiscard]] std::vector<std::string_view> script_digests() const;
    [[nodiscard]] std::string_view digest_of(std::string_view path) const;

private:
    [[nodiscard]] const PackedEntry* find(std::string_view path) const;

    std::span<const PackedEntry> entries_;
    std::string_view data_;
    std::shared_ptr<const void> keep_alive_;
};

} // namespace korvel::host
