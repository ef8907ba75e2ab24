/*
 * Turns failures into small JSON files in the diagnostics folder, which serves as the queue, and
 * sends them from a background thread. Page faults, launch errors, panics and the crash record of
 * an earlier start all end in store(), which drops repeats, trims the queue and writes one file.
 * flush_loop runs send_pending_reports, which reads those files oldest first, sends them and
 * deletes the finished ones. flag_ gates both sides, and set_consent clears the queue whenever it
 * changes the flag. Stores and consent changes exclude each other through ReportLock, while
 * delivery takes no lock, so a file may vanish between listing and use.
 */
#include "reports/reporting.hpp"

#include "reports/crash_report.hpp"
#include "reports/sentry.hpp"
#include "support/crash_capture.hpp"
#include "support/panic.hpp"
#include "support/uuid.hpp"
#include "support/workers.hpp"
#include "terms/acceptance.hpp"

#include <algorithm>
#include <charconv>
#include <exception>
#include <fstream>
#include <limits>

namespace korvel::reports {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kFaultPrefixError = "error";
constexpr std::string_view kFaultPrefixPromise = "promise";
// Counts pieces read, not frames kept: a piece that does not parse uses up one of the six.
constexpr std::size_t kFaultPiecesRead = 6;

// Reads a whole decimal number: "+12" gives 12, while "", "+", "-1", "12a" and " 12" give none.
// "4294967296" gives none too, since from_chars reports it as out of range instead of wrapping.
std::optional<std::uint32_t> parse_u32(std::string_view text) {
    if (text.starts_with('+')) text.remove_prefix(1);
    // Checked after the plus is removed, so "++5" still fails here.
    if (text.empty() || !std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return std::nullopt;
    std::uint32_t value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc{} || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// A file that is already gone counts as deleted: a delivery pass may have removed it a moment earlier.
Result<void> delete_file(const fs::path& file) {
    std::error_code error;
    fs::remove(file, error);
    if (error && error != std::errc::no_such_file_or_directory)
        return fail(std::string(kDeleteFailed), error.message());
    return {};
}

// Two reports are the same when kind and the whole frame list match, with order, line and column.
// Id, time, version and build play no part, so one failure met again after an update can still
// count as a repeat.
bool same_report(const Kind& kind, const std::vector<Position>& frames, const Kind& other_kind,
                 const std::vector<Position>& other_frames) {
    return kind == other_kind && frames == other_frames;
}

// The name a report is written under before it is renamed into the queue; never listed as a report.
constexpr std::string_view kAsideSuffix = ".json.part";

void remove_leftovers(const fs::path& folder) {
    std::error_code error;
    for (fs::directory_iterator it(folder, error); !error && it != fs::directory_iterator(); it.increment(error))
        if (it->path().filename().string().ends_with(kAsideSuffix)) (void)delete_file(it->path());
}

} // namespace

// Holds the report lock for one store or consent change. A holder that leaves by an exception leaves the lock
// unusable, since the queue and the recent list may be half changed.
class Reporting::ReportLock {
public:
    // Remembers how many exceptions are in flight now. The destructor compares with this count
    // instead of with zero, so a lock taken while an older exception unwinds is not marked
    // unusable by that older one.
    ReportLock(Reporting& owner, LockWait wait) : owner_(owner), exceptions_(std::uncaught_exceptions()) {
        if (wait == LockWait::wait) {
            owner_.lock_.lock();
            locked_ = true;
        } else {
            locked_ = owner_.lock_.try_lock();
        }
    }
    ~ReportLock() {
        if (!locked_) return;
        // Must run before the unlock, so the next holder already sees the mark. Nothing in this
        // class clears it again: later store and consent changes are refused until the process
        // ends.
        if (std::uncaught_exceptions() > exceptions_) owner_.lock_unusable_.store(true);
        owner_.lock_.unlock();
    }
    ReportLock(const ReportLock&) = delete;
    ReportLock& operator=(const ReportLock&) = delete;

    // Callers must ask this before touching recent_ or the queue. It is false both when a try did
    // not get the lock and when an earlier holder left by an exception.
    [[nodiscard]] bool usable() const { return locked_ && !owner_.lock_unusable_.load(); }

private:
    Reporting& owner_;
    int exceptions_;
    bool locked_ = false;
};

Reporting::Reporting(ReportingConfig config) : config_(std::move(config)) {}

fs::path Reporting::diagnostics_folder() const {
    return config_.diagnostics_folder ? config_.diagnostics_folder() : fs::path();
}

// A missing or unreadable clock reads as 0, so callers that subtract times compare them first to
// keep the unsigned difference from wrapping.
std::uint64_t Reporting::now() const {
    if (!config_.unix_now) return 0;
    return config_.unix_now().value_or(0);
}

std::optional<Position> Reporting::locate(const std::source_location& where) const {
    if (config_.locate) return config_.locate(where);
    return core_position(where.file_name(), where.line(), where.column());
}

void Reporting::init() {
    // The exchange lets just one caller through, even when two threads arrive together.
    if (started_.exchange(true)) return;
    // A preview run never reads consent, installs hooks or starts delivery; at most it starts the
    // verification thread.
    if (config_.preview) {
        if (config_.verify_sentry) (void)workers_.start("korvel-sentry", [this](std::stop_token) { sentry_test(); });
        return;
    }
    const fs::path folder = diagnostics_folder();
    // Without an accepted consent, set_consent(false) also deletes the reports and consent files
    // that an earlier run left behind.
    if (!folder.empty() && terms::is_accepted(folder / kConsentFile, config_.consent_text)) {
        flag_.store(true);
    } else {
        (void)set_consent(false);
    }
    // Needs the flag settled above, because store() refuses while reporting is off. It must also
    // come before follow_flag arms the handlers: both use the same file, and this call deletes it.
    take_pending_crash();
    install_panic_hook([this](const std::source_location* where) { on_panic(where); });
    if (config_.capture_crashes) {
        crash::install(config_.version);
        // Set before follow_flag, which does nothing while this is false. That is also why the
        // set_consent call above leaves the handlers alone.
        capturing_.store(true);
        follow_flag();
    }
    // Without a thread reports wait in the queue; nothing else depends on it.
    (void)workers_.start("korvel-reports", [this](std::stop_token stop) { flush_loop(stop); });
}

// Fails only when no random id can be made. An unknown or non-numeric Windows build leaves the
// field empty, and an unreadable clock gives a time of 0.
std::optional<Report> Reporting::new_report(Kind kind, std::vector<Position> frames) const {
    auto id = uuid::random_v4();
    if (!id) return std::nullopt;
    Report report;
    report.id = uuid::to_hyphenated(*id);
    report.at = now();
    report.kind = kind;
    report.version = parse_version(config_.version);
    if (config_.windows_build)
        if (const auto text = config_.windows_build()) report.build = parse_u32(*text);
    report.frames = std::move(frames);
    return report;
}

// Gives the queue oldest first, an order both trimming and delivery rely on. No data root or no
// folder yet is an empty queue, not an error; any other listing failure is returned.
Result<std::vector<fs::path>> Reporting::list_report_files() const {
    const fs::path folder = diagnostics_folder();
    if (folder.empty()) return std::vector<fs::path>{};
    std::error_code error;
    fs::directory_iterator it(folder, error);
    if (error == std::errc::no_such_file_or_directory) return std::vector<fs::path>{};
    if (error) return fail(std::string(kListFailed), error.message());

    struct Entry {
        fs::path path;
        std::optional<fs::file_time_type> written;
    };
    std::vector<Entry> entries;
    for (; it != fs::directory_iterator(); it.increment(error)) {
        if (error) return fail(std::string(kListFailed), error.message());
        const fs::path& path = it->path();
        // The extension is the part from the last dot, so "x.json.part", a report still being
        // written, has ".part" and is passed over.
        if (path.extension() != ".json") continue;
        std::error_code type_error;
        const auto status = it->symlink_status(type_error);
        // A link is never listed, so a pass never follows one out of the folder.
        if (type_error || fs::is_directory(status) || fs::is_symlink(status)) continue;
        std::error_code time_error;
        const auto written = fs::last_write_time(path, time_error);
        entries.push_back({path, time_error ? std::nullopt : std::optional(written)});
    }
    // A failed increment turns the iterator into the end iterator and ends the loop, so the error
    // has to be looked at here as well.
    if (error) return fail(std::string(kListFailed), error.message());
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        // Files whose time cannot be read go before all dated ones, and are thus the first to be
        // trimmed. Two undated files compare as equal, which keeps the ordering valid for the
        // sort.
        if (!a.written || !b.written) return !a.written && b.written;
        return *a.written < *b.written;
    });
    std::vector<fs::path> out;
    out.reserve(entries.size());
    for (auto& entry : entries) out.push_back(std::move(entry.path));
    return out;
}

