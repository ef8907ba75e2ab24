// An earlier start's crash record as a report: frames through the line table, the store's rules, and the record
// read as hostile input and removed whatever it held.
#include "reports/crash_report.hpp"
#include "reports/sentry.hpp"
#include "support/crash_capture.hpp"
#include "unit/reports/reporting_fixture.hpp"

#include <csignal>

namespace korvel::reports {
namespace {

namespace fs = std::filesystem;
using testing::read_text;
using testing::write_text;

const std::vector<std::uint8_t> kBuild = {1, 2, 3, 4};

// Our router (reported as the commands module) from 0x100, a file of ours no report names from 0x200, json
// (the lib module) from 0x300; the code ends at 0x400.
CoreLines core_lines(std::vector<std::uint8_t> build = kBuild) {
    const std::vector<std::string> files = {"src/app/router.cpp", "src/host/schemes.cpp", "src/support/json.hpp"};
    std::vector<line_table::Row> rows;
    for (std::uint32_t i = 0; i < 16; ++i) rows.push_back({0x100 + i * 0x10, 0, 40 + i, 3});
    rows.push_back({0x200, 1, 9, 1});
    rows.push_back({0x300, 2, 77, 8});
    rows.push_back({0x400, line_table::kNoFile});
    return {std::move(build), line_table::LineTable::parse(line_table::encode(files, rows))};
}

crash::CrashRecord record_of(std::vector<crash::RecordFrame> frames, std::vector<std::uint8_t> build = kBuild) {
    crash::CrashRecord record;
    record.cause = crash::Cause::signal;
    record.signal = SIGSEGV;
    record.version = "0.8.34";
    record.thread = "korvel-pool";
    record.core_build_id = std::move(build);
    record.frames = std::move(frames);
    return record;
}

std::string record_bytes(const crash::CrashRecord& record) {
    crash::RecordDraft draft;
    draft.cause = record.cause;
    draft.signal = record.signal;
    std::copy(record.version.begin(), record.version.end(), draft.version.begin());
    draft.version_size = static_cast<std::uint8_t>(record.version.size());
    std::copy(record.core_build_id.begin(), record.core_build_id.end(), draft.core_build_id.begin());
    draft.core_build_id_size = static_cast<std::uint8_t>(record.core_build_id.size());
    std::copy(record.frames.begin(), record.frames.end(), draft.frames.begin());
    draft.frame_count = static_cast<std::uint16_t>(record.frames.size());
    std::string out(crash::kMaxRecordBytes, '\0');
    out.resize(crash::encode_record(draft, std::span(reinterpret_cast<std::uint8_t*>(out.data()), out.size())));
    return out;
}

TEST(CrashFrames, MapOurOwnFramesThroughTheLineTableInnermostLast) {
    const auto record = record_of({
        {7, 0x5000},                     // a system library: no frame
        {crash::kCoreModule, 0x305},     // json, the innermost of ours
        {crash::kCoreModule, 0x205},     // ours, but no report names that file
        {crash::kUnknownModule, 0x1234}, // code loaded after the capture was set up
        {crash::kCoreModule, 0x118},     // the router, which called it
        {crash::kCoreModule, 0x50},      // before any row
    });
    EXPECT_EQ(crash_frames(record, core_lines()),
              (std::vector<Position>{{"src/commands.cpp", 41, 3}, {"src/lib.cpp", 77, 8}}));
    // Another build's offsets mean nothing here, and a build without a table maps nothing.
    EXPECT_TRUE(crash_frames(record_of(record.frames, {9, 9}), core_lines()).empty());
    EXPECT_TRUE(crash_frames(record, CoreLines{kBuild, std::nullopt}).empty());
}

TEST(CrashFrames, KeepTheInnermostEight) {
    std::vector<crash::RecordFrame> frames;
    for (std::uint64_t i = 0; i < 12; ++i) frames.push_back({crash::kCoreModule, 0x100 + i * 0x10});
    const auto mapped = crash_frames(record_of(frames), core_lines());
    ASSERT_EQ(mapped.size(), 8u);
    EXPECT_EQ(mapped.back().line, 40u); // the innermost
    EXPECT_EQ(mapped.front().line, 47u);
}

class PendingCrashTest : public testing::ReportingTest {
protected:
    fs::path file() const { return folder() / kPendingCrashFile; }

    Reporting& with_mapper(bool on) {
        auto c = config();
        c.crash_frames = [this](const crash::CrashRecord& record) {
            mapped.push_back(record);
            return crash_frames(record, core_lines());
        };
        reporting = std::make_unique<Reporting>(c);
        if (on) {
            EXPECT_TRUE(reporting->set_consent(true));
        }
        return *reporting;
    }

    std::vector<crash::CrashRecord> mapped;
};

TEST_F(PendingCrashTest, ARecordBecomesOneCorePanicReportUnderTheStoresRules) {
    auto& r = with_mapper(true);
    const auto record = record_of({{crash::kCoreModule, 0x305}, {crash::kCoreModule, 0x118}});
    write_text(file(), record_bytes(record));
    r.take_pending_crash();
    EXPECT_FALSE(fs::exists(file()));
    ASSERT_EQ(queue().size(), 1u);
    const std::string stored = read_text(queue()[0]);
    const auto report = parse_stored_report(stored);
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind.name, KindName::CorePanic);
    EXPECT_EQ(report->signal, "SIGSEGV");
    // The version that crashed, not the one reading the record.
    EXPECT_EQ(report->version, (Version{0, 8, 34}));
    EXPECT_EQ(report->frames, (std::vector<Position>{{"src/commands.cpp", 41, 3}, {"src/lib.cpp", 77, 8}}));
    // Nothing of the record but the signal's name and the frames: no thread name, no address.
    EXPECT_EQ(stored.find("korvel-pool"), std::string::npos);

