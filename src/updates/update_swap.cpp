/*
 * Swaps the downloaded program into the launcher's place and puts the old one back when a later
 * step fails. verify_installed_update gives the running program a second name, moves the download
 * over its path, hashes the file there, starts it and waits for its event; from the backup on,
 * each failure passes through restore. rollback_update feeds the previous patch release into the
 * ordinary install path, and check_integrity compares the program on disk with the release of its
 * own version.
 */
#include "updates/update_swap.hpp"

#include "platform/win_path.hpp"
#include "updates/update_install.hpp"
#include "updates/update_status.hpp"

#include <mutex>

namespace korvel::updates {
namespace {

constexpr const char* kBackupFailed = "Не удалось сохранить резервную копию лаунчера";
constexpr const char* kNewFileFailed = "Не удалось поставить новую версию на место лаунчера";
constexpr const char* kOpenFailed = "Не удалось открыть установленный файл";
constexpr const char* kStartFailed = "Не удалось запустить новую версию";
constexpr const char* kWaitFailed = "Не удалось дождаться новой версии";

// The last cause, or the message if there are none, is copied before lower is moved away. It
// becomes part of the step text because callers such as check_integrity pass on the message alone.
Error step_failure(Error lower, std::string_view step) {
    const std::string system_text = lower.causes.empty() ? lower.message : lower.causes.back();
    return wrap(std::move(lower), std::string(step) + ": " + system_text);
}

// Puts the old program back. While the path still holds it, the backup is only a second name of the same file
// (a rename onto it would do nothing), so that name goes instead.
Error restore(UpdateContext& context, const SwapRequest& request, bool new_in_place, Error cause) {
    context.reached("restoring");
    if (new_in_place) {
        // If the move back fails, the old program exists only under the backup name, so the error
        // gives that path and the backup stays on disk.
        if (auto back = context.files.move_replace(request.backup_path, request.exe_path); !back) {
            Error out = wrap(std::move(cause), kRestoreBackup + request.backup_path);
            out.causes.push_back(back.error().full_text());
            return out;
        }
        if (const auto folder = platform::parent(request.exe_path)) (void)context.files.flush_folder(*folder);
    } else {
        (void)context.files.remove(request.backup_path);
    }
    return wrap(std::move(cause), kRestored);
}

// Waits for the new version's pages; any failure is the reason to restore.
Result<void> await_handover(const SwapRequest& request, platform::StartedProgram& child, const SwapTiming& timing) {
    for (int wait = 0; wait < timing.waits; ++wait) {
        // The event is waited for first and the process looked at after each step, so a child that
        // dies early is noticed within one step. With 10 waits of 500 ms, a silent but living
        // child gets about 5 s.
        auto signalled = request.event.wait(timing.step);
        if (!signalled) return std::unexpected(step_failure(std::move(signalled.error()), kWaitFailed));
        if (*signalled == platform::WaitResult::signaled) return {};
        auto ended = child.has_ended();
        if (!ended) return std::unexpected(step_failure(std::move(ended.error()), kWaitFailed));
        if (*ended) {
            // A new version that signals and exits at once has still come up.
            auto last = request.event.wait(std::chrono::milliseconds(0));
            if (last && *last == platform::WaitResult::signaled) return {};
            return fail(kNoAnswer);
        }
    }
    // The child is still running after the last wait. It is ended before the error returns,
    // because the caller then replaces the file it runs from.
    if (auto ended = child.end(); !ended) return std::unexpected(step_failure(std::move(ended.error()), kWaitFailed));
    return fail(kNoAnswer);
}

json::object install_error_without_id(const Error& error) {
    json::object payload;
    payload["installError"] = error.message;
    return payload;
}

} // namespace

Result<void> verify_installed_update(UpdateContext& context, const SwapRequest& request, const SwapTiming& timing) {
    const auto folder = platform::parent(request.exe_path);
    if (!folder) return fail(kNotLocalExe);
    // A link cannot replace an existing name, so the check and the backup are one step.
    auto backed_up = context.files.add_backup_name(request.exe_path, request.backup_path);
    if (!backed_up) return std::unexpected(step_failure(std::move(backed_up.error()), kBackupFailed));
    // No restore on this exit: the file under that name is not this run's backup, and restore
    // would remove it.
    if (!*backed_up) return fail(kBackupExists);
    context.reached("backup made");

    // Once this succeeds, the old program is reachable only through the backup name, which is why
    // later failures pass true to restore. On failure the path still holds the old program, hence
    // false.
    if (auto placed = context.files.move_replace(request.download_path, request.exe_path); !placed)
        return std::unexpected(
            restore(context, request, false, step_failure(std::move(placed.error()), kNewFileFailed)));
    (void)context.files.flush_folder(*folder);
    context.reached("new file in");

    // The digest and the start below both go through this one object, so this function does not
    // open the path again between checking the file and running it.
    auto program = context.files.open_program(request.exe_path);
    if (!program)
        return std::unexpected(restore(context, request, true, step_failure(std::move(program.error()), kOpenFailed)));
    auto digest = (*program)->sha256_hex();
    if (!digest)
        return std::unexpected(restore(context, request, true, step_failure(std::move(digest.error()), kOpenFailed)));
    if (!same_digest(*digest, request.release.sha256_hex))
        return std::unexpected(restore(context, request, true, Error{kInstalledFileMismatch, {}}));
    if (timing.after_hash) timing.after_hash();

    // Sent before the start, so the pages may see the restart phase and then an error if the start
    // or the handover fails.
    json::object restart;
    restart["progress"] = 100;
    restart["phase"] = "restart";
    context.emit(std::move(restart));
    auto child = (*program)->start(*folder, {"--restart=" + request.token});
    if (!child)
        return std::unexpected(restore(context, request, true, step_failure(std::move(child.error()), kStartFailed)));
    context.reached("waiting");
    if (auto answered = await_handover(request, **child, timing); !answered)
        return std::unexpected(restore(context, request, true, std::move(answered.error())));
    // The backup is left under its versioned name on success; nothing here removes it.
    return {};
}

std::optional<std::string> previous_patch(const Version& running) {
    // 0.8.35 gives 0.8.34, but 0.9.0 gives nothing: the last patch of 0.8 cannot be worked out
    // from the number, and subtracting from 0 would not give a valid one.
    if (running[2] == 0) return std::nullopt;
    return version_text(Version{running[0], running[1], running[2] - 1});
}

Result<void> rollback_update(UpdateContext& context) {
    if (!context.state.safe_mode || context.preview) return fail(kSafeModeOnly);
    // Held until download_and_install returns, since that function expects its caller to own the
    // lock.
    std::lock_guard lock(context.state.update_lock);
    const auto previous = previous_patch(running_version());
    if (!previous) return fail(kNoPreviousPatch);
    auto release = fetch_release(context, "v" + *previous);
    if (!release) return std::unexpected(std::move(release.error()));
    return download_and_install(context, *release);
}

void handle_recover(UpdateContext& context) {
    if (auto done = rollback_update(context); !done) context.emit(install_error_without_id(done.error()));
}

// An empty result means size and digest both match. A text is not proof of a changed file: a
// failed release fetch or an unreadable program also comes back as one, and only kFileDiffers
// reports a difference.
std::optional<std::string> check_integrity(UpdateContext& context) {
    auto release = fetch_release(context, "v" + version_text(running_version()));
    if (!release) return release.error().message;
    auto exe = context.current_exe_path();
    if (!exe) return exe.error().message;
    auto program = context.files.open_program(*exe);
    if (!program) return step_failure(std::move(program.error()), kOpenFailed).message;
    auto length = (*program)->length();
    if (!length) return step_failure(std::move(length.error()), kOpenFailed).message;
    // The length is compared first, so a file of the wrong size is reported without hashing it.
    if (*length != release->size) return kFileDiffers;
    auto digest = (*program)->sha256_hex();
    if (!digest) return step_failure(std::move(digest.error()), kOpenFailed).message;
    if (!same_digest(*digest, release->sha256_hex)) return kFileDiffers;
    return std::nullopt;
}

void handle_integrity(UpdateContext& context) {
    const auto answer = check_integrity(context);
    json::object payload;
    payload["integrity"] = answer ? json::value(*answer) : json::value(nullptr);
    context.emit(std::move(payload));
}

} // namespace korvel::updates
