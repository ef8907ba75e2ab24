/*
 * Ties the state, the registered owners and the host application together for the handlers, and
 * ends the threads that use them when the frame goes. Calls to optional owner hooks pass through
 * here, so a hook nobody registered is skipped.
 */
#include "app/frame.hpp"

#include "app/event_keys.hpp"
#include "app/message_grammar.hpp"

#include <cstdio>
#include <utility>

namespace korvel::app {

// State, owners and app are kept as references and must outlive the frame.
Frame::Frame(State& state, const Owners& owners, host::Application& app, platform::Services platform, RunMode mode,
             std::vector<std::string> arguments, BlockingRunner blocking, std::filesystem::path working_dir)
    : state(state), owners(owners), app(app), platform(platform), mode(mode), arguments(std::move(arguments)),
      working_dir(std::move(working_dir)), blocking_(std::move(blocking)) {}

Frame::~Frame() {
    workers.stop_and_join();
    if (!listener.joinable()) return;
    // The stop is requested before the event is signalled, so a listener woken by the signal can
    // already see it.
    listener.request_stop();
    // Another listener on the same event may take a signal meant for this one, so signal until it has ended.
    while (listener_event && !listener_ended.load()) {
        (void)listener_event->set();
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // Joined here because members are destroyed in reverse order: listener_ended would go before
    // the jthread's own destructor could join a thread still using it.
    listener.join();
}

void Frame::run_blocking(std::function<void()> task) const { blocking_(std::move(task)); }

std::shared_ptr<host::Window> Frame::main_window() const { return app.window(kMainWindow); }

Result<void> Frame::show_main_window() const {
    const auto window = main_window();
    if (!window) return fail(host::kWindowClosed);
    return window->show();
}

Result<void> Frame::focus_main_window() const {
    const auto window = main_window();
    if (!window) return fail(host::kWindowClosed);
    return window->focus();
}

void Frame::reset_crash_guard() const {
    if (owners.crash_guard.write_marker) owners.crash_guard.write_marker(0);
}

void Frame::signal_restart_handover() const {
    if (owners.restart.signal) owners.restart.signal();
}

void Frame::init_reporting() const {
    if (owners.reporting.init) owners.reporting.init();
}

// An unregistered hook counts as reporting off.
bool Frame::reporting_on() const { return owners.reporting.enabled && owners.reporting.enabled(); }

void notify_free_slots(Frame& frame, std::string_view names) { frame.notices.notify(frame.app, names); }

void emit_ostrel(host::Application& app, json::object payload) {
#ifndef NDEBUG
    // Only top-level keys are checked, before the payload is moved away; an unknown one is logged
    // and still sent.
    for (const auto& member : payload)
        if (!event_key_writer(member.key()))
            std::fprintf(stderr, "korvel: event key \"%.*s\" is not in the key table\n",
                         static_cast<int>(member.key().size()), member.key().data());
#endif
    (void)app.emit(kOstrelChannel, json::value(std::move(payload)));
}

} // namespace korvel::app
