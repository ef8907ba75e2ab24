/*
 * Connects the updater to the core's frame by filling the shared Owners table with message
 * handlers, the release watch thread, start-up handshake values and restart hooks. A handler that
 * does update work builds its own UpdateContext from the frame that sent the message and passes it
 * to one function of the update code. Its success result says only that the message was taken; a
 * failed install, for instance, reaches the pages as an emitted event. The update files object and
 * the named objects are shared by all of these hooks, and cancelling or watching goes through the
 * frame's state alone.
 */
#include "updates/owner.hpp"

#include "app/frame.hpp"
#include "app/window_tray.hpp"
#include "portal/http_client.hpp"
#include "updates/release_notes.hpp"
#include "updates/restart_handover.hpp"
#include "updates/update_install.hpp"
#include "updates/update_status.hpp"
#include "updates/update_swap.hpp"

#include <cstdio>
#include <memory>
#include <thread>

namespace korvel::updates {

// The functions set here hold references to `frame` and `files`, so a context must not outlive
// either of them. The handlers keep theirs on the stack for one message.
UpdateContext update_context(app::Frame& frame, platform::UpdateFiles& files) {
    UpdateContext context{frame.state, release_source(), files, frame.platform.objects};
    context.preview = frame.mode.preview;
    context.current_exe_path = [&processes = frame.platform.processes] { return processes.current_exe_path(); };
    context.fetch_text = [](std::string_view url) { return portal::fetch_text(url); };
    context.emit = [&app = frame.app](json::object payload) { app::emit_ostrel(app, std::move(payload)); };
    const app::Owners& owners = frame.owners;
    // Hooks that another owner may not provide stay empty, and the update code tests for that:
    // without a data root no previous copy is kept, and without a launch status an install with
    // `after` set is refused.
    if (owners.data_root.app_data_dir)
        context.data_root = [&owners] {
            // A root that cannot be found becomes an empty path, which backups_folder reads as
            // "keep no copy".
            auto root = owners.data_root.app_data_dir();
            return root ? *root : std::filesystem::path();
        };
    if (owners.reporting.record_report) context.record_report = owners.reporting.record_report;
    if (owners.game_status.launch_status)
        context.launch_status = [&frame] { return frame.owners.game_status.launch_status(frame); };
    context.request_exit = [&frame](int code) { app::end_application(frame, code); };
    context.release_notes = [] { return builtin_release_notes(); };
    context.sleep = [](std::chrono::milliseconds pause) { std::this_thread::sleep_for(pause); };
    // The swap makes a second context when it is called, because `context` is a local that is
    // about to be returned and a reference to it would dangle. Building one only stores functions,
    // so the nested call does not recurse.
    context.swap = [&frame, &files](const SwapRequest& request) {
        UpdateContext inner = update_context(frame, files);
        return verify_installed_update(inner, request);
    };
    return context;
}

// The stored hooks outlive this call, so those that need the update files hold the shared pointer
// by value.
void register_owner(app::Owners& owners, const app::CoreServices& services) {
    // One set of update files for the process; handlers on any thread share it (it keeps no state).
    std::shared_ptr<platform::UpdateFiles> files = platform::make_update_files();

    owners.messages.add_word("history", [files](const app::MessageContext& message, std::string_view) {
        UpdateContext context = update_context(message.frame, *files);
        handle_history(context);
        return Result<void>{};
    });
    // Only a flag in the state changes here and in "stopReleases"; the watch thread is started
    // separately by start_release_watch.
    owners.messages.add_word("watchReleases", [](const app::MessageContext& message, std::string_view) {
        message.frame.state.watch_releases.store(true);
        return Result<void>{};
    });
    owners.messages.add_word("stopReleases", [](const app::MessageContext& message, std::string_view) {
        message.frame.state.watch_releases.store(false);
        return Result<void>{};
    });
    owners.threads.start_release_watch = [files](app::Frame& frame) {
        const bool started = frame.workers.start("korvel-releases", [&frame, files](std::stop_token stop) {
            // This context lives as long as the thread, and the thread refers to `frame`
            // throughout. The leftovers are removed before the web client is made, so that
            // cleaning happens even when the client cannot be built.
            UpdateContext context = update_context(frame, *files);
            // The updater's first work in a new process: what an update cut short by a kill or a crash left.
            remove_update_leftovers(context);
            auto client = make_watch_client();
            if (!client) {
                std::fprintf(stderr, "release watch: the web client could not be built\n");
                return;
            }
            WatchHooks hooks;
            hooks.head_location = std::move(*client);
            // The watch ends when its frame asks it to stop, between checks.
            hooks.sleep = [stop](std::chrono::seconds pause) { return sleep_unless_stopped(stop, pause); };
            release_watch_loop(context, hooks);
        });
        if (!started) std::fprintf(stderr, "release watch: not started\n");
    };
    owners.handshake.release_notes = [] { return std::string(builtin_release_notes()); };
    owners.handshake.previous_patch = [] {
        const auto previous = previous_patch(running_version());
        return previous ? json::value(*previous) : json::value(nullptr);
    };

    // Makes the handler for both install messages; `after` adds the repeated release check and the
    // idle-game check. The version arrives without its "v", which install_update puts in front to
    // form the tag.
    const auto install = [files](bool after) {
        return [files, after](const app::MessageContext& message, std::string_view version) {
            UpdateContext context = update_context(message.frame, *files);
            handle_install(context, version, after);
            return Result<void>{};
        };
    };
    owners.messages.add_prefix("install:", install(false));
    owners.messages.add_prefix("installAfter:", install(true));
    owners.messages.add_prefix("cancelDownload:", [](const app::MessageContext& message, std::string_view id) {
        cancel_download(message.frame.state, id);
        return Result<void>{};
    });
    owners.messages.add_word("recover", [files](const app::MessageContext& message, std::string_view) {
        UpdateContext context = update_context(message.frame, *files);
        handle_recover(context);
        return Result<void>{};
    });
    owners.messages.add_word("integrity", [files](const app::MessageContext& message, std::string_view) {
        UpdateContext context = update_context(message.frame, *files);
        handle_integrity(context);
        return Result<void>{};
    });

    // The process's own arguments, read when the frame asks (start-up, crash guard, pages shown).
    std::vector<std::string> arguments(services.arguments.begin(), services.arguments.end());
    platform::NamedObjects& objects = services.platform.objects;
    // Both hooks scan the same copied arguments. `pending` only asks whether the hand-over event
    // exists, while `signal` also sets it.
    owners.restart.pending = [&objects, arguments] { return restart_handshake(objects, arguments, false); };
    owners.restart.signal = [&objects, arguments] { (void)restart_handshake(objects, arguments, true); };
}

} // namespace korvel::updates
