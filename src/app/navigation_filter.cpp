#include "app/navigation_filter.hpp"

#include "app/migration.hpp"
#include "host/schemes.hpp"

#include <boost/url/parse.hpp>
#include <boost/url/url.hpp>

#include <array>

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

} // namespace

bool allows_navigation(std::string_view text) {
    auto parsed = boost::urls::parse_uri(text);
    if (!parsed) return false;
    boost::urls::url url(*parsed);
    // Lower-case scheme and host, decoded unreserved characters and resolved dot segments: the address the
    // engine would load, not its spelling.
    url.normalize();
    if (url.has_port() || !url.has_authority()) return false;
    const std::string_view scheme = url.scheme();
    const std::string_view host = url.encoded_host();
    const std::string_view path = url.encoded_path();
    for (const auto& place : kAllowedPlaces)
        if (scheme == place.scheme && host == place.host && path == place.path) return true;
    return false;
}

} // namespace korvel::app
