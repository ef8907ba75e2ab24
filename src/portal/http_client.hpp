#pragma once
// The one web client of the core: HTTPS only (the request and every redirect), HTTP/1.1, no cookies, no
// decompression, certificate and host-name checks on, a total deadline per request, connections reused across
// requests. Safe to call from any number of threads at once; each request blocks its caller.
#include "portal/body_limit.hpp"
#include "support/result.hpp"

#include <chrono>
#include <cstdint>
#include <expected>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::portal {

// A page of the project site is far below this; anything larger is not a page we read.
inline constexpr std::uint64_t kTextLimit = 12 * 1024 * 1024;
// What a POST's answer may carry; the sender needs its status and headers, never a large body.
inline constexpr std::size_t kPostAnswerLimit = 64 * 1024;
inline constexpr std::size_t kPostHeaderLimit = 64;
// Covers a slow mobile link while keeping a dead server from holding a pool thread for long.
inline constexpr std::chrono::milliseconds kRequestTimeout{12'000};

enum class HttpFailure {
    invalid_url, // not an absolute https URL; no connection was made
    insecure,    // a redirect to a scheme other than https
    connect,     // name resolution or connection
    tls,         // handshake or certificate
    send,        // writing the request
    receive,     // reading the answer, connection dropped
    timeout,     // the deadline passed
    status,      // a status outside 200-299
    too_large,   // the body went over its limit
    stopped,     // the body sink stopped the transfer
    other,
};

struct HttpError {
    HttpFailure kind = HttpFailure::other;
    long status = 0; // the answer's status when one was received
    Error error;
    bool head_received = false; // a 2xx head arrived before the failure: the body was cut short
};
template <class T> using HttpResult = std::expected<T, HttpError>;

struct HttpRequest {
    std::string url;
    std::chrono::milliseconds timeout = kRequestTimeout; // total: connection, redirects and body
    bool head_only = false;                              // HEAD: no body is asked for
    bool follow_redirects = true;                        // off: a 3xx answer is returned as it is, with its Location
    std::string user_agent;                              // empty: the client's own
    // Asked while the transfer runs, also while it waits on a silent server; false stops it (HttpFailure::stopped).
    std::function<bool()> keep_going;
    // Called when a 2xx head has arrived, before its body.
    std::function<void()> on_head;
};

struct ResponseHead {
    long status = 0;
    std::string final_url;               // after redirects
    std::optional<std::string> location; // the last answer's Location header as sent
};

struct Response {
    long status = 0;
    std::string final_url;
    std::string body;
};

// One POST: the body and extra header lines ("Name: value") are sent as given.
struct PostRequest {
    std::string url;
    std::string body;
    std::vector<std::string> headers;
    std::chrono::milliseconds timeout = kRequestTimeout;
};

// The answer to a POST: its status and headers (names in lower case). The body is read and dropped.
struct PostAnswer {
    long status = 0;
    std::map<std::string, std::string> headers;
};

struct ClientOptions {
    // Off for senders whose peer must answer itself: a redirect is then the answer.
    bool follow_redirects = true;
};

// Receives the body of a 2xx answer piece by piece (at most 64 KiB each). An error stops the transfer and comes
// back as HttpFailure::stopped with that error.
using BodySink = std::function<Result<void>(std::string_view piece)>;

class HttpClient {
public:
    HttpClient();
    // A client of its own that sends `user_agent` unless a request names one; throws when curl cannot start.
    explicit HttpClient(std::string user_agent);
    explicit HttpClient(ClientOptions options);
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    // GETs the URL. For a 2xx answer the body streams into `sink`; for any other status the body is not read and
    // the head is returned with that status (the caller decides what it means).
    [[nodiscard]] HttpResult<ResponseHead> get(const HttpRequest& request, const BodySink& sink) const;

    // POSTs the body. Any status is an answer; a body over kPostAnswerLimit ends the read and keeps the status.
    [[nodiscard]] HttpResult<PostAnswer> post(const PostRequest& request) const;

    struct Impl;

private:
    std::unique_ptr<Impl> impl_;
};

// The shared client, built by the first caller while others wait. A failure to build it ends the process.
[[nodiscard]] HttpClient& http_client();

// GET with the shared client, reading a 2xx body within `limit` bytes: at most limit + 1 bytes are ever held, and
// more than `limit` fails with kTooLarge (HttpFailure::too_large). Other statuses fail without reading the body.
[[nodiscard]] HttpResult<Response> read_body_limited(const HttpRequest& request, std::uint64_t limit);

// GET with the shared client: 2xx only, at most kTextLimit bytes, strict UTF-8.
[[nodiscard]] Result<std::string> fetch_text(std::string_view url);

// The error a status outside 200-299 gives.
[[nodiscard]] HttpError status_error(long status, std::string_view url);

} // namespace korvel::portal
