/*
 * Finds packed files by path in a sorted table and decompresses them on request from one shared
 * block of data. The constructor checks the order once and lookups rely on it from then on.
 * Returned paths and digests are views into memory the store does not copy, so they are valid only
 * while that memory lives.
 */
#include "host/asset_store.hpp"

#include <brotli/decode.h>

#include <algorithm>

namespace korvel::host {

AssetStore::AssetStore(std::span<const PackedEntry> entries, std::string_view data,
                       std::shared_ptr<const void> keep_alive)
    : entries_(entries), data_(data), keep_alive_(std::move(keep_alive)) {
    // Lookups are binary searches; an unsorted table would hide entries, so it is refused whole.
    const bool sorted = std::adjacent_find(entries_.begin(), entries_.end(), [](const auto& a, const auto& b) {
                            // Equal neighbours fail this test too, so paths in an accepted table
                            // are unique.
                            return !(a.path < b.path);
                        }) == entries_.end();
    if (!sorted) entries_ = {};
}

const PackedEntry* AssetStore::find(std::string_view path) const {
    const auto it = std::lower_bound(entries_.begin(), entries_.end(), path,
                                     [](const PackedEntry& entry, std::string_view key) { return entry.path < key; });
    // The search yields the first path not less than the key, which may be a different one.
    if (it == entries_.end() || it->path != path) return nullptr;
    return &*it;
}

std::optional<std::string> AssetStore::read(std::string_view path) const {
    const auto* entry = find(path);
    if (!entry) return std::nullopt;
    // Subtracting avoids an overflow in offset + size: with 100 bytes of data, offset 90 and size
    // 20, 20 > 10 refuses the entry.
    if (entry->offset > data_.size() || entry->size > data_.size() - entry->offset) return std::nullopt;
    std::string out(entry->original_size, '\0');
    // Carries the buffer's capacity in and the number of bytes written out; a stream shorter than
    // original_size is refused as well.
    std::size_t decoded = out.size();
    const auto* input = reinterpret_cast<const std::uint8_t*>(data_.data() + entry->offset);
    if (BrotliDecoderDecompress(entry->size, input, &decoded, reinterpret_cast<std::uint8_t*>(out.data())) !=
            BROTLI_DECODER_RESULT_SUCCESS ||
        decoded != entry->original_size)
        return std::nullopt;
    return out;
}

std::vector<std::string_view> AssetStore::paths() const {
    std::vector<std::string_view> out;
    out.reserve(entries_.size());
    for (const auto& entry : entries_) out.push_back(entry.path);
    return out;
}

std::vector<std::string_view> AssetStore::script_digests() const {
    std::vector<std::string_view> out;
    for (const auto& entry : entries_)
        if (!entry.csp_digest.empty()) out.push_back(entry.csp_digest);
    return out;
}

std::string_view AssetStore::digest_of(std::string_view path) const {
    const auto* entry = find(path);
    // An unknown path and an entry without a digest both give an empty view.
    return entry ? entry->csp_digest : std::string_view();
}

} // namespace korvel::host
