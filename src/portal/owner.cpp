#include "portal/owner.hpp"

#include "portal/content_owner.hpp"
#include "portal/dev_blog.hpp"
#include "portal/population.hpp"
#include "portal/site_reader.hpp"

namespace korvel::portal {

FeedSources site_feed_sources(std::shared_ptr<const Cache> cache) {
    FeedSources sources;
    sources.list = [](app::State& state) { return refresh_portal(state, false); };
    sources.projects = [](app::State& state) { return refresh_portal(state, true); };
    sources.dev_blog = [](app::State& state) { return fetch_dev_blog(state); };
    if (cache) {
        sources.cache.save = [cache](app::State& state, std::string_view kind, const json::object& result) {
            save_feed(*cache, kind, result, state);
        };
        sources.cache.load = [cache](app::State& state, std::string_view kind) {
            return load_feed(*cache, kind, state);
        };
    }
    return sources;
}

void register_owner(app::Owners& owners, const app::CoreServices& services) {
    auto cache = make_cache(owners, services);
    auto sources = std::make_shared<const FeedSources>(site_feed_sources(cache));
    const auto refresh_word = [sources](std::string_view word) {
        return [sources, word](const app::MessageContext& context, std::string_view) -> Result<void> {
            refresh_feed(context.frame, word, *sources);
            return {};
        };
    };
    owners.messages.add_word("refresh", refresh_word("refresh"));
    owners.messages.add_word("projects", refresh_word("projects"));
    owners.messages.add_word("devRefresh", refresh_word("devRefresh"));
    owners.messages.add_prefix("slotsFree:", [](const app::MessageContext& context, std::string_view ids) {
        return on_slots_free(context.frame, ids);
    });
    owners.threads.refresh = [sources](app::Frame& frame, app::RefreshKind kind) {
        refresh_feed(frame, kind, *sources);
    };
    owners.commands.population = [](app::Frame& frame, std::string_view window, std::string_view server,
                                    std::string_view range) {
        return population_command(frame, window, server, range);
    };
    register_content(owners, std::move(cache));
}

} // namespace korvel::portal
