#pragma once
// The one request that sends an event to Sentry, apart from its sending, so its rules can be read back.
#include "portal/http_client.hpp"
#include "support/json.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace korvel::reports {

// The envelope POST for `event` under the DSN, cut off after 8 seconds; none when the DSN does not parse or the
// envelope cannot be built.
[[nodiscard]] std::optional<portal::PostRequest> sentry_request(std::string_view dsn, const json::object& event,
                                                                std::uint64_t unix_seconds);

} // namespace korvel::reports
