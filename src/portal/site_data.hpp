#pragma once
// The project site's embedded page data and the lists read from it. No network here: the reader in
// site_reader.hpp fetches the pages and hands their text to these functions.
#include "app/state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <string>
#include <string_view>

namespace korvel::portal {

inline constexpr const char* kPortalFormatChanged = "Формат портала изменился";
inline constexpr const char* kNoData = "Нет данных";
inline constexpr const char* kNoServers = "Нет серверов";
inline constexpr const char* kNewsUnavailable = "Новости недоступны";

// "https://" + the site host, no trailing slash.
[[nodiscard]] std::string site_base_url();
[[nodiscard]] std::string site_news_url();
[[nodiscard]] std::string article_url(std::string_view alias);

// One label ([0-9a-z-], 1 to 63 characters, no "-" at either end), a dot and the project domain.
[[nodiscard]] bool is_project_host(std::string_view host) noexcept;
// Every character an ASCII letter, digit, "_" or "-"; the empty text passes (callers check length).
[[nodiscard]] bool is_slug(std::string_view text) noexcept;

// The value at "/props/pageProps/values" of the page's `<script id="__NEXT_DATA__"` element.
[[nodiscard]] Result<json::value> extract_page_data(std::string_view page);

// Reads server rows (home page only) and news items from the page data. Every accepted news item enters the link
// map as it is read; the server map is replaced as a whole, and only when at least one server was read.
// Home page: {"list": [...], "news": [...]}; news page (`projects`): {"project": [...]}.
[[nodiscard]] Result<json::object> read_portal_values(const json::value& values, bool projects, app::State& state,
                                                      app::MonotonicInstant now);

} // namespace korvel::portal
