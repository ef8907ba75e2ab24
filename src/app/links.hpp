#pragma once
// Outside pages the pages open by a bare word: the fixed link table, then the article links the content readers
// collected in State.
#include "app/state.hpp"
#include "support/result.hpp"

#include <functional>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kUnknownLink = "Неизвестная ссылка";
inline constexpr std::string_view kOpenLinkFailed = "Не удалось открыть ссылку";
inline constexpr std::string_view kNotHttpsLink = "Condition failed: `url.starts_with(\"https://\")`";

// The developer blog page on the wiki: the "devblog" link, and the page its entries' links point into.
[[nodiscard]] std::string dev_blog_url();

// The fixed table; keys match exactly and case-sensitively.
[[nodiscard]] std::optional<std::string> link_url(std::string_view key);

// The fixed table's answer when it had one, else a copy of the article link (the map is locked for the copy only).
[[nodiscard]] std::optional<std::string> lookup_link(const State& state, std::optional<std::string> fixed,
                                                     std::string_view key);

// Hands an https URL to the desktop's browser; the opener is the platform's and reports its own failure.
using BrowserOpener = std::function<Result<void>(std::string_view url)>;
[[nodiscard]] Result<void> open_link(const BrowserOpener& opener, std::string_view url);

} // namespace korvel::app
