#pragma once
// Reads the project site's home page (servers and latest news) and news page into the state's server and link
// maps and into the lists the pages show.
#include "app/state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <functional>
#include <string_view>

namespace korvel::portal {

// Sends one payload on the "ostrel" channel; the core frame supplies it.
using OstrelEmitter = std::function<void(const json::object&)>;

// Fetches the page and returns its page data (the value at "/props/pageProps/values").
[[nodiscard]] Result<json::value> extract_next_data(std::string_view url);

// `projects` false: the home page, {"list", "news"}, and the server map is replaced. `projects` true: the news
// page, {"project"}. Accepted news items enter the link map in both modes, also when the read fails later.
[[nodiscard]] Result<json::object> refresh_portal(app::State& state, bool projects);

// refresh_portal, and on success the result goes out unchanged through `emit`.
[[nodiscard]] Result<json::object> refresh_portal_and_emit(app::State& state, bool projects, const OstrelEmitter& emit);

} // namespace korvel::portal
