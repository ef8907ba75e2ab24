/*
 * Fetches a page of the project site, extracts its page data and passes that with the state to
 * read_portal_values. A failed fetch or extraction returns its error before the state is handed
 * on.
 */
#include "portal/site_reader.hpp"

#include "portal/http_client.hpp"
#include "portal/site_data.hpp"

#include <chrono>

namespace korvel::portal {

Result<json::value> extract_next_data(std::string_view url) {
    auto page = fetch_text(url);
    if (!page) return std::unexpected(std::move(page.error()));
    return extract_page_data(*page);
}

Result<json::object> refresh_portal(app::State& state, bool projects) {
    auto values = extract_next_data(projects ? site_news_url() : site_base_url());
    if (!values) return std::unexpected(std::move(values.error()));
    return read_portal_values(*values, projects, state, std::chrono::steady_clock::now());
}

Result<json::object> refresh_portal_and_emit(app::State& state, bool projects, const OstrelEmitter& emit) {
    auto result = refresh_portal(state, projects);
    // An empty `emit` is skipped, since calling an empty std::function throws.
    if (result && emit) emit(*result);
    return result;
}

} // namespace korvel::portal
