#pragma once
// News covers and video posters for the pages' "covers" scheme: only the two kinds of image the launcher shows,
// served from the cache folder or downloaded once, checked by their leading bytes, and answered with a strict set
// of headers.
#include "host/schemes.hpp"
#include "portal/cache.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::portal {

inline constexpr std::uint64_t kImageLimit = 5 * 1024 * 1024;
// About a hundred covers: every cover of the news pages, with room for posters.
inline constexpr std::uint64_t kImageBudget = 32 * 1024 * 1024;
// A query holds one image address; more is not a page's request.
inline constexpr std::size_t kCoversQueryLimit = 3072;
// Keeps a page of covers from taking every connection and pool thread. Only downloads count: a cached image is
// served however many run.
inline constexpr std::size_t kMaxImageDownloads = 6;

// A video thumbnail of one of the three sizes, or an image of the news folder of the image storage.
[[nodiscard]] bool valid_image(std::string_view url);

// "image/jpeg", "image/png", "image/webp" or "image/avif" by the leading bytes.
[[nodiscard]] std::optional<std::string_view> image_type(std::string_view bytes) noexcept;

// The cached bytes, or a download that is then kept.
[[nodiscard]] Result<std::string> fetch_image(const Cache& cache, std::string_view url);

// 200 with the image, or 404 with an empty body; never throws. The cache is asked before the download limit, so
// only real downloads wait for a place, and never two of one URL at once.
[[nodiscard]] host::SchemeResponse image_response(const Cache& cache, std::string_view query) noexcept;

} // namespace korvel::portal
