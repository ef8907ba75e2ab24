#pragma once
// URL schemes: the page scheme that serves the packed pages, and asynchronous schemes whose responder may answer
// from any thread.
#include "support/result.hpp"

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::host {

// The pages live at korvel://localhost/; the scheme is registered secure and CORS-enabled.
inline constexpr std::string_view kPageScheme = "korvel";
inline constexpr std::string_view kPageOrigin = "korvel://localhost";
// The start page, relative to the page origin.
inline constexpr std::string_view kStartPage = "index.html";

// "korvel://localhost/" followed by `path` without its leading slashes.
[[nodiscard]] std::string page_url(std::string_view path);
// The origin under which the pages reach a custom scheme, e.g. "covers://localhost".
[[nodiscard]] std::string scheme_origin(std::string_view scheme);
// True for URLs whose origin is exactly the page origin (no port, no user info).
[[nodiscard]] bool is_page_origin(std::string_view url);

// Content type by the file name's extension; "application/octet-stream" when unknown.
[[nodiscard]] std::string_view mime_type_for(std::string_view path);

struct SchemeRequest {
    std::string uri;    // the whole request URI
    std::string method; // "GET" for page loads
    std::string path;   // the URI's path, starting with "/"
    std::string query;  // the text after the first "?", or empty
    std::string window_label;
};

struct SchemeResponse {
    int status = 200;
    std::string content_type;
    std::vector<std::pair<std::string, std::string>> headers;
    std::string body; // bytes
};

// Answers one scheme request, once, from any thread. An unanswered request is answered 404 with no body when the
// last copy goes away.
class SchemeResponder {
public:
    using Deliver = std::function<void(SchemeResponse)>;
    explicit SchemeResponder(Deliver deliver);

    bool respond(SchemeResponse response) const;
    [[nodiscard]] bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Called on the main thread; it must return at once and answer later (from a pool thread, say).
using SchemeHandler = std::function<void(const SchemeRequest&, const SchemeResponder&)>;

// What the page scheme serves for a request path: the bytes and the path they were found under, whose extension
// gives the content type (a fallback to "index.html" is served as HTML).
struct PageAsset {
    std::string path;
    std::string bytes;
};
// Called on the main thread for each page request; nothing found is answered 404.
using PageResolver = std::function<std::optional<PageAsset>(std::string_view path)>;

// Scheme names a caller may register: lower-case letters, digits, "+", "-", ".", starting with a letter, and not
// the page scheme or one the web engine owns.
[[nodiscard]] Result<void> check_scheme_name(std::string_view name);

} // namespace korvel::host
