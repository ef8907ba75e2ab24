/*
 * Holds a constant table that ties each known payload key of the "ostrel" channel to the area that
 * writes it, and answers lookups by scanning it. Debug builds of emit_ostrel ask it about every
 * top-level key before sending.
 */
#include "app/event_keys.hpp"

#include <array>
#include <utility>

namespace korvel::app {
namespace {

using enum EventWriter;

// The size is written out, so a new key must raise it. Too small a number fails to compile, while
// too large a one pads the table with an empty key that would be found as a frame key.
constexpr std::array<std::pair<std::string_view, EventWriter>, 54> kEventKeys = {{
    // game status snapshot
    {"version", game},
    {"pid", game},
    {"rageRunning", game},
    {"official", game},
    {"rage", game},
    {"edition", game},
    {"game", game},
    {"previousPatch", updates},
    {"reporting", reports},
    {"releaseNotes", updates},
    {"games", game},
    {"desktop", frame},
    {"alreadyRunning", frame},
    {"inTray", frame},
    {"savedFile", frame},
    // failed launch message
    {"error", frame},
    {"command", frame},
    {"eventId", frame},
    // launch wait
    {"pending", game},
    {"elapsed", game},
    {"waitId", game},
    {"timedOut", game},
    {"cancelled", game},
    {"started", game},
    {"ping", game},
    {"ms", game},
    {"system", game},
    {"diagnosticSaved", game},
    {"list", portal},
    {"news", portal},
    {"project", portal},
    {"patches", portal},
    {"offline", portal},
    {"unavailable", portal},
    {"cached", portal},
    {"articleId", portal},
    {"lines", portal},
    {"video", portal},
    {"savedStory", portal},
    {"cacheBytes", portal},
    {"reportsPending", reports},
    {"integrity", updates},
    {"history", updates},
    {"available", updates},
    {"updateSize", updates},
    {"unsigned", updates},
    {"releaseError", updates},
    {"progress", updates},
    {"phase", updates},
    {"downloadId", updates},
    {"speed", updates},
    {"eta", updates},
    {"downloadCancelled", updates},
    {"installError", updates},
}};

} // namespace

std::optional<EventWriter> event_key_writer(std::string_view key) noexcept {
    // Names must match exactly, case included: "games" gives game, "Games" falls through to
    // nullopt. The first match wins, so a key listed twice would keep its earlier writer.
    for (const auto& [name, writer] : kEventKeys)
        if (name == key) return writer;
    return std::nullopt;
}

} // namespace korvel::app
