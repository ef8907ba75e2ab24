/*
 * Answers a window's request for one server's player history. population_command checks the
 * window, the accepted terms and the server name, then fetch_population_history downloads the
 * readings and compares the answer with what was asked. The detailed reasons stay inside: the
 * command replaces them with one general text.
 */
#include "portal/population.hpp"

#include "app/app_context.hpp"
#include "app/message_grammar.hpp"
#include "korvel/build_settings.hpp"
#include "portal/http_client.hpp"

namespace korvel::portal {

std::string population_url(std::uint32_t id, std::string_view range) {
    return "https://" + std::string(settings::kPopulationHost) + "/api/servers/korvel/" + std::to_string(id) +
           "?range=" + std::string(range);
}

Result<std::vector<PopulationSample>> fetch_population_history(std::uint32_t id, std::string_view name,
                                                               std::string_view range,
                                                               std::chrono::milliseconds timeout) {
    // The range goes into the URL unescaped, so one of these three spellings is required before
    // anything is sent.
    if (range != "24h" && range != "7d" && range != "30d") return fail(kPopulationUnavailable, "unknown range");
    const std::string url = population_url(id, range);
    auto response = read_body_limited(HttpRequest{url, timeout}, kPopulationBodyLimit);
    if (!response) return std::unexpected(std::move(response.error().error));
    // A redirect elsewhere is not this server's history, however valid its answer.
    if (response->final_url != url) return fail(kPopulationUnavailable, "moved to " + response->final_url);
    auto answer = read_response(response->body);
    if (!answer) return std::unexpected(std::move(answer.error()));
    // Both id and name must match, so a well-formed answer about another server is refused.
    if (answer->server_id != id || !same_server_name(answer->name, name))
        return fail(kPopulationUnavailable, "another server");
    auto samples = samples_from(answer->readings);
    if (samples.empty()) return fail(kPopulationUnavailable, "no usable reading");
    return samples;
}

Result<json::value> population_command(app::Frame& frame, std::string_view window, std::string_view server,
                                       std::string_view range, std::chrono::milliseconds timeout) {
    try {
        if (window != app::kMainWindow || !frame.state.terms_accepted.load()) return fail(kPopulationLocked);
        constexpr std::string_view kPrefix = "server";
        if (!server.starts_with(kPrefix)) return fail(kBadServerNumber);
        // "server12" leaves "12", which becomes the id 12 used in the URL.
        const auto number = app::parse_unsigned_32(server.substr(kPrefix.size()));
        if (!number) return fail(kBadServerNumber);
        // The name is copied out of the map, so the slow request below runs outside with and holds
        // no reference into it.
        const auto name = frame.state.servers.with([server](const auto& servers) -> std::optional<std::string> {
            const auto found = servers.find(std::string(server));
            if (found == servers.end()) return std::nullopt;
            return found->second.name;
        });
        if (!name) return fail(kUnknownPopulationServer);
        auto samples = fetch_population_history(*number, *name, range, timeout);
        if (!samples) return fail(kPopulationUnavailable);
        return write_samples(*samples);
    } catch (...) {
        // Exceptions, such as a failed allocation, also end as a plain error and do not reach the
        // caller.
        return fail(kPopulationFailed);
    }
}

} // namespace korvel::portal
