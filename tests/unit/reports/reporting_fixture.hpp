/*
 * Gives a test its own Diagnostics folder and a Reporting whose clock, Windows build and sender
 * are members the test can change while it runs. config wires callbacks to those members, make and
 * make_on build the service from it, and the outcome is read from the queue folder or from sent.
 * The callbacks hold a pointer to the fixture and may run on the delivery thread, so the members
 * they use are atomic or read under mutex.
 */
#pragma once
// A Reporting on a temporary data root with a clock the test moves and a sender it scripts.
#include "reports/reporting.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::reports::testing {

inline constexpr std::string_view kConsentText = "Согласие на отправку отчётов\nРедакция 3\n";
// 2026-12-01T00:00:00Z: far from 0, so ages and retry times are plain numbers.
inline constexpr std::uint64_t kNow = 1'796'083'200;

// Binary mode keeps line ends as they are, so stored text can be compared byte for byte. A file
// that cannot be opened reads as an empty string.
inline std::string read_text(const std::filesystem::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

inline void write_text(const std::filesystem::path& file, std::string_view text) {
    std::ofstream out(file, std::ios::binary | std::ios::trunc);
    out << text;
}

class ReportingTest : public ::testing::Test {
public:
    // Needed before the first queue call, because directory_iterator throws on a missing folder.
    ReportingTest() { std::filesystem::create_directories(folder()); }

    [[nodiscard]] std::filesystem::path folder() const { return temp.path() / "Diagnostics"; }

    ReportingConfig config(bool preview = false) {
        ReportingConfig c;
        c.diagnostics_folder = [this] { return folder(); };
        c.windows_build = [this]() -> std::optional<std::string> {
            std::lock_guard lock(mutex);
            // Runs with mutex held, so a hook must not lock it again. It may throw, and the
            // lock_guard then releases the mutex.
            if (on_build) on_build();
            return build;
        };
        c.version = "0.8.35";
        c.unix_now = [this]() -> std::optional<std::uint64_t> {
            if (clock_broken) return std::nullopt;
            return now.load();
        };
        c.preview = preview;
        c.consent_text = std::string(kConsentText);
        c.working_dir = temp.path();
        // Short enough that a test waiting for a delivery pass does not wait long.
        c.pass_interval = std::chrono::milliseconds(10);
        c.send = [this](const json::object& event) {
            std::lock_guard lock(mutex);
            sent.push_back(event);
            // codes is a script used up from the front: with {7, 9} the sends return 7, then 9,
            // and from then on 0.
            const int code = codes.empty() ? 0 : codes.front();
            if (!codes.empty()) codes.erase(codes.begin());
            if (on_send) on_send();
            return code;
        };
        return c;
    }

    Reporting& make(bool preview = false) {
        // The new service is built before the old one is destroyed, so both exist on the same
        // folder for a moment.
        reporting = std::make_unique<Reporting>(config(preview));
        return *reporting;
    }

    // Reporting on, with a valid consent.
    Reporting& make_on() {
        auto& r = make();
        EXPECT_TRUE(r.set_consent(true));
        EXPECT_TRUE(r.reporting_on());
        return r;
    }

    [[nodiscard]] std::vector<std::filesystem::path> queue() const {
        std::vector<std::filesystem::path> out;
        for (const auto& entry : std::filesystem::directory_iterator(folder()))
            if (entry.path().extension() == ".json") out.push_back(entry.path());
        // Directory order is unspecified, so sort by path. That is order of id, not of age.
        std::sort(out.begin(), out.end());
        return out;
    }

    // A stored report file written as the store would, `age` seconds old, with its write time `age` in the past.
    std::filesystem::path put_report(std::int64_t age, std::string id, Kind kind = {KindName::ServerList},
                                     std::vector<Position> frames = {}) {
        // Computed with signed numbers so that a negative age lies in the future: -86400 gives a
        // report from tomorrow.
        Report report{std::move(id), static_cast<std::uint64_t>(static_cast<std::int64_t>(now.load()) - age),
                      kind,          {0, 8, 35},
                      26100,         std::move(frames)};
        const auto file = folder() / (report.id + ".json");
        write_text(file, to_stored_json(report));
        // Uses the real file clock, while the report's own time follows now. Moving now later does
        // not change a file's write time.
        std::filesystem::last_write_time(file,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(age));
        return file;
    }

    korvel::testing::TempDir temp;
    std::atomic<std::uint64_t> now{kNow};
    std::atomic<bool> clock_broken{false};
    std::mutex mutex;
    std::optional<std::string> build = "26100";
    std::function<void()> on_build;
    std::function<void()> on_send;
    std::vector<int> codes;
    std::vector<json::object> sent;
    // Declared last and so destroyed first, while the members its callbacks reach and the
    // temporary folder still exist.
    std::unique_ptr<Reporting> reporting;
};

// The n-th test id: a valid UUID v4 that sorts in n's order.
inline std::string test_id(int n) {
    // Holds 36 characters and the final NUL: a 24 character prefix and n padded to 12 digits. The
    // padding is what makes text order equal number order for n from 0 up.
    char buffer[37];
    std::snprintf(buffer, sizeof buffer, "00000000-0000-4000-8000-%012d", n);
    return buffer;
}

} // namespace korvel::reports::testing
