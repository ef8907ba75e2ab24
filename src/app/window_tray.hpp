#pragma once
// The main window and the tray: hiding to the tray and restoring, suspending the web view, the tray's menu and
// clicks, the close guard while an update installs, and the single-instance listener.
#include "app/frame.hpp"
#include "host/tray.hpp"
#include "host/window.hpp"
#include "platform/named_objects.hpp"

#include <chrono>
#include <memory>
#include <stop_token>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kTrayUnavailable = "Трей недоступен";
inline constexpr std::string_view kTrayRestoreItem = "restore";
inline constexpr std::string_view kTrayExitItem = "exit";
// Sent to the main window's page before the application ends: its listeners store what the page holds (the
// live play session).
inline constexpr std::string_view kLeavingEvent = "leaving";
// How long the end waits for the page. Its save takes milliseconds; a hung or dead page must not keep the
// launcher from ending, nor a log-out waiting.
inline constexpr std::chrono::milliseconds kPageSaveBound{1500};

// Shows the tray icon and hides the calling window; nothing while an update installs.
[[nodiscard]] Result<void> hide_to_tray(Frame& frame, std::string_view window);

// Brings the main window back from the tray; every failure is ignored so it gets as far as it can.
void restore_from_tray(Frame& frame);

// Queues the suspension (true) or resumption (false) of the main web view for the main thread.
void suspend_webview(Frame& frame, bool suspended);

void on_tray_menu_event(Frame& frame, std::string_view item_id);
void on_tray_icon_event(Frame& frame, const host::TrayIconEvent& event);

// Every way out of the application (the window's close, the tray's "exit", an update's restart, the desktop's
// request to end): the page is asked to save first, then the application ends with `code` once it answered or
// the bound passed. Only the first call counts.
void end_application(Frame& frame, int code);

// The main window's close guard: refused while an update installs; otherwise the close becomes
// end_application, which ends the application once the page has saved.
[[nodiscard]] host::CloseDecision on_main_window_close(Frame& frame);

// The listener polls for the pages being shown; a short step keeps the hand-over quick without spinning.
inline constexpr std::chrono::milliseconds kShownPollStep{50};

// Body of the listener thread: each signal of the single-instance event brings the window forward once the pages
// have been shown. Ends when the wait fails (the handle is no longer usable) or, for a frame that is torn down,
// when stop is requested and the event set.
void instance_listener(Frame& frame, platform::Event& event, std::stop_token stop = {});

// Starts the listener as a thread the frame owns.
void start_instance_listener(Frame& frame, std::shared_ptr<platform::Event> event);

} // namespace korvel::app
