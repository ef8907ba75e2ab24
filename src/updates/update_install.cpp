/*
 * Downloads an offered release beside the running program, checks its length and SHA-256, passes
 * it to the swap and then asks the core to exit. Control runs from handle_install through
 * install_update, download_and_install and run_install to download, which makes one or two
 * attempts; errors travel back the same way and become one event for the pages. Progress and
 * cancellation are shared through the state: the ticket in `running_download` is marked by
 * cancel_download and polled while bytes arrive. remove_update_leftovers clears what a killed
 * update left behind, under the same `update_lock` that an install holds.
 */
#include "updates/update_install.hpp"

#include "platform/win_path.hpp"
#include "support/time.hpp"
#include "support/utf8.hpp"
#include "support/uuid.hpp"
#include "updates/update_names.hpp"
#include "updates/update_status.hpp"

#include <algorithm>
#include <cmath>
#include <mutex>

namespace korvel::updates {
namespace {

constexpr const char* kExeCheckFailed = "Не удалось проверить файл лаунчера";
constexpr const char* kNoRandom = "Не удалось создать идентификатор загрузки";
constexpr const char* kRetryFailed = "Не удалось подготовить повторную загрузку";
constexpr const char* kCreateFailed = "Не удалось создать файл обновления";
constexpr const char* kFlushFailed = "Не удалось сохранить обновление на диск";
constexpr const char* kReadBackFailed = "Не удалось прочитать скачанное обновление";
constexpr const char* kGameStatusUnknown = "Не удалось узнать, запущена ли игра";
// Older than a day: no install of ours runs that long, so the file is left over from a crash.
constexpr std::int64_t kStaleAfterSeconds = 86'399;
constexpr std::uint64_t kMiB = 1024 * 1024;

// A failed system call as the pages show it: the step in Russian, then the system's own text.
Error step_error(Error lower, std::string_view step) {
    // The text is copied out before `lower` is moved into wrap. An error without causes supplies
    // its own message instead.
    const std::string system_text = lower.causes.empty() ? lower.message : lower.causes.back();
    Error out = wrap(std::move(lower), std::string(step) + ": " + system_text);
    return out;
}

json::object progress_event(int progress, std::string_view phase) {
    json::object payload;
    payload["progress"] = progress;
    payload["phase"] = phase;
    return payload;
}

// Changes only the bytes A to Z, so the bytes of non-ASCII letters in a UTF-8 name pass through
// untouched, whatever the locale.
std::string lower_ascii(std::string text) {
    for (char& c : text)
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
    return text;
}

// Undoes what the install put in the state and on disk, whatever way it ends.
class InstallGuard {
public:
    InstallGuard(UpdateContext& context) : context_(context) { context_.state.installing.store(true); }
    // The order matters: the ticket goes first so that a late cancel finds nothing, the file is
    // closed before its path is removed, and `installing` is cleared last, when the cleaning is
    // over. A failed removal is ignored; remove_update_leftovers can take the file later.
    ~InstallGuard() {
        context_.state.running_download.set(std::nullopt);
        if (file_) file_.reset();
        if (!download_path_.empty()) (void)context_.files.remove(download_path_);
        context_.state.installing.store(false);
    }
    InstallGuard(const InstallGuard&) = delete;
    InstallGuard& operator=(const InstallGuard&) = delete;

