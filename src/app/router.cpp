/*
 * Turns one text message from a window into one handler call or one opened link; the first step
 * that takes the message decides the result. Handlers live in a MessageTable, which registers the
 * frame's own words on construction and accepts more afterwards, with the first registration of a
 * word or prefix winning. A handler gets a MessageContext naming the frame and the calling window,
 * and works through the window, the frame or the atomic flags in frame.state. Failures travel back
 * as the Result of route_message.
 */
#include "app/router.hpp"

#include "app/handshake.hpp"
#include "app/links.hpp"
#include "app/message_grammar.hpp"
#include "app/window_tray.hpp"
#include "support/phase_log.hpp"

#include <algorithm>

namespace korvel::app {
namespace {

constexpr std::string_view kRendered = "rendered";

// The window is looked up by label for each message, because it may have closed since sending it;
// the handlers then return kWindowClosed instead of dereferencing null.
Result<std::shared_ptr<host::Window>> calling_window(const MessageContext& context) {
    auto window = context.frame.app.window(context.window);
    if (!window) return fail(host::kWindowClosed);
    return window;
}

// While an install is running the request is dropped but still reported as success, so the page
// sees no error and the window stays open.
Result<void> on_close(const MessageContext& context, std::string_view) {
    if (context.frame.state.installing.load()) return {};
    auto window = calling_window(context);
    if (!window) return std::unexpected(window.error());
    return (*window)->request_close();
}

Result<void> on_min(const MessageContext& context, std::string_view) {
    auto window = calling_window(context);
    if (!window) return std::unexpected(window.error());
    return (*window)->minimize();
}

// Acts as a toggle: the current state is queried on each call, and a failed query ends the handler
// before the window is touched.
Result<void> on_max(const MessageContext& context, std::string_view) {
    auto window = calling_window(context);
    if (!window) return std::unexpected(window.error());
    const auto maximized = (*window)->is_maximized();
    if (!maximized) return std::unexpected(maximized.error());
    return *maximized ? (*window)->unmaximize() : (*window)->maximize();
}

Result<void> on_rendered(const MessageContext& context, std::string_view) {
    phase_log::mark("rendered");
    context.frame.reset_crash_guard();
    context.frame.state.ui_shown.store(true);
    context.frame.signal_restart_handover();
    return {};
}

// Gets only the text after the prefix, so "scale:125" arrives as "125". Parsing comes before the
// window lookup, so a malformed number is reported even when the window is gone.
Result<void> on_scale(const MessageContext& context, std::string_view argument) {
    const auto number = parse_unsigned_32(argument);
    if (!number) return std::unexpected(number.error());
    auto window = calling_window(context);
    if (!window) return std::unexpected(window.error());
    return (*window)->set_zoom(zoom_factor(*number, context.frame.mode.preview));
}

// The member pointer fixes which flag is written at registration, while the State it applies to
// comes from the context of each call. This lets one function serve both watch switches, on and
// off.
MessageHandler set_flag(std::atomic<bool> State::*flag, bool value) {
    return [flag, value](const MessageContext& context, std::string_view) -> Result<void> {
        (context.frame.state.*flag).store(value);
        return {};
    };
}

} // namespace

void register_frame_messages(MessageTable& table) {
    table.add_word("close", on_close);
    table.add_word("min", on_min);
    table.add_word("max", on_max);
    table.add_word("tray", [](const MessageContext& context, std::string_view) {
        return hide_to_tray(context.frame, context.window);
    });
    table.add_word("ready", [](const MessageContext& context, std::string_view) {
        phase_log::mark("ready");
        return on_ui_ready(context.frame, context.window);
    });
    table.add_word(std::string(kRendered), on_rendered);
    table.add_word("watchReleases", set_flag(&State::watch_releases, true));
    table.add_word("stopReleases", set_flag(&State::watch_releases, false));
    table.add_word("watchSlots", set_flag(&State::watch_slots, true));
    table.add_word("stopSlots", set_flag(&State::watch_slots, false));
    table.add_prefix("scale:", on_scale);
}

// Since the frame's words go in first, a later add_word("close", ...) returns false and the
// built-in handler stays.
MessageTable::MessageTable() { register_frame_messages(*this); }

bool MessageTable::add_word(std::string word, MessageHandler handler) {
    if (word.empty() || !handler) return false;
    return words_.try_emplace(std::move(word), std::move(handler)).second;
}

// Only prefixes listed in kMessagePrefixes are accepted, because route_message walks that list and
// would never look up another one.
bool MessageTable::add_prefix(std::string_view prefix, MessageHandler handler) {
    if (!handler || std::ranges::find(kMessagePrefixes, prefix) == kMessagePrefixes.end()) return false;
    return prefixes_.try_emplace(std::string(prefix), std::move(handler)).second;
}

bool MessageTable::set_launch(MessageHandler handler) {
    if (!handler || launch_) return false;
    launch_ = std::move(handler);
    return true;
}

// The result points at the handler stored in the table, not at a copy; null means the word is not
// registered.
const MessageHandler* MessageTable::word(std::string_view message) const {
    const auto found = words_.find(message);
    return found == words_.end() ? nullptr : &found->second;
}

const MessageHandler* MessageTable::prefix(std::string_view prefix) const {
    const auto found = prefixes_.find(prefix);
    return found == prefixes_.end() ? nullptr : &found->second;
}

// A registered rule replaces the built-in one entirely, terms_accepted check included; it gets the
// state so that it can read the flag itself.
bool passes_terms_gate(const Frame& frame, std::string_view message) {
    if (frame.owners.terms.allowed_before_acceptance)
        return frame.owners.terms.allowed_before_acceptance(frame.state, message);
    return frame.state.terms_accepted.load() || window_word_allowed_before_acceptance(message);
}

Result<void> open_link_word(Frame& frame, std::string_view word) {
    // The lookup precedes the preview test, so a self-check run still fails on an unknown link and
    // merely skips opening a known one.
    const auto url = lookup_link(frame.state, link_url(word), word);
    if (!url) return fail(std::string(kUnknownLink));
    if (frame.mode.preview) return {};
    return open_link([&frame](std::string_view target) { return frame.platform.links.open_url(target); }, *url);
}

Result<void> route_message(Frame& frame, std::string_view window, std::string_view message) {
    if (!passes_terms_gate(frame, message)) return fail(std::string(kAcceptTermsFirst));
    const MessageContext context{frame, window};

    // "rendered" means something only after "ready"; before, it is an unknown word like any other.
    const bool word_active = message != kRendered || frame.state.ui_ready.load();
    if (const auto* handler = frame.owners.messages.word(message); handler && word_active)
        return (*handler)(context, {});

    // List order decides when a message matches more than one prefix. A match without a handler
    // stops the search, so no later prefix is tried, but the launch and link steps below still
    // run.
    for (const auto prefix : kMessagePrefixes) {
        if (!message.starts_with(prefix)) continue;
        if (const auto* handler = frame.owners.messages.prefix(prefix))
            return (*handler)(context, message.substr(prefix.size()));
        break; // an owner not built: the message can only be an unknown link
    }

    // Unlike the prefix handlers, the launch handler gets the whole message with its prefix still
    // on.
    if (message.starts_with(kLaunchPrefix))
        if (const auto* handler = frame.owners.messages.launch()) return (*handler)(context, message);

    return open_link_word(frame, message);
}

} // namespace korvel::app
