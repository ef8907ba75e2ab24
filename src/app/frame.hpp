#pragma once
// The running core as every handler sees it: the one State, the registered owners, the host application, the
// desktop services and how the process was started. Built once by `run` and kept for the life of the process.
#include "app/free_slot_notice.hpp"
#include "app/owners.hpp"
#include "app/run_mode.hpp"
#include "app/state.hpp"
#include "host/application.hpp"
#include "platform/named_objects.hpp"
#include "platform/services.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/workers.hpp"

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace korvel::app {

// Hands a task that may block for seconds (web requests, dialogs, process scans) to the blocking pool.
using BlockingRunner = std::function<void(std::function<void()>)>;

inline constexpr std::string_view kTrayId = "ostrel";

class Frame {
public:
    Frame(State& state, const Owners& owners, host::Application& app, platform::Services platform, RunMode mode,
          std::vector<std::string> arguments, BlockingRunner blocking, std::filesystem::path working_dir);
    // Only tests tear a frame down (the product keeps it until the process ends); a frame that goes stops and
    // joins its workers and its listener first.
    ~Frame();
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    State& state;
    const Owners& owners;
    host::Application& app;
    platform::Services platform;
    const RunMode mode;
    const std::vector<std::string> arguments;
    // Where a self-check run writes its result and screenshots.
    const std::filesystem::path working_dir;
    FreeSlotNotifier notices;
    std::uint64_t preview_started = 0; // the init script's previewStarted
    // The single-instance listener and its event, once setup has started it.
    std::shared_ptr<platform::Event> listener_event;
    std::jthread listener;
    std::atomic<bool> listener_ended{false};
    // Set by the first way out (end_application); the ones after it find the end under way.
    std::atomic<bool> ending{false};
    // The threads that use the frame (the refreshes of every "ready", the game and release watches): asked to stop
    // and joined first when the frame goes.
    Workers workers;

    void run_blocking(std::function<void()> task) const;
    [[nodiscard]] std::shared_ptr<host::Window> main_window() const;

    // Frame operations the owners call (the agreement command among them); owners not built are skipped.
    Result<void> show_main_window() const;
    Result<void> focus_main_window() const;
    void reset_crash_guard() const;       // the crash-guard counter back to 0
    void signal_restart_handover() const; // a pending restart hand-over learns the pages are shown
    void init_reporting() const;
    [[nodiscard]] bool reporting_on() const;

private:
    BlockingRunner blocking_;
};

// The free-slot notice with the server names (the "slotsFree:" owner calls it on the blocking pool).
void notify_free_slots(Frame& frame, std::string_view names);

// Sends `payload` on the "ostrel" channel; a failed send is dropped, so no caller waits or fails.
void emit_ostrel(host::Application& app, json::object payload);

} // namespace korvel::app
