/*
 * Builds page and scheme addresses, picks content types, vets names for custom schemes and carries
 * the answer to a scheme request back to whoever asked. The address and type helpers are plain
 * functions over constant tables and keep no state between calls. A SchemeResponder is a thin
 * handle: its copies share one state object, whose atomic flag lets a single answer through and
 * whose destructor answers 404 if none came.
 */
#include "host/schemes.hpp"

#include <algorithm>
#include <array>
#include <atomic>

namespace korvel::host {
namespace {

struct MimeEntry {
    std::string_view extension;
    std::string_view type;
};

// Module scripts must be served with a JavaScript type or the engine refuses to run them.
constexpr std::array kMimeTypes{
    MimeEntry{"html", "text/html; charset=utf-8"},
    MimeEntry{"htm", "text/html; charset=utf-8"},
    MimeEntry{"js", "text/javascript; charset=utf-8"},
    MimeEntry{"mjs", "text/javascript; charset=utf-8"},
    MimeEntry{"css", "text/css; charset=utf-8"},
    MimeEntry{"json", "application/json"},
    MimeEntry{"map", "application/json"},
    MimeEntry{"txt", "text/plain; charset=utf-8"},
    MimeEntry{"md", "text/plain; charset=utf-8"},
    MimeEntry{"svg", "image/svg+xml"},
    MimeEntry{"png", "image/png"},
    MimeEntry{"jpg", "image/jpeg"},
    MimeEntry{"jpeg", "image/jpeg"},
    MimeEntry{"gif", "image/gif"},
    MimeEntry{"webp", "image/webp"},
    MimeEntry{"avif", "image/avif"},
    MimeEntry{"ico", "image/x-icon"},
    MimeEntry{"woff2", "font/woff2"},
    MimeEntry{"woff", "font/woff"},
    MimeEntry{"ttf", "font/ttf"},
    MimeEntry{"otf", "font/otf"},
    MimeEntry{"wasm", "application/wasm"},
};

// Schemes the web engine handles itself; registering one of them would either fail or shadow the real thing.
constexpr std::array<std::string_view, 12> kReservedSchemes{
    "http", "https", "file", "data", "blob", "about", "javascript", "ws", "wss", "ftp", "webkit", "resource"};

// ASCII only and independent of the locale; bytes outside A to Z, UTF-8 ones included, pass
// unchanged.
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

} // namespace

std::string page_url(std::string_view path) {
    while (!path.empty() && path.front() == '/') path.remove_prefix(1);
    std::string out(kPageOrigin);
    out += '/';
    out += path;
    return out;
}

std::string scheme_origin(std::string_view scheme) {
    std::string out(scheme);
    out += "://localhost";
    return out;
}

bool is_page_origin(std::string_view url) {
    if (!url.starts_with(kPageOrigin)) return false;
    const auto rest = url.substr(kPageOrigin.size());
    return rest.empty() || rest.front() == '/' || rest.front() == '?' || rest.front() == '#';
}

std::string_view mime_type_for(std::string_view path) {
    // Cutting to the last segment first keeps a dot in a folder from counting: "v1.css/readme"
    // gives the name "readme" and so no extension.
    const auto slash = path.find_last_of('/');
    const auto name = slash == std::string_view::npos ? path : path.substr(slash + 1);
    const auto dot = name.find_last_of('.');
    if (dot == std::string_view::npos) return "application/octet-stream";
    const auto ext = name.substr(dot + 1);
    // Only the requested side is lowered, so the table's extensions must be lower case; "LOGO.PNG"
    // then matches "png".
    for (const auto& entry : kMimeTypes) {
        if (entry.extension.size() == ext.size() &&
            std::equal(ext.begin(), ext.end(), entry.extension.begin(), [](char a, char b) { return lower(a) == b; }))
            return entry.type;
    }
    return "application/octet-stream";
}

Result<void> check_scheme_name(std::string_view name) {
    const auto bad = [&] { return fail("Недопустимое имя схемы адресов: " + std::string(name)); };
    if (name.empty() || !(name.front() >= 'a' && name.front() <= 'z')) return bad();
    for (char c : name) {
        const bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.';
        if (!ok) return bad();
    }
    if (name == kPageScheme) return bad();
    for (auto reserved : kReservedSchemes)
        if (name == reserved) return bad();
    return {};
}

struct SchemeResponder::Shared {
    Deliver deliver;
    std::atomic<bool> answered{false};

    bool settle(SchemeResponse response) {
        // The exchange picks one winner among racing threads; a later response is dropped and its
        // caller gets false. The flag is already set while deliver is still running.
        if (answered.exchange(true)) return false;
        if (deliver) deliver(std::move(response));
        return true;
    }
    // Runs on whichever thread drops the last copy, so deliver may be called from there.
    ~Shared() {
        if (!answered.load()) settle(SchemeResponse{404, "text/plain", {}, {}});
    }
};

SchemeResponder::SchemeResponder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

bool SchemeResponder::respond(SchemeResponse response) const { return shared_->settle(std::move(response)); }

bool SchemeResponder::answered() const { return shared_->answered.load(); }

} // namespace korvel::host