// None covers an unreadable, oversized, malformed, outdated or future-dated file alike. The caller
// decides what that means: store() skips such a file, delivery deletes it.
std::optional<Report> Reporting::read_report(const fs::path& file) const {
    std::error_code error;
    const auto size = fs::file_size(file, error);
    if (error || size > kMaxReportBytes) return std::nullopt;
    std::ifstream in(file, std::ios::binary);
    if (!in) return std::nullopt;
    // One byte over the limit, so a file that grew after the size check shows itself: 4097 bytes
    // read means too large.
    std::string text(kMaxReportBytes + 1, '\0');
    in.read(text.data(), static_cast<std::streamsize>(text.size()));
    // Reading a shorter file sets the end and fail bits, which is the normal case here; only the
    // bad bit means a real read error.
    if (in.bad()) return std::nullopt;
    text.resize(static_cast<std::size_t>(in.gcount()));
    if (text.size() > kMaxReportBytes) return std::nullopt;
    auto report = parse_stored_report(text);
    if (!report) return std::nullopt;
    const std::uint64_t current = now();
    // The first test also keeps the subtraction from wrapping. An age of exactly 604800 seconds is
    // already too old; 604799 still passes.
    if (report->at > current || current - report->at >= kMaxAgeSeconds) return std::nullopt;
    // Test events are sent directly by sentry_test and are not accepted from the queue.
    if (report->kind.name == KindName::SentryTest) return std::nullopt;
    return report;
}