    // Until this is called the path is empty and the destructor touches no file. Afterwards the
    // guard alone owns the open file and the duty to remove it.
    void own_download(std::string path, std::unique_ptr<platform::DownloadFile> file) {
        download_path_ = std::move(path);
        file_ = std::move(file);
    }
    // Valid only between own_download and close_file; outside that span there is no file behind
    // the pointer.
    platform::DownloadFile& file() { return *file_; }
    // The path is kept, so the destructor still removes the download after the file has been
    // closed.
    void close_file() { file_.reset(); }

private:
    UpdateContext& context_;
    std::string download_path_;
    std::unique_ptr<platform::DownloadFile> file_;
};

// Best effort: an unreadable folder or clock ends the cleaning without an error, and the install
// goes on.
void remove_stale_downloads(UpdateContext& context, std::string_view folder, std::string_view stem) {
    if (!utf8::is_valid(stem)) return;
    auto entries = context.files.list(folder);
    if (!entries) return;
    auto now = datetime::system_unix_seconds();
    if (!now) return;
    for (const auto& entry : *entries) {
        if (entry.folder || entry.link || !is_download_name(entry.name, stem)) continue;
        // A file 86,399 seconds old stays and one 86,400 seconds old goes. A modification time in
        // the future gives a negative age, so that file stays too.
        if (static_cast<std::int64_t>(*now) - entry.modified_unix <= kStaleAfterSeconds) continue;
        (void)context.files.remove(platform::join(folder, entry.name));
    }
}

// The data root's "Backups" folder, Windows-form; empty without a data root (then no copy is kept rather than one in
// whatever the working folder is).
std::string backups_folder(const UpdateContext& context) {
    if (!context.data_root) return {};
    const auto root = context.data_root();
    if (root.empty()) return {};
    return platform::join(platform::from_host_path(root.string()), kBackupsFolder);
}

// A versioned backup whose hand-over has ended: a second name of the running program goes; a program the swap
// replaced becomes the previous copy, as the update would have made it; one whose path is empty goes back there.
void finish_backup(UpdateContext& context, const std::string& exe, const std::string& backup,
                   const std::string& backups) {
    // When the kind cannot be read or the contents cannot be compared, both files stay as they
    // are, since neither is then known to be spare.
    auto kind = context.files.kind(exe);
    if (!kind) return;
    if (*kind == platform::FileKind::missing) {
        (void)context.files.move_replace(backup, exe);
        return;
    }
    auto same = context.files.same_contents(backup, exe);
    if (!same) return;
    if (*same)
        (void)context.files.remove(backup);
    else if (!backups.empty())
        (void)keep_previous_backup(context.files, backup, backups);
}

// `complete` and `cancelled` end the loop in download. `retry` and `interrupted` both earn a
// second attempt and differ only in the text shown if that one ends the same way.
enum class AttemptEnd { complete, retry, interrupted, cancelled };

// One request written into `file`. An error result means that repeating would not help, such as
// too many bytes, a failed write or a 404; anything worth repeating comes back as an AttemptEnd.
struct Attempt {
    UpdateContext& context;
    const ReleaseCandidate& release;
    platform::DownloadFile& file;

