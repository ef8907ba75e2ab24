#pragma once
// Our own small Sentry client: the event built from a report, its envelope, and one POST per event. Only the
// attributes listed in build_sentry_event are sent; nothing of the client itself (no SDK name, no server name).
#include "reports/report.hpp"
#include "support/json.hpp"

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::reports {

// Delivery codes: 0 delivered, 1 refused (dropped), n >= 2 retry after n seconds.
inline constexpr int kDelivered = 0;
inline constexpr int kRefused = 1;
// No answer or an unexpected one: wait two minutes, long enough not to hammer a service in trouble.
inline constexpr int kRetryUnknown = 120;
// Sentry's own default back-off when a 429 names no time.
inline constexpr int kRetryRateLimited = 300;
// A report send must never hold the delivery thread long.
inline constexpr std::chrono::milliseconds kSendTimeout{8'000};

struct Dsn {
    std::string public_key; // 32 hexadecimal digits
    std::string host;       // with ":port" when the DSN names one
    std::string project;    // decimal digits
};

// "https://<32 hex>@<host>[:port]/<project>"; anything else is none.
[[nodiscard]] std::optional<Dsn> parse_dsn(std::string_view text);
[[nodiscard]] std::string envelope_url(const Dsn& dsn);
[[nodiscard]] std::string auth_header(const Dsn& dsn, std::uint64_t unix_seconds);

// None when the id is not a UUID or a frame is outside the source path table.
[[nodiscard]] std::optional<json::object> build_sentry_event(const Report& report);
// A header line with the event id, then one "event" item with its length.
[[nodiscard]] std::optional<std::string> build_envelope(const json::object& event);

// Delivery code of an answer: its status and its "retry-after" header, when there was one.
[[nodiscard]] int answer_code(long status, const std::optional<std::string>& retry_after);

// Sends one event over a client of its own (HTTPS only, no redirects, 8 s in all); the delivery code.
[[nodiscard]] int send_event(std::string_view dsn, const json::object& event, std::uint64_t unix_seconds);

} // namespace korvel::reports
