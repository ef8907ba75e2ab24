/*
 * Answers an article id with its text lines and video id, read live from the site or, if that
 * fails, from the copy on disk. fetch_article_text looks the id up in the shared link map, so the
 * link must be there before the call. Each good live read is also handed to save_article, which
 * feeds later fallbacks. excerpt_payload turns either outcome into an object to emit.
 */
#include "portal/article_reader.hpp"

#include "portal/article_text.hpp"
#include "portal/site_data.hpp"
#include "portal/site_reader.hpp"

#include <optional>
#include <string>
#include <utility>

namespace korvel::portal {
namespace {

constexpr const char* kNotAnArticle = "Адрес не ведёт на статью сайта";

json::array to_json(const std::vector<std::string>& lines) { return json::array(lines.begin(), lines.end()); }

json::value video_value(const std::optional<std::string>& video) {
    return video ? json::value(*video) : json::value(nullptr);
}

Result<json::object> network_attempt(const Cache& cache, std::string_view id, const std::string& address) {
    auto values = extract_next_data(address);
    if (!values) return std::unexpected(std::move(values.error()));
    if (!values->is_object()) return fail(kNoData);
    // The view points into `values`, which must outlive it; the lines and the video id are owned
    // copies.
    const std::string_view body = article_body(values->get_object());
    auto lines = article_lines(body, kMaxArticleLines);
    auto video = find_video_id(body);
    // A video without text still counts as an article. With neither, the attempt fails before
    // anything is saved.
    if (lines.empty() && !video) return fail(kNoPublication);
    save_article(cache, address, lines, video);
    json::object out;
    out.reserve(3);
    out.emplace("articleId", id);
    out.emplace("lines", to_json(lines));
    out.emplace("video", video_value(video));
    return out;
}

} // namespace

std::string_view article_body(const json::object& values) {
    for (const auto& entry : values) {
        const json::object* value = entry.value().if_object();
        if (!value) continue;
        // A "text" that is not a string is passed over, but an empty string ends the search.
        if (const json::value* text = json::find(*value, "text"); text && text->is_string())
            return {text->get_string().data(), text->get_string().size()};
    }
    return {};
}

Result<json::object> fetch_article_text(app::State& state, const Cache& cache, std::string_view id) {
    // Copies the address out, so the slow network read runs after the callback has returned.
    const auto address = state.links.with([&](const auto& links) -> std::optional<std::string> {
        const auto found = links.find(std::string(id));
        if (found == links.end()) return std::nullopt;
        return found->second;
    });
    if (!address) return fail(kArticleNotFound);
    if (!address->starts_with(site_news_url() + "/") || !id.starts_with("article")) return fail(kNotAnArticle);

    auto fresh = network_attempt(cache, id, *address);
    if (fresh) return fresh;
    auto saved = load_article(cache, *address);
    // With no saved copy either, the caller gets the network error, not a cache one.
    if (!saved) return std::unexpected(std::move(fresh.error()));
    json::object out;
    out.reserve(4);
    out.emplace("articleId", id);
    out.emplace("lines", to_json(saved->lines));
    out.emplace("video", video_value(saved->video));
    out.emplace("savedStory", true);
    return out;
}

json::object excerpt_payload(Result<json::object> result, std::string_view message) {
    if (result) return std::move(*result);
    std::string_view id = message;
    // "excerpt:article12" gives "article12"; a message without the prefix is used whole as the id.
    if (id.starts_with(kExcerptPrefix)) id.remove_prefix(kExcerptPrefix.size());
    json::object out;
    out.emplace("articleId", id);
    out.emplace("lines", json::array());
    return out;
}

} // namespace korvel::portal