    Result<AttemptEnd> run() {
        std::uint64_t received = 0;
        int announced = 0;
        // Set again when the response head arrives, so the time spent connecting does not lower
        // the reported speed.
        MonotonicClock::time_point response_at = context.clock->now();
        bool cancelled = false;
        std::optional<Error> fatal;
        app::State& state = context.state;

        portal::HttpRequest request;
        request.url = release.download_url;
        request.timeout = kDownloadTimeout;
        // A silent server must not hold a cancel for the whole deadline.
        request.keep_going = [&state] { return !download_cancelled(state); };
        request.on_head = [&] { response_at = context.clock->now(); };
        // The callback returns a failure to end the transfer and leaves the reason in `cancelled`
        // or `fatal`. Both are read before `head`, because the request's own error would not tell
        // these cases apart.
        auto head = portal::http_client().get(request, [&](std::string_view piece) -> Result<void> {
            if (download_cancelled(state)) {
                cancelled = true;
                return fail(kDownloadCancelled);
            }
            received += piece.size();
            // Checked before the write, so the file never grows past the size the release states.
            if (received > release.size) {
                fatal = Error{kSizeMismatch, {}};
                return fail(kSizeMismatch);
            }
            if (auto written = file.write_all(piece); !written) {
                fatal = wrap(std::move(written.error()), kWriteFailed);
                return fail(kWriteFailed);
            }
            context.reached("downloading");
            // Rounded down: 1,500,000 of 40,000,000 bytes gives 3. An event goes out only when the
            // whole percent rises, which limits an attempt to 100 events however small the pieces
            // are.
            const int percent = static_cast<int>(received * 100 / release.size);
            if (percent > announced) {
                announced = percent;
                // The speed is the average since the head arrived. The floor of a millisecond
                // keeps the division below from dividing by zero when the first piece comes at
                // once.
                const double seconds =
                    std::max(0.001, std::chrono::duration<double>(context.clock->now() - response_at).count());
                const auto speed = static_cast<std::uint64_t>(static_cast<double>(received) / seconds);
                const std::uint64_t missing = release.size - received;
                // Capped at 99 because 100 is first reported with the "verify" phase, once the
                // download has ended.
                json::object payload = progress_event(std::min(percent, 99), "download");
                payload["speed"] = speed;
                // Rounded up to whole seconds: 10,000,000 missing bytes at 3,000,000 per second
                // give 4. With a speed of 0 the count of missing bytes itself is sent, as if one
                // byte came each second.
                payload["eta"] = speed == 0 ? missing : (missing + speed - 1) / speed;
                context.emit(std::move(payload));
            }
            return {};
        });
        if (fatal) return std::unexpected(std::move(*fatal));
        if (cancelled) return AttemptEnd::cancelled;
        if (!head) {
            const auto& error = head.error();
            if (error.kind == portal::HttpFailure::stopped && download_cancelled(state)) return AttemptEnd::cancelled;
            // Once the head has arrived, a broken transfer counts as interrupted whatever its
            // kind; the kind decides about a retry only when no answer came.
            if (error.head_received) return AttemptEnd::interrupted;
            if (retries_request_failure(error.kind)) return AttemptEnd::retry;
            return std::unexpected(wrap(error.error, kDownloadFailed));
        }
        // A server error such as 503 is worth another attempt, while any other status outside 200
        // to 299 ends the download at once.
        if (head->status < 200 || head->status > 299) {
            if (head->status >= 500 && head->status <= 599) return AttemptEnd::retry;
            return std::unexpected(wrap(portal::status_error(head->status, request.url).error, kDownloadFailed));
        }
        // A transfer can end without an error and still be short, so the byte count has the last
        // word.
        return received == release.size ? AttemptEnd::complete : AttemptEnd::interrupted;
    }
};

// Attempts, at most two. Complete or cancelled is success; every failure is its own text.
Result<AttemptEnd> download(UpdateContext& context, const ReleaseCandidate& release, platform::DownloadFile& file) {
    for (int attempt = 1;; ++attempt) {
        // The new Attempt counts from zero and asks for the whole file again, so the file must be
        // restarted first or its contents would no longer match that count.
        if (attempt == 2) {
            context.emit(progress_event(0, "retry"));
            if (context.sleep) context.sleep(kRetryPause);
            if (auto restarted = file.restart(); !restarted)
                return std::unexpected(step_error(std::move(restarted.error()), kRetryFailed));
        }
        // Catches a cancel made during the pause, before another request is sent.
        if (download_cancelled(context.state)) return AttemptEnd::cancelled;
        auto end = Attempt{context, release, file}.run();
        if (!end) return end;
        if (*end == AttemptEnd::complete || *end == AttemptEnd::cancelled) return end;
        if (attempt == 2) return fail(*end == AttemptEnd::interrupted ? kInterruptedTwice : kDownloadFailed);
    }
}

// Cuts at the last dot: "Korvel-Launcher.exe" gives "Korvel-Launcher". A name whose only dot comes
// first, like ".exe", is kept whole.
std::string file_stem(std::string_view name) {
    const auto dot = name.rfind('.');
    return std::string(dot == std::string_view::npos || dot == 0 ? name : name.substr(0, dot));
}

} // namespace

bool retries_request_failure(portal::HttpFailure kind) noexcept {
    return kind == portal::HttpFailure::timeout || kind == portal::HttpFailure::connect ||
           kind == portal::HttpFailure::send;
}

// The shortfall is rounded up to whole MiB, so 1 missing byte asks for 1 and 1,048,577 ask for 2.
// The comparison above it keeps the unsigned subtraction from wrapping.
std::optional<std::string> free_space_refusal(std::uint64_t size, std::uint64_t available) {
    const std::uint64_t needed = size + kFreeSpaceMargin;
    if (available >= needed) return std::nullopt;
    const std::uint64_t shortfall_mib = (needed - available + kMiB - 1) / kMiB;
    return "Недостаточно места для обновления. Освободите не менее " + std::to_string(shortfall_mib) + " МБ.";
}

// Only marks the ticket; the downloading thread notices and stops. A malformed id, or one from an
// earlier download, changes nothing, so a late click cannot stop a newer download. It does not
// take `update_lock`, which the running install holds.
void cancel_download(app::State& state, std::string_view id_text) {
    const auto id = uuid::parse(id_text);
    state.running_download.with([&](std::optional<app::DownloadTicket>& ticket) {
        if (ticket && id && *id == ticket->id) ticket->cancelled = true;
    });
}

// Also false when there is no ticket, so the answer must be read before the ticket is dropped.
bool download_cancelled(const app::State& state) {
    return state.running_download.with(
        [](const std::optional<app::DownloadTicket>& ticket) { return ticket && ticket->cancelled; });
}

// The target name is fixed, so the folder holds one previous copy and each update replaces the
// last one.
Result<void> keep_previous_backup(platform::UpdateFiles& files, std::string_view backup_path,
                                  std::string_view backups_folder) {
    if (auto made = files.create_folders(backups_folder); !made) return made;
    return files.move_replace(backup_path, platform::join(backups_folder, kPreviousCopyName));
}

// Waits for `update_lock`, so it cannot remove the download of an install that is still running in
// this process.
void remove_update_leftovers(UpdateContext& context) {
    std::lock_guard lock(context.state.update_lock);
    if (!context.current_exe_path) return;
    auto exe = context.current_exe_path();
    if (!exe) return;
    const auto folder = platform::parent(*exe);
    const auto name = platform::file_name(*exe);
    if (!folder || !name) return;
    const std::string stem = file_stem(*name);
    if (!utf8::is_valid(stem)) return;
    auto entries = context.files.list(*folder);
    if (!entries) return;
    const std::string backups = backups_folder(context);
    for (const auto& entry : *entries) {
        if (entry.folder || entry.link) continue;
        std::string_view base = entry.name;
        // A name ending in the copy suffix is judged by the part before it. A copy of a versioned
        // backup is treated as abandoned, like a download, whereas the backup itself goes on to
        // the event check below.
        const bool copy = base.ends_with(kCopySuffix);
        if (copy) base.remove_suffix(kCopySuffix.size());
        const auto token = versioned_backup_token(base, stem);
        if (is_download_name(entry.name, stem) || (copy && token)) {
            (void)context.files.remove_abandoned(*folder, entry.name);
            continue;
        }
        if (!token || copy) continue;
        // The old process of that hand-over still runs and may yet put this file back.
        auto event = context.objects.open_event("Korvel-" + *token);
        // Only a definite "not found" shows that the hand-over has ended. An event that opens, or
        // any other error, leaves the backup in place for a later start.
        if (event || event.error().message != platform::kObjectNotFound) continue;
        finish_backup(context, *exe, platform::join(*folder, entry.name), backups);
    }
    if (!backups.empty())
        (void)context.files.remove_abandoned(backups, std::string(kPreviousCopyName) + std::string(kCopySuffix));
}

namespace {

enum class Outcome { installed, cancelled };

// The refusals come before anything is created, and once the guard owns the download every return
// path cleans it up. Nothing reaches the swap until length and digest have both matched.
Result<Outcome> run_install(UpdateContext& context, const ReleaseCandidate& release, const std::string& exe,
                            InstallGuard& guard) {
    auto id = uuid::random_v4();
    if (!id) return std::unexpected(wrap(std::move(id.error()), kNoRandom));
    const auto folder = platform::parent(exe);
    const auto name = platform::file_name(exe);
    const std::string stem = file_stem(name.value_or(std::string()));
    // Done before the free space is measured, so the room these files took up counts as available.
    if (folder) remove_stale_downloads(context, *folder, stem);

    // The case of the extension does not matter, so "Launcher.EXE" passes; a file named just
    // ".exe" is refused.
    const bool exe_extension = name && name->size() > 4 && lower_ascii(name->substr(name->size() - 4)) == ".exe";
    if (!exe_extension) return fail(kNotLocalExe);
    auto kind = context.files.kind(exe);
    if (!kind) return std::unexpected(step_error(std::move(kind.error()), kExeCheckFailed));
    if (*kind != platform::FileKind::regular) return fail(kNotLocalExe);
    if (!folder) return fail(kNoLauncherFolder);

    auto available = context.files.free_space(*folder);
    if (!available) return std::unexpected(wrap(std::move(available.error()), kFreeSpaceUnknown));
    if (auto refusal = free_space_refusal(release.size, *available)) return fail(std::move(*refusal));

    const std::string id_text = uuid::to_hyphenated(*id);
    const std::string download_path = platform::join(*folder, download_name(stem, id_text));
    auto file = context.files.create_download(download_path, exe);
    if (!file) return std::unexpected(step_error(std::move(file.error()), kCreateFailed));
    guard.own_download(download_path, std::move(*file));
    // The ticket is in place before the event that carries its id, so a page that cancels at once
    // already finds it.
    context.state.running_download.set(app::DownloadTicket{*id, false});
    json::object first = progress_event(0, "download");
    first["downloadId"] = id_text;
    context.emit(std::move(first));

    auto end = download(context, release, guard.file());
    // Read before the ticket is dropped, so a cancel that came with the last bytes still counts,
    // and it wins over a download error. After the next line a cancel has no effect.
    const bool cancelled = download_cancelled(context.state);
    context.state.running_download.set(std::nullopt);
    if (cancelled || (end && *end == AttemptEnd::cancelled)) return Outcome::cancelled;
    if (!end) return std::unexpected(std::move(end.error()));

    context.emit(progress_event(100, "verify"));
    // Length and digest are then taken from the file itself rather than from the pieces received,
    // so a fault in writing shows up as well.
    if (auto flushed = guard.file().flush(); !flushed)
        return std::unexpected(step_error(std::move(flushed.error()), kFlushFailed));
    auto length = guard.file().length();
    if (!length) return std::unexpected(step_error(std::move(length.error()), kReadBackFailed));
    if (*length != release.size) return fail(kDigestMismatch);
    auto digest = guard.file().sha256_hex();
    if (!digest) return std::unexpected(step_error(std::move(digest.error()), kReadBackFailed));
    if (!same_digest(*digest, release.sha256_hex)) return fail(kDigestMismatch);
    guard.close_file();
    context.reached("verified");

    auto token_id = uuid::random_v4();
    if (!token_id) return fail(kRestartNotPrepared, token_id.error().full_text());
    const std::string token = uuid::to_simple(*token_id);
    // The name must equal what restart_event_name builds from the "--restart=" argument: the same
    // prefix and the token's 32 digits. A manual-reset event stays set, so a set made before
    // anyone waits is not lost.
    auto event = context.objects.create_event("Korvel-" + token, platform::EventReset::manual, false);
    if (!event) return std::unexpected(wrap(std::move(event.error()), kRestartNotPrepared));
    // A taken name is not ours: another process could signal it.
    if (event->already_existed) return fail(kRestartNotPrepared);

    // The token in the name lets a later start find this hand-over's event and tell whether the
    // backup is still in use.
    const std::string backup_path =
        platform::join(*folder, versioned_backup_name(stem, version_text(running_version()), token));
    context.emit(progress_event(100, "install"));
    Result<void> swapped =
        context.swap ? context.swap(SwapRequest{exe, download_path, backup_path, release, *event->handle, token})
                     : Result<void>(fail(kRestartNotPrepared));
    if (!swapped) return std::unexpected(std::move(swapped.error()));

    // The event stays open until the backup has moved: while it exists, a new start leaves the backup to us.
    context.reached("keeping the copy");
    // The update is already in place, so a failed move does not fail the install. The versioned
    // backup then stays beside the program for remove_update_leftovers.
    if (const std::string backups = backups_folder(context); !backups.empty())
        (void)keep_previous_backup(context.files, backup_path, backups);
    event->handle.reset();
    return Outcome::installed;
}

// The report's location is this function, not the place where the error arose. Without a reporter,
// or without an id from it, the pages get a null `eventId`.
json::object install_error(UpdateContext& context, const Error& error) {
    std::optional<std::string> id;
    if (context.record_report) id = context.record_report("UpdateInstall", std::source_location::current());
    json::object payload;
    payload["installError"] = error.message;
    payload["eventId"] = id ? json::value(*id) : json::value(nullptr);
    return payload;
}

} // namespace

Result<void> download_and_install(UpdateContext& context, const ReleaseCandidate& release) {
    auto exe = context.current_exe_path();
    if (!exe) return std::unexpected(std::move(exe.error()));
    // The lambda limits the guard's life: its destructor has run before the cancel event is sent
    // or the exit is requested, so both come after the cleaning.
    Result<Outcome> outcome = [&] {
        InstallGuard guard(context);
        return run_install(context, release, *exe, guard);
    }();
    // From here the guard has cleared `installing`, dropped the ticket and removed the download.
    if (!outcome) return std::unexpected(std::move(outcome.error()));
    if (*outcome == Outcome::cancelled) {
        json::object payload;
        payload["downloadCancelled"] = true;
        context.emit(std::move(payload));
        return {};
    }
    if (context.request_exit) context.request_exit(0);
    return {};
}

// The lock is held through the whole download, so a second install waits and then checks the offer
// afresh. `offered` is a copy, so a change of the state's offer cannot alter the release being
// installed.
Result<void> install_update(UpdateContext& context, std::string_view version, bool after) {
    if (context.preview) return fail(kPreviewRefused);
    std::lock_guard lock(context.state.update_lock);
    const auto offered = context.state.available_update.get();
    if (!offered) return fail(kNothingOffered);
    const std::string tag = "v" + std::string(version);
    const auto requested = parse_release_version(tag);
    // The page's version must still be the one on offer; a page showing 1.4.0 after 1.5.0 has been
    // offered is refused.
    if (!requested || *requested != offered->version) return fail(kVersionChanged);
    // The release is fetched again and must have the same digest and size as the offer. The
    // fetched record serves only for this comparison; the offered one is installed.
    if (after) {
        auto fetched = fetch_release(context, tag);
        if (!fetched) return std::unexpected(std::move(fetched.error()));
        if (!same_digest(fetched->sha256_hex, offered->sha256_hex) || fetched->size != offered->size)
            return fail(kReleaseChanged);
        if (!context.launch_status) return fail(kGameStatusUnknown);
        const json::object status = context.launch_status();
        const auto* game = status.if_contains("game");
        const auto* pending = status.if_contains("pending");
        if (!game || !pending) return fail(kGameStatusUnknown);
        // Idle means that "game" is an empty string and "pending" is null. A missing key was
        // refused above as unknown, and a value of another type counts as running.
        const bool idle = game && game->is_string() && game->get_string().empty() && pending && pending->is_null();
        if (!idle) return fail(kGameRunning);
    }
    return download_and_install(context, *offered);
}

// The last stop for install errors: they become an event here, and the caller gets no result.
void handle_install(UpdateContext& context, std::string_view version, bool after) {
    auto installed = install_update(context, version, after);
    if (!installed) context.emit(install_error(context, installed.error()));
}

} // namespace korvel::updates
