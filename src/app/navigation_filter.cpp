#include "app/navigation_filter.hpp"

#include "app/migration.hpp"
#include "host/schemes.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>
#include <string>

namespace korvel::app {
namespace {

struct AllowedPlace {
    std::string_view scheme;
    std::string_view host;
    std::string_view path;
};

constexpr std::string_view kPageHost = "localhost";

// The pages' own start page and the transfer page of the settings migration. Windows has a third row, the
// "http" host under which its web view serves the pages; this host serves them only under the page scheme, so
// that row would open a door to plain http and nothing of ours behind it.
constexpr std::array kAllowedPlaces{
    AllowedPlace{host::kPageScheme, kPageHost, "/index.html"},
    AllowedPlace{host::kPageScheme, kPageHost, "/"},
    AllowedPlace{"https", kTransferHost, kTransferPagePath},
};

bool is_unreserved(char c) {
    return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
           c == '_' || c == '~';
}

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Only unreserved characters are decoded: an escaped "/" stays inside its segment, as the engine keeps it.
std::string decode_unreserved(std::string_view in) {
    std::string out;
    for (std::size_t i = 0; i < in.size(); ++i) {
        if (in[i] == '%' && i + 2 < in.size()) {
            const int hi = hex_value(in[i + 1]);
            const int lo = hex_value(in[i + 2]);
            if (hi >= 0 && lo >= 0 && is_unreserved(static_cast<char>(hi * 16 + lo))) {
                out += static_cast<char>(hi * 16 + lo);
                i += 2;
                continue;
            }
        }
        out += in[i];
    }
    return out;
}

// RFC 3986 section 5.2.4, where ".." at the root stays at the root as the engine resolves it.
std::string without_dot_segments(std::string_view in) {
    std::string out;
    const auto drop_last_segment = [&] {
        const auto slash = out.rfind('/');
        out.erase(slash == std::string::npos ? 0 : slash);
    };
    while (!in.empty()) {
        if (in.starts_with("../")) {
            in.remove_prefix(3);
        } else if (in.starts_with("./")) {
            in.remove_prefix(2);
        } else if (in.starts_with("/./")) {
            in.remove_prefix(2);
        } else if (in == "/.") {
            in = "/";
        } else if (in.starts_with("/../")) {
            in.remove_prefix(3);
            drop_last_segment();
        } else if (in == "/..") {
            in = "/";
            drop_last_segment();
        } else if (in == "." || in == "..") {
            in = {};
        } else {
            const auto end = in.find('/', 1);
            const auto segment = in.substr(0, end);
            out += segment;
            in.remove_prefix(segment.size());
        }
    }
    return out;
}

} // namespace

bool allows_navigation(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return false;
    boost::urls::url url(*parsed);
    // Lower-case scheme and host, decoded unreserved characters and resolved dot segments: the address the
    // engine would load, not its spelling. Boost.URL's own path normalisation also decodes an escaped "/", which
    // would move segment boundaries, so the path is ours.
    const std::string path = without_dot_segments(decode_unreserved(url.encoded_path()));
    url.normalize_scheme();
    url.normalize_authority();
    if (url.has_port() || !url.has_authority()) return false;
    const std::string_view scheme = url.scheme();
    const std::string_view host = url.encoded_host();
    for (const auto& place : kAllowedPlaces)
        if (scheme == place.scheme && host == place.host && path == place.path) return true;
    return false;
}

} // namespace korvel::app
