#pragma once
// Error reporting as one process-wide service: the reporting flag, the report queue in the data root's
// "Diagnostics" folder with its lock and recent list, the consent, the page-fault and launch-error recorders, the
// panic hook and the delivery to Sentry. Tests build their own instances on temporary folders.
#include "reports/report.hpp"
#include "support/crash_record.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "support/workers.hpp"

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::reports {

inline constexpr std::string_view kPreviewRefused = "Condition failed: `!preview()`";
inline constexpr std::string_view kDiagnosticsUnavailable = "Диагностика недоступна";
inline constexpr std::string_view kDeleteFailed = "Не удалось удалить файл диагностики";
inline constexpr std::string_view kListFailed = "Не удалось прочитать папку диагностики";

inline constexpr std::string_view kDiagnosticsFolder = "Diagnostics";
inline constexpr std::string_view kConsentFile = "consent-v2";
inline constexpr std::string_view kOldConsentFile = "consent-v1";
inline constexpr std::string_view kSentryTestFile = "sentry-test-id.txt";
inline constexpr std::string_view kVerifySentryArgument = "--verify-sentry";

// A burst of one failure is one report; the queue stays small enough to send in one pass.
inline constexpr std::size_t kQueueLimit = 30;
inline constexpr std::size_t kRecentLimit = 30;
inline constexpr std::uint64_t kRecentSeconds = 300;
// Sentry keeps events for 30 to 90 days; a week-old local failure is no longer worth sending.
inline constexpr std::uint64_t kMaxAgeSeconds = 604'800;
// A stored report is about 200 bytes; anything far larger is not one.
inline constexpr std::uintmax_t kMaxReportBytes = 4096;
inline constexpr std::chrono::seconds kPassInterval{20};

struct ReportingConfig {
    std::function<std::filesystem::path()> diagnostics_folder; // host path; empty when there is no data root
    std::function<std::optional<std::string>()> windows_build; // the registry value's text
    std::string version;                                       // "0.8.35"
    std::function<std::optional<std::uint64_t>()> unix_now;    // none when the clock cannot be read
    bool preview = false;
    bool verify_sentry = false;
    std::string consent_text;
    std::filesystem::path working_dir; // where a verification run writes its result
    std::chrono::milliseconds pass_interval = kPassInterval;
    // A code position as a frame; the core's own files through their labels unless a test says otherwise.
    std::function<std::optional<Position>(const std::source_location&)> locate;
    // Sends one event and answers its delivery code (send_event with the build's DSN); without it every send
    // is a failed one.
    std::function<int(const json::object& event)> send;
    // Crash capture: init installs the fatal-signal and terminate handlers, and they write a record only while
    // reporting is on. The core turns it on; a test that does not crash leaves it off.
    bool capture_crashes = false;
    // The frames of an earlier start's crash record; the running core's line table unless a test says otherwise.
    std::function<std::vector<Position>(const crash::CrashRecord&)> crash_frames;
};

class Reporting {
public:
    explicit Reporting(ReportingConfig config);
    Reporting(const Reporting&) = delete;
    Reporting& operator=(const Reporting&) = delete;

    [[nodiscard]] bool reporting_on() const noexcept { return flag_.load(); }
    [[nodiscard]] std::filesystem::path diagnostics_folder() const;

    // Once per process: reads the consent, installs the panic hook, starts the delivery thread (or, in a
    // self-check run with "--verify-sentry", only the verification thread). Both threads are the service's own,
    // stopped and joined when it goes.
    void init();

    // Store.
    std::optional<std::string> record_report(Kind kind, std::source_location where);
    std::optional<std::string> store_report(Kind kind, std::vector<Position> frames);
    [[nodiscard]] std::optional<Report> new_report(Kind kind, std::vector<Position> frames) const;
    [[nodiscard]] Result<std::vector<std::filesystem::path>> list_report_files() const;
    [[nodiscard]] std::optional<Report> read_report(const std::filesystem::path& file) const;

    // Consent.
    Result<void> set_consent(bool accept);
    [[nodiscard]] std::size_t pending_reports() const;

    // Faults.
    void record_js_error(std::string_view argument);
    std::optional<std::string> record_dispatch_error(std::string_view message, std::string_view error);
    void on_panic(const std::source_location* where);
    void record_unclean_exit(std::source_location where);
    // An earlier start's crash record: with reporting on one CorePanic report, and in any case the record goes.
    void take_pending_crash();
    [[nodiscard]] std::filesystem::path pending_crash_file() const;

    // Delivery.
    void send_pending_reports();
    // Sends the queue every pass interval until asked to stop.
    void flush_loop(std::stop_token stop);
    void sentry_test();
    [[nodiscard]] std::uint64_t retry_time() const noexcept { return retry_time_.load(); }

private:
    enum class LockWait { wait, never };
    class ReportLock;
    struct Recent {
        Kind kind;
        std::vector<Position> frames;
        std::uint64_t at = 0;
    };

    // What only a crash report carries beside kind and frames.
    struct CrashFacts {
        std::string signal;
        Version version{};
    };
    std::optional<std::string> store(Kind kind, std::vector<Position> frames, LockWait wait,
                                     const CrashFacts* crash = nullptr);
    // Arms the crash handlers while reporting is on, and disarms them (removing the empty record) while it is off.
    void follow_flag();
    [[nodiscard]] std::uint64_t now() const;
    [[nodiscard]] std::optional<Position> locate(const std::source_location& where) const;

    ReportingConfig config_;
    std::atomic<bool> flag_{false};
    std::atomic<bool> started_{false};
    std::atomic<bool> capturing_{false}; // set once by init
    std::atomic<std::uint64_t> retry_time_{0};
    std::mutex lock_;
    std::atomic<bool> lock_unusable_{false};
    std::vector<Recent> recent_; // under lock_
    Workers workers_;            // last: its threads end before the members they use go
};

// A location "file:line:column" of a page fault as a frame; none when it does not read or is not in the table.
[[nodiscard]] std::optional<Position> parse_position(std::string_view text);

// The kind a failed launch message is reported as, or none when the failure is not reported.
[[nodiscard]] std::optional<Kind> launch_error_kind(std::string_view message, std::string_view error);

} // namespace korvel::reports