    // The same crash again a minute later is the duplicate the store drops.
    now += 60;
    write_text(file(), record_bytes(record));
    r.take_pending_crash();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_EQ(queue().size(), 1u);
}

TEST_F(PendingCrashTest, WithReportingOffTheRecordIsRemovedUnread) {
    auto& r = with_mapper(false);
    write_text(file(), record_bytes(record_of({{crash::kCoreModule, 0x305}})));
    r.take_pending_crash();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(mapped.empty());
    EXPECT_TRUE(queue().empty());
}

TEST_F(PendingCrashTest, ADamagedOrForeignRecordIsRefusedWholeAndRemoved) {
    const std::string good = record_bytes(record_of({{crash::kCoreModule, 0x305}}));
    std::string flipped = good;
    flipped[30] ^= 1;
    const std::pair<const char*, std::string> cases[] = {
        {"another program's file", "{\"id\":\"not a crash record\"}"},
        {"a torn record", good.substr(0, good.size() / 2)},
        {"a flipped byte", flipped},
        {"too large", good + std::string(crash::kMaxRecordBytes, 'x')},
    };
    for (const auto& [what, bytes] : cases) {
        SCOPED_TRACE(what);
        auto& r = with_mapper(true);
        write_text(file(), bytes);
        r.take_pending_crash();
        EXPECT_FALSE(fs::exists(file()));
        EXPECT_TRUE(mapped.empty());
        EXPECT_TRUE(queue().empty());
    }
    // Not a file: refused, and a link goes without its target.
    auto& r = with_mapper(true);
    write_text(temp.path() / "elsewhere", good);
    fs::create_symlink(temp.path() / "elsewhere", file());
    r.take_pending_crash();
    EXPECT_FALSE(fs::exists(fs::symlink_status(file())));
    EXPECT_TRUE(fs::exists(temp.path() / "elsewhere"));
    EXPECT_TRUE(queue().empty());
}

TEST_F(PendingCrashTest, AnEmptyRecordIsAStartThatNeverCrashed) {
    auto& r = with_mapper(true);
    write_text(file(), "");
    r.take_pending_crash();
    EXPECT_FALSE(fs::exists(file()));
    EXPECT_TRUE(mapped.empty());
    EXPECT_TRUE(queue().empty());
}

TEST(CrashCause, TravelsWithTheReportAndReachesSentryAsItsMechanism) {
    Report report{"0b5ad5f1-6a4f-4cf0-8c1d-7b0c8e5e0f11",
                  1'700'000'000,
                  Kind{KindName::CorePanic},
                  {0, 8, 35},
                  std::nullopt,
                  {{"src/lib.cpp", 12, 3}},
                  "SIGABRT"};
    const auto read = parse_stored_report(to_stored_json(report));
    ASSERT_TRUE(read);
    EXPECT_EQ(read->signal, "SIGABRT");
    const auto event = build_sentry_event(*read);
    ASSERT_TRUE(event);
    const auto& exception = event->at("exception").at("values").at(0).as_object();
    EXPECT_EQ(exception.at("type").as_string(), "CorePanic");
    const auto& mechanism = exception.at("mechanism").as_object();
    EXPECT_EQ(mechanism.at("type").as_string(), "signalhandler");
    EXPECT_EQ(mechanism.at("handled").as_bool(), false);
    EXPECT_EQ(mechanism.at("meta").at("signal").at("name").as_string(), "SIGABRT");
    EXPECT_EQ(mechanism.at("meta").at("signal").at("number").to_number<int>(), SIGABRT);

    report.signal = "terminate";
    const auto terminated = build_sentry_event(report);
    ASSERT_TRUE(terminated);
    EXPECT_EQ(terminated->at("exception").at("values").at(0).at("mechanism").at("type").as_string(), "terminate");

    // A stored cause outside the known set is ignored like any unknown key; a report without one has no mechanism.
    std::string stored = to_stored_json(report);
    stored.replace(stored.find("terminate"), 9, "/home/me");
    const auto odd = parse_stored_report(stored);
    ASSERT_TRUE(odd);
    EXPECT_FALSE(odd->signal);
    EXPECT_FALSE(build_sentry_event(*odd)->at("exception").at("values").at(0).as_object().contains("mechanism"));
}

// In a child: the handlers are process-wide.
TEST_F(PendingCrashTest, TheHandlersWriteOnlyWhileReportingIsOn) {
    EXPECT_EXIT(
        {
            auto c = config();
            c.capture_crashes = true;
            c.pass_interval = std::chrono::hours(1);
            auto* r = new Reporting(c);
            (void)r->set_consent(true);
            r->init();
            if (!crash::armed() || !fs::exists(file()) || fs::file_size(file()) != 0) std::_Exit(1);
            if (!r->set_consent(false) || crash::armed() || fs::exists(file())) std::_Exit(2);
            if (!r->set_consent(true) || !crash::armed() || !fs::exists(file())) std::_Exit(3);
            std::_Exit(0);
        },
        ::testing::ExitedWithCode(0), "");
}

} // namespace
} // namespace korvel::reports
