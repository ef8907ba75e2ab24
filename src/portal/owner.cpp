/*
 * Connects the portal to the core by registering handlers for the refresh words, the free-slot
 * prefix and the refresh thread. The word handlers and the thread share one immutable FeedSources.
 */
#include "portal/owner.hpp"

#include "portal/site_reader.hpp"

namespace korvel::portal {

FeedSources site_feed_sources() {
    FeedSources sources;
    // The flag is the one difference between the two readers.
    sources.list = [](app::State& state) { return refresh_portal(state, false); };
    sources.projects = [](app::State& state) { return refresh_portal(state, true); };
    return sources;
}

void register_owner(app::Owners& owners, const app::CoreServices&) {
    auto sources = std::make_shared<const FeedSources>(site_feed_sources());
    const auto refresh_word = [sources](std::string_view word) {
        // The handler stores word as a view, so it must be given text that outlives it, such as
        // the literals below.
        return [sources, word](const app::MessageContext& context, std::string_view) -> Result<void> {
            refresh_feed(context.frame, word, *sources);
            return {};
        };
    };
    owners.messages.add_word("refresh", refresh_word("refresh"));
    owners.messages.add_word("projects", refresh_word("projects"));
    owners.messages.add_prefix("slotsFree:", [](const app::MessageContext& context, std::string_view ids) {
        return on_slots_free(context.frame, ids);
    });
    owners.threads.refresh = [sources](app::Frame& frame, app::RefreshKind kind) {
        refresh_feed(frame, kind, *sources);
    };
}

} // namespace korvel::portal
