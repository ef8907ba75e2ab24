#pragma once
// The pure logic over the release repository's records: versions from tags, whether one record is an acceptable
// signed update, which record of a feed to offer, the short rows the pages show, and the latest tag from the web
// host's redirect. No network access, no state.
#include "app/state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::updates {

using Version = std::array<std::uint32_t, 3>;
// What an acceptable release yields; stored as the state's available update.
using ReleaseCandidate = app::AvailableUpdate;

inline constexpr std::string_view kAssetName = "Korvel-Launcher.exe";
// GitHub allows far larger assets; a launcher program above this is not one of ours.
inline constexpr std::uint64_t kMaxAssetSize = 200'000'000;

// The signing key and where the feed lives. Production code uses `release_source()`; tests make their own.
struct ReleaseSource {
    std::string repository; // "owner/name"
    std::string web_host;   // "github.com"
    std::string api_host;   // "api.github.com"
    std::string key_text;   // base64 of the public key's SubjectPublicKeyInfo; empty: nothing verifies
};

[[nodiscard]] ReleaseSource release_source();

[[nodiscard]] std::optional<Version> parse_release_version(std::string_view text);
[[nodiscard]] Version running_version();
[[nodiscard]] std::string version_text(const Version& v); // "X.Y.Z"

[[nodiscard]] bool is_published_release(const json::value& record);
[[nodiscard]] std::optional<ReleaseCandidate> parse_release(const ReleaseSource& source, const json::value& record,
                                                            const Version& reference);
[[nodiscard]] std::optional<ReleaseCandidate>
pick_offered_release(const ReleaseSource& source, const json::array& records, const Version& reference);
// One {"tag", "date", "body"} row per published record, in feed order.
[[nodiscard]] json::array parse_release_entry(const json::array& records);
// The description as the pages see it: before any comment and before a "SHA-256" section, trimmed.
[[nodiscard]] std::string cut_release_body(std::string_view body);

// The raw Location header of the latest-release redirect, none when the request failed.
[[nodiscard]] std::optional<Version> latest_tag_from_location(const ReleaseSource& source,
                                                              const std::optional<std::string>& location);

[[nodiscard]] std::string release_list_url(const ReleaseSource& source);
[[nodiscard]] std::string release_by_tag_url(const ReleaseSource& source, std::string_view tag);
[[nodiscard]] std::string latest_release_url(const ReleaseSource& source);
[[nodiscard]] std::string asset_download_url(const ReleaseSource& source, std::string_view tag);

// The exact bytes a release signature covers.
[[nodiscard]] std::string release_message(std::string_view repository, std::string_view tag,
                                          std::string_view digest_hex);

// Verifies a base64 DER ECDSA signature over `message` with the base64 SPKI key; false for any malformed input.
[[nodiscard]] bool verify_release_signature(std::string_view key_text, std::string_view signature_text,
                                            std::string_view message);

// Digests written in either letter case name the same bytes; the signature still covers the text as written.
[[nodiscard]] bool same_digest(std::string_view a, std::string_view b) noexcept;

} // namespace korvel::updates
