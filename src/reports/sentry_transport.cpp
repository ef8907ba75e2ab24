/*
 * Joins the DSN and envelope helpers into one POST and sends it, turning each outcome into a
 * delivery code. sentry_request does no network work; send_event calls it, posts the result and
 * passes the status and any retry-after value to answer_code.
 */
#include "reports/sentry_transport.hpp"

#include "reports/sentry.hpp"

#include <exception>

namespace korvel::reports {

std::optional<portal::PostRequest> sentry_request(std::string_view dsn_text, const json::object& event,
                                                  std::uint64_t unix_seconds) {
    const auto dsn = parse_dsn(dsn_text);
    if (!dsn) return std::nullopt;
    const auto envelope = build_envelope(event);
    if (!envelope) return std::nullopt;
    portal::PostRequest request;
    request.url = envelope_url(*dsn);
    request.body = *envelope;
    request.headers = {auth_header(*dsn, unix_seconds), "Content-Type: application/x-sentry-envelope"};
    request.timeout = kSendTimeout;
    return request;
}

int send_event(std::string_view dsn_text, const json::object& event, std::uint64_t unix_seconds) {
    try {
        const auto request = sentry_request(dsn_text, event, unix_seconds);
        // Nothing was sent, yet the caller gets the same two-minute retry code as for a missing
        // answer.
        if (!request) return kRetryUnknown;
        // With redirects off, a 3xx status reaches answer_code and becomes a 120-second retry.
        const portal::HttpClient client(portal::ClientOptions{.follow_redirects = false});
        const auto answer = client.post(*request);
        if (!answer) return kRetryUnknown;
        std::optional<std::string> retry_after;
        if (auto it = answer->headers.find("retry-after"); it != answer->headers.end()) retry_after = it->second;
        return answer_code(answer->status, retry_after);
    } catch (const std::exception&) {
        // The client could not be built (curl's set-up failed).
        return kRetryUnknown;
    }
}

} // namespace korvel::reports
