#pragma once
// How the subsystems plug into the core's frame.
//
// The frame (start-up, command bridge, router, start-up handshake, window and tray) names an owner for every
// message, handshake key and start-up decision, but implements only its own. Every other owner registers here,
// once, before the application is built: src/core/owner_registration.cpp calls each subsystem's
// `register_owner(app::Owners&, const app::CoreServices&)` (or the matching function of an src/app unit). The
// core links every subsystem, and a test checks that the product's registration leaves no seam empty. The frame
// still checks each seam before using it, because its own tests build tables with only some owners; with a seam
// left empty it
// - lets its dispatch messages fall through to the link lookup, so they fail with "Неизвестная ссылка";
// - treats its command (`agreement`, `legacy`, `population`) as unknown, which the host rejects;
// - skips its start-up decision (the flag stays false), its handshake contribution and its thread.
// It never answers in an owner's place.
//
// Registering messages:
//     owners.messages.add_word("refresh", handler);       // an exact, case-sensitive word
//     owners.messages.add_prefix("ping:", handler);       // one of kMessagePrefixes; the argument is the rest
//     owners.messages.set_launch(handler);                // "server…" messages no earlier rule took; the
//                                                         // argument is the whole message
// A handler runs on the blocking pool and gets the frame and the calling window's label (MessageContext); it
// reports results as events (emit_ostrel) and failures as its Result's error, whose message the page shows.
// add_word and add_prefix refuse (answer false) a word or prefix that is already taken, the frame's own words
// included, and add_prefix refuses a prefix that is not in the frame's list, because the matching order is the
// frame's.
//
// Terms: `terms.allowed_before_acceptance` replaces the frame's built-in gate rule (accepted, or one of "close",
// "min", "max", "download"); `terms.load_terms_accepted` is the start-up reader of the acceptance flag (without
// it the flag starts false, so only those four words pass). The `agreement` command body is
// `commands.agreement`; the frame operations it needs (showing the main window, the crash-guard reset, the
// restart hand-over signal, starting error reporting) are the `Frame` functions of app/frame.hpp.
#include "app/run_mode.hpp"
#include "app/state.hpp"
#include "host/schemes.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>

namespace korvel::host {
class Application;
}
namespace korvel::platform {
struct Services;
}

namespace korvel::app {

class Frame;

struct MessageContext {
    Frame& frame;
    std::string_view window; // the calling window's label
};

using MessageHandler = std::function<Result<void>(const MessageContext&, std::string_view argument)>;

class MessageTable {
public:
    // Starts with the frame's own words.
    MessageTable();

    bool add_word(std::string word, MessageHandler handler);
    bool add_prefix(std::string_view prefix, MessageHandler handler);
    bool set_launch(MessageHandler handler);

    [[nodiscard]] const MessageHandler* word(std::string_view message) const;
    [[nodiscard]] const MessageHandler* prefix(std::string_view prefix) const;
    [[nodiscard]] const MessageHandler* launch() const { return launch_ ? &launch_ : nullptr; }

private:
    std::map<std::string, MessageHandler, std::less<>> words_;
    std::map<std::string, MessageHandler, std::less<>> prefixes_;
    MessageHandler launch_;
};

// What the process was given, for owners that capture services at registration.
struct CoreServices {
    platform::Services& platform;
    std::span<const std::string> arguments; // the program path included
    const RunMode& mode;
};

enum class RefreshKind { list, projects, dev_blog };

// What the games owner adds to the handshake: the status snapshot's keys and the found games.
struct GameReport {
    json::object status;
    json::array games;
};

// Applies the application context (identity, capability, page assets, icon) to the application before it runs.
using ContextApplier = std::function<void(host::Application&)>;

struct Owners {
    MessageTable messages;

    // Built on a thread of its own with an 8 MiB stack at start, then applied to the application.
    struct Context {
        std::function<Result<ContextApplier>()> build;
        // The official launcher's brand assets, asked for page paths the packed assets lack.
        std::function<std::optional<std::string>(std::string_view path)> brand;
    } context;

    struct Terms {
        std::function<bool(const State&, std::string_view message)> allowed_before_acceptance;
        std::function<bool()> load_terms_accepted;
    } terms;

    struct Restart {
        // Whether a restart hand-over is pending; asked without signalling it.
        std::function<bool()> pending;
        // Tells a pending hand-over that the pages are shown.
        std::function<void()> signal;
    } restart;

    struct Reporting {
        std::function<void()> init;
        std::function<bool()> enabled; // the process-wide reporting flag
        // Records a failed launch message; answers the report's id.
        std::function<std::optional<std::string>(std::string_view message, std::string_view error)>
            record_dispatch_error;
        // Records that the previous process ended without a clean exit (the crash guard found its marker), at
        // the crash guard's position.
        std::function<void(std::source_location where)> record_unclean_exit;
        // Report files waiting in the queue; 0 while reporting is off.
        std::function<std::size_t()> pending_reports;
        // Records an error report of a kind that carries nothing ("ServerList", "News", "DevBlog",
        // "LaunchTimeout", "UpdateInstall", "ReleaseCheck", ...: the kind's stored name) at the recording code's
        // position; answers the report's id when one was stored. Does nothing while reporting is off.
        std::function<std::optional<std::string>(std::string_view kind, std::source_location where)> record_report;
    } reporting;

    struct Content {
        // The content cache's size in bytes, without clearing it.
        std::function<Result<std::uint64_t>()> cache_size;
    } content;

    struct CrashGuard {
        // Answers safe mode; `restarted` is the restart hand-over's answer.
        std::function<bool(bool restarted)> startup_guard;
        std::function<void(std::uint8_t count)> write_marker;
        std::function<void()> clear_marker;
    } crash_guard;

    struct DataRoot {
        // The data root as a host path, or why it cannot be found; setup creates it.
        std::function<Result<std::filesystem::path>()> app_data_dir;
        std::function<Result<std::filesystem::path>()> prepare_webview_profile;
        std::function<bool(std::string_view url)> navigation_filter;
    } data_root;

    struct Handshake {
        std::function<GameReport(Frame&)> games;
        std::function<json::value()> previous_patch; // version text or null
        std::function<std::string()> release_notes;
        std::function<Result<json::object>(Frame&)> autostart_state; // {"desktop": {"startup": bool}}
    } handshake;

    struct GameStatus {
        // The pages' launch status: {"game": running image name or "", "pending": server or null, "waitId": ...};
        // an empty object when the processes could not be listed.
        std::function<json::object(Frame&)> launch_status;
    } game_status;

    struct Threads {
        // Each starts its loop on the frame's workers (`Frame::workers`) and ends it when asked to stop.
        std::function<void(Frame&)> start_release_watch;
        std::function<void(Frame&)> start_game_watch;
        // Runs one refresh to its end; the frame calls it on a short worker of its own.
        std::function<void(Frame&, RefreshKind)> refresh;
    } threads;

    struct Commands {
        std::function<Result<json::value>(Frame&, std::string_view window, std::string_view action)> agreement;
        std::function<Result<bool>(Frame&, std::string_view window)> legacy;
        // Runs on the blocking pool; `window` is the calling window's label.
        std::function<Result<json::value>(Frame&, std::string_view window, std::string_view server,
                                          std::string_view range)>
            population;
        // The "covers" image answer for a request's query (the text after the first "?"); the frame runs it on
        // the blocking pool, one task per request.
        std::function<host::SchemeResponse(Frame&, std::string_view query)> covers;
    } commands;
};

} // namespace korvel::app
