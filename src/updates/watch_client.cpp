// The watch loop's web client; kept apart from the feed logic, which core-only builds carry without libcurl.
#include "portal/http_client.hpp"
#include "updates/update_status.hpp"

#include <exception>
#include <memory>

namespace korvel::updates {
namespace {

// GitHub asks for a user agent; the watch sends the product name alone.
constexpr const char* kWatchUserAgent = "Korvel-Launcher";
constexpr std::chrono::milliseconds kWatchTimeout{10'000};

} // namespace

std::optional<std::function<std::optional<std::string>(const std::string&)>> make_watch_client() {
    std::shared_ptr<portal::HttpClient> client;
    try {
        client = std::make_shared<portal::HttpClient>(kWatchUserAgent);
    } catch (const std::exception&) {
        return std::nullopt;
    }
    return [client](const std::string& url) -> std::optional<std::string> {
        portal::HttpRequest request{.url = url, .timeout = kWatchTimeout, .head_only = true, .follow_redirects = false};
        auto head = client->get(request, [](std::string_view) -> Result<void> { return {}; });
        if (!head) return std::nullopt;
        return head->location;
    };
}

} // namespace korvel::updates
