#include "app/startup.hpp"

#include "app/commands.hpp"
#include "app/message_grammar.hpp"
#include "app/page_files.hpp"
#include "app/run_mode.hpp"
#include "app/window_size.hpp"
#include "app/window_tray.hpp"
#include "support/panic.hpp"
#include "support/phase_log.hpp"

#include <cstdio>
#include <exception>
#include <system_error>
#include <thread>

namespace korvel::app {
namespace {

// The stack the application context is built on; deep enough for the generated asset tables.
constexpr std::size_t kContextStackBytes = std::size_t{8} << 20;
constexpr std::string_view kContextThreadFailed = "unable to create thread with 8MiB stack";

// Puts the product name around failures from setup_app and from making the application; errors of
// the instance check and of the context thread are returned without it.
Error setup_error(Error cause) { return wrap(std::move(cause), std::string(kProductName)); }

struct InstanceCheck {
    std::shared_ptr<platform::Event> event;
    bool already_existed = false;
};

// An error and a missing handle are treated alike, and the caller gets the two fixed texts in
// place of the platform's own error.
Result<InstanceCheck> create_instance_event(platform::NamedObjects& objects, bool preview) {
    auto created = objects.create_event(instance_event_name(preview), platform::EventReset::automatic, false);
    if (!created || !created->handle) return fail(std::string(kInstanceCheckFailed), std::string(kInstanceEventFailed));
    return InstanceCheck{std::shared_ptr<platform::Event>(std::move(created->handle)), created->already_existed};
}

// Ends in one of four ways: an empty optional when no builder is registered, the applier on
// success, an error when the thread could not start, or the end of the process when the builder
// itself fails.
Result<std::optional<ContextApplier>> build_context(StartupParts& parts) {
    if (!parts.owners.context.build) return std::optional<ContextApplier>{};
    // Written on the large-stack thread and read here only after the runner has returned, which is
    // why no lock is needed. Still empty after a started run, it means the builder threw something
    // that is not a std::exception.
    std::optional<Result<ContextApplier>> built;
    const bool started = parts.large_stack(kContextStackBytes, [&] {
        // An exception must not escape the thread (that would abort the process): it is the thread failing.
        try {
            built = parts.owners.context.build();
        } catch (const std::exception& error) {
            report_panic();
            built = fail(error.what());
        } catch (...) {
            report_panic();
            built.reset();
        }
    });
    // Must be tested before the result: if the thread never started, built is empty too and would
    // be taken for a failed builder, ending the process.
    if (!started) return fail(std::string(kContextThreadFailed));
    if (!built || !*built) {
        std::fprintf(stderr, "korvel: building the application context failed%s%s\n", built ? ": " : "",
                     built ? built->error().full_text().c_str() : "");
        // std::_Exit runs no destructors or atexit handlers and need not flush streams, so the
        // message is flushed by hand first.
        std::fflush(stderr);
        std::_Exit(kContextFailedExit);
    }
    return std::optional<ContextApplier>(std::move(**built));
}

// A failed monitor query is an error, but having no primary monitor is not: metrics then stays
// empty, and kFallbackWindowSize is used whenever initial_window_size yields no size.
Result<host::LogicalSize> window_size(host::Application& app) {
    auto monitor = app.primary_monitor();
    if (!monitor) return std::unexpected(monitor.error());
    std::optional<MonitorMetrics> metrics;
    if (*monitor)
        metrics = MonitorMetrics{static_cast<double>((*monitor)->size.width),
                                 static_cast<double>((*monitor)->size.height), (*monitor)->scale_factor};
    const LogicalSize size = initial_window_size(metrics).value_or(kFallbackWindowSize);
    return host::LogicalSize{size.width, size.height};
}

} // namespace

Result<void> setup_app(Frame& frame, const StartupHandoff& handoff) {
    const auto& owners = frame.owners;
    if (owners.data_root.app_data_dir) {
        auto root = owners.data_root.app_data_dir();
        if (!root) return std::unexpected(setup_error(std::move(root.error())));
        std::error_code error;
        std::filesystem::create_directories(*root, error);
        if (error) return std::unexpected(setup_error(Error{error.message(), {}}));
    }

    auto size = window_size(frame.app);
    if (!size) return std::unexpected(setup_error(size.error()));
    const LogicalSize minimum = minimum_window_size({size->width, size->height});

    host::WindowOptions options;
    options.label = kMainWindow;
    options.url = host::kStartPage;
    options.title = kWindowTitle;
    options.decorations = false; // the pages draw their own title bar
    options.visible = false;     // shown by the handshake or the terms panel
    options.offscreen = frame.mode.preview;
    options.inner_size = *size;
    options.min_inner_size = host::LogicalSize{minimum.width, minimum.height};
    options.background = kWindowBackground;
    if (owners.data_root.prepare_webview_profile) {
        auto profile = owners.data_root.prepare_webview_profile();
        if (!profile) return std::unexpected(setup_error(profile.error()));
        options.profile_dir = std::move(*profile);
    }
    phase_log::mark("profile-ready");
    options.init_script = build_init_script({.preview = frame.mode.preview,
                                             .preview_started = frame.preview_started,
                                             .soak = frame.mode.soak,
                                             .short_soak = frame.mode.short_soak,
                                             .safe_mode = frame.state.safe_mode});
    if (owners.data_root.navigation_filter) options.navigation_filter = owners.data_root.navigation_filter;
    options.on_download = [&frame](const host::PageDownload& download) { on_page_download(frame, download); };
    auto window = frame.app.create_window(std::move(options));
    if (!window) return std::unexpected(setup_error(window.error()));
    phase_log::mark("window-created");

    // After the window, so the page starts loading while the hidden tray icon is made.
    host::TrayOptions tray;
    tray.id = kTrayId;
    tray.tooltip = kProductName;
    tray.menu = {{std::string(kTrayRestoreItem), std::string(kTrayRestoreText), true},
                 {std::string(kTrayExitItem), std::string(kTrayExitText), true}};
    tray.visible = false; // shown only while the window is in the tray
    tray.on_menu = [&frame](std::string_view item) { on_tray_menu_event(frame, item); };
    tray.on_icon = [&frame](const host::TrayIconEvent& event) { on_tray_icon_event(frame, event); };
    if (auto created = frame.app.create_tray(std::move(tray)); !created)
        return std::unexpected(setup_error(created.error()));
    phase_log::mark("tray-created");

    if (handoff.has_event && handoff.event) {
        try {
            start_instance_listener(frame, handoff.event);
        } catch (const std::system_error& error) {
            return std::unexpected(setup_error(Error{error.what(), {}}));
        }
    }

    (*window)->set_close_handler([&frame] { return on_main_window_close(frame); });
    return {};
}

// Does nothing when no crash guard is registered; the hook in run calls it whatever the exit code.
void on_app_exit(const Frame& frame) {
    if (frame.owners.crash_guard.clear_marker) frame.owners.crash_guard.clear_marker();
}

Result<RunOutcome> run(StartupParts& parts) {
    const RunMode mode = RunMode::from_arguments(parts.arguments);
    Owners& owners = parts.owners;

    StartupHandoff handoff;
    if (mode.uses_instance_event()) {
        auto check = create_instance_event(parts.platform.objects, mode.preview);
        if (!check) return std::unexpected(check.error());
        const bool handover_pending = owners.restart.pending && owners.restart.pending();
        if (check->already_existed && !handover_pending) {
            (void)check->event->set();
            return RunOutcome{HandedOver{}};
        }
        handoff.has_event = true;
        handoff.event = std::move(check->event);
    }

    StartupFlags flags;
    flags.terms_accepted = owners.terms.load_terms_accepted && owners.terms.load_terms_accepted();
    flags.restarted = owners.restart.pending && owners.restart.pending();
    if (flags.terms_accepted && owners.reporting.init) owners.reporting.init();
    flags.safe_mode = owners.crash_guard.startup_guard && owners.crash_guard.startup_guard(flags.restarted);
    handoff.safe_mode = flags.safe_mode;

    auto context = build_context(parts);
    if (!context) return std::unexpected(context.error());
    phase_log::mark("context-built");

    auto made = parts.make_application();
    if (!made) return std::unexpected(setup_error(made.error()));
    phase_log::mark("application-made");
    parts.running = std::make_unique<RunningCore>();
    parts.running->app = std::move(*made);
    parts.running->state = std::make_unique<State>(flags);
    parts.running->frame = std::make_unique<Frame>(*parts.running->state, owners, *parts.running->app, parts.platform,
                                                   mode, parts.arguments, parts.blocking, parts.working_dir);
    host::Application& app = *parts.running->app;
    Frame& frame = *parts.running->frame;
    frame.preview_started = preview_start_time(parts.preview_start);

    if (owners.commands.covers) {
        auto registered = app.register_scheme(
            "covers", [&frame](const host::SchemeRequest& request, const host::SchemeResponder& responder) {
                image_task(frame, request, responder);
            });
        if (!registered) return std::unexpected(setup_error(registered.error()));
    }
    app.set_command_handler([&frame](const host::Invocation& invocation, const host::CommandResponder& responder) {
        return route_command(frame, invocation, responder);
    });
    app.set_setup_hook([&frame, handoff](host::Application&) { return setup_app(frame, handoff); });
    app.set_exit_hook([&frame](host::Application&, int) { on_app_exit(frame); });
    app.set_end_request_handler([&frame] { end_application(frame, 0); });
    if (*context) (**context)(app);

    auto ended = app.run();
    if (!ended) return std::unexpected(ended.error());
    return RunOutcome{*ended};
}

} // namespace korvel::app
