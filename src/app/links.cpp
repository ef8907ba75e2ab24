/*
 * Turns the bare words that pages send into addresses and hands addresses to the desktop's
 * browser. The answer of the fixed table goes into `lookup_link` as `fixed`, which falls back to
 * the article links in the shared state only when the table had none. `open_link` is the last step
 * and takes a finished address, not a word.
 */
#include "app/links.hpp"

#include "korvel/build_settings.hpp"

#include <array>
#include <utility>

namespace korvel::app {
namespace {

namespace s = korvel::settings;

// Joins the parts as they are, with no separator or escaping, so `path` must bring its own leading
// slash.
std::string https(std::string_view host, std::string_view path) {
    std::string out = "https://";
    out += host;
    out += path;
    return out;
}

std::string repository_page(std::string_view path) {
    std::string out = https(s::kReleasesHost, "/");
    out += s::kReleasesRepo;
    out += path;
    return out;
}

} // namespace

std::string dev_blog_url() { return https(s::kWikiHost, s::kDevBlogPath); }

std::optional<std::string> link_url(std::string_view key) {
    if (key == "vk") return std::string(s::kVkUrl);
    if (key == "buy") return https(s::kKeyShopHost, "/purchase");
    if (key == "news") return https(s::kSiteHost, "/news");
    if (key == "wiki") return https(s::kWikiHost, "/");
    if (key == "music") return https(s::kSiteHost, "/user/boombox");
    if (key == "forum") return https(s::kForumHost, "/");
    if (key == "donate") return https(s::kSiteHost, "/donate");
    if (key == "profile") return https(s::kSiteHost, "/login");
    if (key == "support") return https(s::kSiteHost, "/user/report");
    if (key == "discord") return std::string(s::kDiscordUrl);
    if (key == "youtube") return std::string(s::kYoutubeUrl);
    if (key == "release") return repository_page("/releases/latest");
    if (key == "devblog") return dev_blog_url();
    if (key == "download") return https(s::kSiteHost, "/download");
    if (key == "telegram") return std::string(s::kTelegramUrl);
    if (key == "requirements") return https(s::kGameStoreHost, "/en/game/buy-gta-v");
    if (key == "releaseArchive") return repository_page("/releases");
    return std::nullopt;
}

std::optional<std::string> lookup_link(const State& state, std::optional<std::string> fixed, std::string_view key) {
    if (fixed) return fixed;
    // The string is copied while the lock is held, so the caller gets no reference into the
    // guarded map.
    return state.links.with([&](const auto& links) -> std::optional<std::string> {
        const auto found = links.find(std::string(key));
        if (found == links.end()) return std::nullopt;
        return found->second;
    });
}

Result<void> open_link(const BrowserOpener& opener, std::string_view url) {
    if (!url.starts_with("https://")) return fail(std::string(kNotHttpsLink));
    if (!opener) return fail(std::string(kOpenLinkFailed));
    if (auto opened = opener(url); !opened) return fail(std::string(kOpenLinkFailed), opened.error().full_text());
    return {};
}

} // namespace korvel::app