std::optional<std::string> Reporting::record_report(Kind kind, std::source_location where) {
    if (!reporting_on()) return std::nullopt;
    std::vector<Position> frames;
    // A position outside the source path table is dropped, and the report is still stored with no
    // frames.
    if (auto frame = locate(where)) frames.push_back(std::move(*frame));
    return store(kind, std::move(frames), LockWait::wait);
}

std::optional<std::string> Reporting::store_report(Kind kind, std::vector<Position> frames) {
    return store(kind, std::move(frames), LockWait::wait);
}

// Writes one report file and returns its id. None means it was not stored: reporting off, lock not
// usable, too many recent failures, a repeat, no id, no folder or a failed write.
std::optional<std::string> Reporting::store(Kind kind, std::vector<Position> frames, LockWait wait,
                                            const CrashFacts* crash) {
    if (!reporting_on()) return std::nullopt;
    ReportLock lock(*this, wait);
    if (!lock.usable()) return std::nullopt;

    const std::uint64_t current = now();
    // An entry made at 1000 is kept at 1299 and dropped at 1300. An entry from the future, after
    // the clock was set back, is kept, as the subtraction would wrap.
    std::erase_if(recent_, [&](const Recent& entry) {
        return current < entry.at ? false : current - entry.at >= kRecentSeconds;
    });
    // With 30 different failures inside the window, further ones are dropped until an entry ages
    // out.
    if (recent_.size() >= kRecentLimit) return std::nullopt;
    for (const auto& entry : recent_)
        if (same_report(kind, frames, entry.kind, entry.frames)) return std::nullopt;
    // Copies the frames because they are moved into the report next. Entered before the folder is
    // read, so a repeat is turned away from memory alone.
    recent_.push_back({kind, frames, current});

    auto report = new_report(kind, std::move(frames));
    if (!report) return std::nullopt;
    // The crash happened in an earlier start, possibly of another version, so its own version
    // replaces the running one.
    if (crash) {
        report->signal = crash->signal;
        report->version = crash->version;
    }

    // A folder that cannot be listed counts as an empty queue, so the new report is still tried.
    const auto files = list_report_files();
    const std::vector<fs::path> queue = files ? *files : std::vector<fs::path>{};
    // recent_ starts empty in each process; comparing with the stored files catches a repeat from
    // just before a restart.
    for (const auto& file : queue) {
        const auto stored = read_report(file);
        if (!stored || !same_report(report->kind, report->frames, stored->kind, stored->frames)) continue;
        // A stored report dated later than the new one counts as age 0, and so as a repeat.
        const std::uint64_t age = report->at > stored->at ? report->at - stored->at : 0;
        if (age < kRecentSeconds) return std::nullopt;
    }
    // Makes room for one more by dropping the oldest. With 30 files, i = 0 passes (0 + 29 < 30)
    // and i = 1 does not, leaving 29; with 32 files, three go.
    if (queue.size() >= kQueueLimit)
        for (std::size_t i = 0; i + (kQueueLimit - 1) < queue.size(); ++i) (void)delete_file(queue[i]);

    const fs::path folder = diagnostics_folder();
    if (folder.empty()) return std::nullopt;
    // Written aside and renamed, so a pass never reads a report half written. Under the lock no other store is
    // writing, so any file left aside is from a writer that died, and goes now.
    remove_leftovers(folder);
    const fs::path aside = folder / (report->id + std::string(kAsideSuffix));
    {
        std::ofstream out(aside, std::ios::binary | std::ios::trunc);
        if (!out) return std::nullopt;
        out << to_stored_json(*report);
        // Buffered data may reach the disk only at the close, so the stream is checked after it,
        // before the rename makes the file visible as a report.
        out.close();
        if (!out) {
            (void)delete_file(aside);
            return std::nullopt;
        }
    }
    std::error_code renamed;
    fs::rename(aside, folder / (report->id + ".json"), renamed);
    if (renamed) {
        (void)delete_file(aside);
        return std::nullopt;
    }
    return report->id;
}

