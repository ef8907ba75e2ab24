#pragma once
// The population-history service's answer, read strictly: a listed key twice at its level, a missing required
// key, a wrong type or a number that is not a plain unsigned 32-bit integer makes the whole answer invalid.
// Boost.JSON's value parser would keep the last of a repeated key silently, so this reads with its streaming
// parser. No network here.
#include "support/json.hpp"
#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::portal {

// More readings than this is not an answer for one chart.
inline constexpr std::size_t kMaxReadings = 4096;
// A count above this is not a real player count.
inline constexpr std::uint32_t kMaxPlayers = 1'000'000;

struct Reading {
    std::string timestamp;
    std::optional<std::uint32_t> players; // null or absent: no value
};

struct PopulationResponse {
    std::uint32_t server_id = 0;
    std::string name;
    std::vector<Reading> readings;
};

struct PopulationSample {
    std::int64_t time = 0; // UTC milliseconds
    std::uint32_t players = 0;
};

// The whole body as one answer; only white space may follow it.
[[nodiscard]] Result<PopulationResponse> read_response(std::string_view body);

// Equal when ASCII letters match without regard to case and every other byte matches exactly.
[[nodiscard]] bool same_server_name(std::string_view a, std::string_view b) noexcept;

// The usable readings as samples in ascending time (stable), equal neighbours reduced to the first.
[[nodiscard]] std::vector<PopulationSample> samples_from(const std::vector<Reading>& readings);

// [{"time":…,"players":…}, …], keys in that order.
[[nodiscard]] json::value write_samples(const std::vector<PopulationSample>& samples);

} // namespace korvel::portal
