#pragma once
// Runs the three web lists on request, one run per kind at a time, and sends each result to the pages once; and
// turns the pages' free-slot ids into server names for the desktop notice.
#include "app/frame.hpp"
#include "app/owners.hpp"
#include "app/state.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <functional>
#include <map>
#include <string>
#include <string_view>

namespace korvel::portal {

// The readers behind the kinds. An empty reader is a kind not built yet: its run returns at once, without an event.
struct FeedSources {
    using Reader = std::function<Result<json::object>(app::State&)>;
    Reader list;     // {"list", "news"}; replaces the state's server map
    Reader projects; // {"project"}
    Reader dev_blog; // {"patches"}

    // The saved copy of the slow lists, one seam for both directions: without it nothing is saved and a failure
    // answers an empty list.
    struct Cache {
        std::function<void(app::State&, std::string_view kind, const json::object& result)> save;
        // The saved copy ({kind: items, "cached": time}), restoring its links; nothing without a usable copy.
        std::function<std::optional<json::object>(app::State&, std::string_view kind)> load;
    } cache;
};

// "projects" and "devRefresh" name their kinds; every other message is the server list.
[[nodiscard]] app::RefreshKind refresh_kind(std::string_view message) noexcept;

// One run of the kind: never fails towards the pages; every outcome is one "ostrel" event, or none when a run of
// the kind is already in progress (that run answers).
void refresh_feed(app::Frame& frame, app::RefreshKind kind, const FeedSources& sources);
inline void refresh_feed(app::Frame& frame, std::string_view message, const FeedSources& sources) {
    refresh_feed(frame, refresh_kind(message), sources);
}

// The pages send at most this many ids; surplus ids are not looked at.
inline constexpr std::size_t kMaxFreeSlotIds = 8;

// The names of the listed servers that are known and online, in message order, joined with ", ".
[[nodiscard]] std::string free_slot_names(std::string_view ids, const std::map<std::string, app::ServerEntry>& servers);

// "slotsFree:": the notice, only while the window sits in the tray with the watch on, never in a self-check run.
Result<void> on_slots_free(app::Frame& frame, std::string_view ids);

} // namespace korvel::portal