// Either answer first wipes the old state: flag, recent list, consent files and queue. Only then
// does accepting save the new consent and turn the flag on, so a failure on the way leaves
// reporting off.
Result<void> Reporting::set_consent(bool accept) {
    if (config_.preview) return fail(std::string(kPreviewRefused));
    ReportLock lock(*this, LockWait::wait);
    if (!lock.usable()) return fail(std::string(kDiagnosticsUnavailable));
    // Accepting again while reporting is on must not reach the wipe below, which would delete
    // waiting reports.
    if (accept && reporting_on()) return {};
    // However the change ends, the crash handlers follow the flag it leaves.
    struct FollowFlag {
        Reporting& owner;
        // Declared after the lock, so it is destroyed first and the handlers are switched while
        // the lock is still held. follow_flag must therefore never take the lock itself.
        ~FollowFlag() { owner.follow_flag(); }
    } follow{*this};

    // Off before any file goes: delivery checks the flag without the lock, and this stops it from
    // starting on further reports.
    flag_.store(false);
    recent_.clear();
    retry_time_.store(0);

    const fs::path folder = diagnostics_folder();
    if (!folder.empty()) {
        // The consent files go before the reports, so if a later deletion fails, the next start
        // does not find an old consent.
        for (std::string_view name : {kConsentFile, kOldConsentFile})
            if (auto deleted = delete_file(folder / name); !deleted) return deleted;
    }
    auto files = list_report_files();
    if (!files) return std::unexpected(files.error());
    for (const auto& file : *files)
        if (auto deleted = delete_file(file); !deleted) return deleted;
    if (!folder.empty()) remove_leftovers(folder);

    if (!accept) return {};
    if (folder.empty()) return fail(std::string(terms::kSaveCheckFailed));
    if (auto saved = terms::save_acceptance(folder / kConsentFile, config_.consent_text); !saved) return saved;
    flag_.store(true);
    return {};
}

std::size_t Reporting::pending_reports() const {
    if (!reporting_on()) return 0;
    const auto files = list_report_files();
    return files ? files->size() : 0;
}

