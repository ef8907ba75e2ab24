#pragma once
// The text of a news article for the "excerpt:" message: read from the project site, kept in the cache, and
// taken from the cache when the site cannot be read.
#include "app/state.hpp"
#include "portal/cache.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <string_view>

namespace korvel::portal {

inline constexpr const char* kArticleNotFound = "Статья не найдена";
inline constexpr const char* kNoPublication = "Нет публикации";
inline constexpr std::string_view kExcerptPrefix = "excerpt:";

// The article body of a page's `values`: the "text" of the first entry, in page order, whose value has one.
[[nodiscard]] std::string_view article_body(const json::object& values);

// {"articleId", "lines", "video"} from the site, or the saved copy with "savedStory": true.
[[nodiscard]] Result<json::object> fetch_article_text(app::State& state, const Cache& cache, std::string_view id);

// The object to emit for an "excerpt:" message: the result, or {"articleId", "lines": []}.
[[nodiscard]] json::object excerpt_payload(Result<json::object> result, std::string_view message);

} // namespace korvel::portal