std::optional<Position> parse_position(std::string_view text) {
    const std::size_t first = text.find(':');
    if (first == std::string_view::npos) return std::nullopt;
    const std::size_t second = text.find(':', first + 1);
    if (second == std::string_view::npos) return std::nullopt;
    const std::size_t third = text.find(':', second + 1);
    const auto line = parse_u32(text.substr(first + 1, second - first - 1));
    const auto column = parse_u32(third == std::string_view::npos ? text.substr(second + 1)
                                                                  : text.substr(second + 1, third - second - 1));
    if (!line || !column) return std::nullopt;
    return map_source_path(text.substr(0, first), *line, *column);
}

// Expects "error|file:line:column,..." or the same with "promise". Another prefix or a missing bar
// drops the whole fault, while an unreadable position drops only itself.
void Reporting::record_js_error(std::string_view argument) {
    if (!reporting_on()) return;
    const std::size_t bar = argument.find('|');
    if (bar == std::string_view::npos) return;
    const std::string_view fault = argument.substr(0, bar);
    Kind kind;
    if (fault == kFaultPrefixError) {
        kind.name = KindName::ScriptError;
    } else if (fault == kFaultPrefixPromise) {
        kind.name = KindName::UnhandledRejection;
    } else {
        return;
    }
    std::vector<Position> frames;
    std::string_view rest = argument.substr(bar + 1);
    for (std::size_t read = 0; read < kFaultPiecesRead; ++read) {
        const std::size_t comma = rest.find(',');
        // Without a comma, substr with npos takes all that is left, so the last piece is read
        // before the loop ends.
        if (auto position = parse_position(rest.substr(0, comma))) frames.push_back(std::move(*position));
        if (comma == std::string_view::npos) break;
        rest.remove_prefix(comma + 1);
    }
    // The page lists the innermost call first; a report lists it last.
    std::reverse(frames.begin(), frames.end());
    (void)store_report(kind, std::move(frames));
}

// Classifies by words in the error text, case-sensitively, so rewording those messages changes the
// reported kind. An attempt made while something is already running or starting is not a failure
// worth a report.
std::optional<Kind> launch_error_kind(std::string_view message, std::string_view error) {
    if (error.find("уже запущены") != std::string_view::npos || error.find("Идёт запуск") != std::string_view::npos)
        return std::nullopt;
    Edition edition = Edition::Unknown;
    if (const std::size_t colon = message.find(':'); colon != std::string_view::npos) {
        // Takes everything after the first colon and needs an exact match: "x:Legacy" gives
        // Legacy, "x:y:Legacy" stays Unknown.
        const std::string_view given = message.substr(colon + 1);
        if (given == "Enhanced") edition = Edition::Enhanced;
        if (given == "Legacy") edition = Edition::Legacy;
    }
    ConnectionPart part = ConnectionPart::Other;
    // The order decides when several words appear: an error naming both the server and GTA V is a
    // Server one. The search is for part of a word, so inflected forms match as well.
    if (error.find("сервер") != std::string_view::npos) {
        part = ConnectionPart::Server;
    } else if (error.find("RAGE MP") != std::string_view::npos || error.find("ragemp_v") != std::string_view::npos) {
        part = ConnectionPart::Client;
    } else if (error.find("GTA V") != std::string_view::npos) {
        part = ConnectionPart::GameFiles;
    }
    return Kind::connection(edition, part);
}

std::optional<std::string> Reporting::record_dispatch_error(std::string_view message, std::string_view error) {
    if (!reporting_on()) return std::nullopt;
    const auto kind = launch_error_kind(message, error);
    if (!kind) return std::nullopt;
    // The position is this line for every launch error, so within one build repeats are told apart
    // by edition and part alone.
    return record_report(*kind, std::source_location::current());
}

void Reporting::record_unclean_exit(std::source_location where) {
    (void)record_report(Kind{KindName::UncleanExit}, where);
}

void Reporting::on_panic(const std::source_location* where) {
    if (!reporting_on()) return;
    std::vector<Position> frames;
    if (where)
        if (auto frame = locate(*where)) frames.push_back(std::move(*frame));
    // Never waits: the panicking thread may be the one holding the lock.
    (void)store(Kind{KindName::CorePanic}, std::move(frames), LockWait::never);
}

fs::path Reporting::pending_crash_file() const {
    const fs::path folder = diagnostics_folder();
    return folder.empty() ? fs::path() : folder / kPendingCrashFile;
}

// Brings the crash handlers in line with the flag. If arming fails, it falls through to the same
// cleanup as when reporting is off.
void Reporting::follow_flag() {
    if (!capturing_.load()) return;
    const fs::path file = pending_crash_file();
    if (reporting_on() && !file.empty() && crash::arm(file)) return;
    // Disarmed before the file is deleted, so the handlers are off by the time their record goes.
    crash::disarm();
    if (!file.empty()) (void)delete_file(file);
}

void Reporting::take_pending_crash() {
    const fs::path file = pending_crash_file();
    if (file.empty()) return;
    if (reporting_on()) {
        const auto pending = read_pending_crash(file);
        if (pending.record) {
            auto frames = config_.crash_frames ? config_.crash_frames(*pending.record)
                                               : crash_frames(*pending.record, running_core_lines());
            // The signal and version come from the record, as this process knows only its own.
            const CrashFacts facts{crash_cause(*pending.record), parse_version(pending.record->version)};
            (void)store(Kind{KindName::CorePanic}, std::move(frames), LockWait::wait, &facts);
        }
    }
    // Read or not, refused or stored: a record is looked at once.
    (void)delete_file(file);
}

// Sends until the queue is done or one send asks for a wait. A report that cannot be read or built
// into an event is deleted, since it would fail the same way on each pass.
void Reporting::send_pending_reports() {
    if (!reporting_on()) return;
    if (now() < retry_time_.load()) return;
    const auto files = list_report_files();
    if (!files) return;
    for (const auto& file : *files) {
        // Consent can be withdrawn from another thread during a pass, so the flag is read again
        // for each file and once more right before sending.
        if (!reporting_on()) return;
        const auto report = read_report(file);
        if (!report) {
            (void)delete_file(file);
            continue;
        }
        const auto event = build_sentry_event(*report);
        if (!event) {
            (void)delete_file(file);
            continue;
        }
        if (!reporting_on()) return;
        // Without a sender the report is kept and the pass backs off, as after a failed send.
        const int code = config_.send ? config_.send(*event) : kRetryUnknown;
        // A refused report is deleted like a delivered one, so it cannot block those behind it.
        if (code == kDelivered || code == kRefused) {
            (void)delete_file(file);
            continue;
        }
        // Any other code is a wait in seconds: at 1000, a code of 60 holds back all passes until
        // 1060. The report stays queued, and the sum is capped at the maximum so it cannot wrap to
        // an early time.
        const std::uint64_t wait = static_cast<std::uint64_t>(code);
        const std::uint64_t current = now();
        retry_time_.store(current > std::numeric_limits<std::uint64_t>::max() - wait
                              ? std::numeric_limits<std::uint64_t>::max()
                              : current + wait);
        return;
    }
}

// The first pass runs at once, then one follows after each interval. A stop request is noticed in
// the sleep, not in the middle of a pass.
void Reporting::flush_loop(std::stop_token stop) {
    for (;;) {
        send_pending_reports();
        if (!sleep_unless_stopped(stop, config_.pass_interval)) return;
    }
}

// Builds one event and sends it directly, past the flag, the queue and the lock, none of which a
// preview run sets up.
void Reporting::sentry_test() {
    auto report = new_report(Kind{KindName::SentryTest}, {});
    if (!report) return;
    // This thread's own stack, walked and mapped the way a crash's is, innermost in this module: a delivered
    // test event shows that the build's line table maps our frames.
    crash::CrashRecord here;
    here.frames = crash::capture_stack();
    const CoreLines core = running_core_lines();
    here.core_build_id = core.build_id;
    report->frames = config_.crash_frames ? config_.crash_frames(here) : crash_frames(here, core);
    // When no stack frame maps onto the table, this function's own position stands in, if that one
    // maps.
    if (report->frames.empty())
        if (auto frame = locate(std::source_location::current())) report->frames.push_back(std::move(*frame));
    const auto event = build_sentry_event(*report);
    // The id is written only after a confirmed delivery, so a run that fails writes no file.
    if (!event || !config_.send || config_.send(*event) != kDelivered) return;
    std::ofstream out(config_.working_dir / kSentryTestFile, std::ios::binary | std::ios::trunc);
    out << report->id;
}

} // namespace korvel::reports
