/*
 * Checks the startup marker, a small file of the form "pid count" by which one start learns how
 * the previous one ended. startup_guard reads the marker left behind, decides on safe mode, and
 * writes its own with the count raised by one. Once pages are shown the count is written back to
 * 0, and a clean exit removes the file, so a marker found at startup means an unclean end and is
 * reported. A previous count of 2 or more, or the --safe-mode argument, gives safe mode.
 * Self-check runs stay out of all this.
 */
#include "app/crash_guard.hpp"

#include "unit/app/data_root_fixture.hpp"

#include <gtest/gtest.h>

#include <optional>
#include <vector>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

// The process under test in these cases. Markers that start with 100 belong to some earlier
// process.
constexpr std::uint32_t kPid = 4242;
constexpr std::string_view kMarker = "Korvel Launcher/startup-v1";

TEST(StartupMarker, ReadsExactlyAPidASpaceAndACount) {
    struct Case {
        std::string_view text;
        std::optional<StartupMarker> expected;
    };
    // A number may have one leading plus and leading zeros, but nothing may stand before, between
    // or after the two numbers except the single space. The id must fit 32 bits and the count 8
    // bits, so 4294967295 and 255 pass while 4294967296 and 256 do not. The case with a NUL gives
    // its length of 6 explicitly; without it the text would end at the NUL and be the valid "100
    // 1".
    const std::vector<Case> cases{
        {"4242 1", StartupMarker{4242, 1}},
        {"0 0", StartupMarker{0, 0}},
        {"+7 +2", StartupMarker{7, 2}},
        {"007 002", StartupMarker{7, 2}},
        {"4294967295 255", StartupMarker{4294967295u, 255}},
        {"", std::nullopt},
        {"100", std::nullopt},
        {"100 ", std::nullopt},
        {" 100 1", std::nullopt},
        {"100 1\n", std::nullopt},
        {"100 1\r\n", std::nullopt},
        {"100 1 ", std::nullopt},
        {"100  1", std::nullopt},
        {"100 1 2", std::nullopt},
        {"abc 1", std::nullopt},
        {"100 -1", std::nullopt},
        {"-100 1", std::nullopt},
        {"+ 1", std::nullopt},
        {"100 +", std::nullopt},
        {"++100 1", std::nullopt},
        {"100 ++1", std::nullopt},
        {"100 256", std::nullopt},
        {"4294967296 1", std::nullopt},
        {"99999999999999999999 1", std::nullopt},
        {"100 1x", std::nullopt},
        {"100\t1", std::nullopt},
        {std::string_view("100 1\0", 6), std::nullopt},
        {"１００ 1", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(parse_startup_marker(c.text), c.expected) << "«" << c.text << "»";
}

TEST(StartupMarker, IsWrittenAsPidSpaceCountWithNothingAround) {
    EXPECT_EQ(format_startup_marker({4242, 1}), "4242 1");
    EXPECT_EQ(format_startup_marker({0, 255}), "0 255");
    // The largest id has to survive the round trip unchanged.
    EXPECT_EQ(parse_startup_marker(format_startup_marker({4294967295u, 0})), (StartupMarker{4294967295u, 0}));
}

TEST(SafeModeArgument, IsComparedWholeAndCaseSensitively) {
    const std::vector<std::string> with{"Korvel-Launcher.exe", "--tray", "--safe-mode"};
    // Each entry is a near miss: other letter case, a value attached, a single dash.
    const std::vector<std::string> without{"Korvel-Launcher.exe", "--Safe-Mode", "--safe-mode=1", "-safe-mode"};
    EXPECT_TRUE(has_safe_mode_argument(with));
    EXPECT_FALSE(has_safe_mode_argument(without));
}

class CrashGuardTest : public testing::LocalAppData {
public:
    // Builds a new guard for each call, so the marker file is the only thing one start passes to
    // the next. The report hook captures the fixture, so a guard must not outlive its test.
    CrashGuard guard(std::uint32_t pid = kPid, bool safe_mode_argument = false, bool preview = false) {
        CrashGuard g;
        g.places = places_;
        g.pid = pid;
        g.preview = preview;
        g.safe_mode_argument = safe_mode_argument;
        g.record_unclean_exit = [this](std::source_location) { ++reports_; };
        return g;
    }
    // Tells a missing marker (nullopt) from an empty one (""), which read() alone cannot do.
    [[nodiscard]] std::optional<std::string> marker() const {
        if (!exists(kMarker)) return std::nullopt;
        return read(kMarker);
    }
    int reports_ = 0;
};

TEST_F(CrashGuardTest, DecidesSafeModeFromThePreviousMarker) {
    struct Case {
        const char* what;
        std::optional<std::string> before; // marker text, or none
        bool restarted;
        bool safe_mode_argument;
        std::string after;
        int reports;
        bool safe_mode;
    };
    const std::string oversized = "100 1" + std::string(200, ' ');
    // A readable marker is always reported and its count raised: "100 1" gives "4242 2" without
    // safe mode, "100 2" gives "4242 3" with it. At 255 the count stays put, since an 8-bit count
    // would wrap to 0 and forget the failures. An unreadable marker counts as none: no report, and
    // a fresh "4242 1". An update restart ignores even "100 5", but --safe-mode still applies.
    const std::vector<Case> cases{
        {"no marker", std::nullopt, false, false, "4242 1", 0, false},
        {"no marker, --safe-mode", std::nullopt, false, true, "4242 1", 0, true},
        {"one failed start", "100 1", false, false, "4242 2", 1, false},
        {"two failed starts", "100 2", false, false, "4242 3", 1, true},
        {"many failed starts stay at 255", "100 255", false, false, "4242 255", 1, true},
        {"pages were shown, then it died", "100 0", false, false, "4242 1", 1, false},
        {"shown, died, --safe-mode", "100 0", false, true, "4242 1", 1, true},
        {"line end after the count", "100 1\n", false, false, "4242 1", 0, false},
        {"pid is not a number", "abc 1", false, false, "4242 1", 0, false},
        {"no count", "100", false, false, "4242 1", 0, false},
        {"negative count", "100 -1", false, false, "4242 1", 0, false},
        {"count beyond 8 bits", "100 256", false, false, "4242 1", 0, false},
        {"empty file", "", false, false, "4242 1", 0, false},
        {"binary garbage", std::string("\xff\xfe\0\x01 2", 6), false, false, "4242 1", 0, false},
        {"oversized marker", oversized, false, false, "4242 1", 0, false},
        {"a megabyte of digits", std::string(1 << 20, '7') + " 2", false, false, "4242 1", 0, false},
        {"update restart", "100 5", true, false, "4242 1", 0, false},
        {"update restart, --safe-mode", "100 5", true, true, "4242 1", 0, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // A marker left by the case before would be taken for the previous start, so each case
        // begins with an empty folder.
        fs::remove_all(host_);
        fs::create_directories(host_);
        reports_ = 0;
        if (c.before) write(kMarker, *c.before);
        EXPECT_EQ(startup_guard(guard(kPid, c.safe_mode_argument), c.restarted), c.safe_mode);
        EXPECT_EQ(marker(), c.after);
        EXPECT_EQ(reports_, c.reports);
        EXPECT_EQ(names("Korvel Launcher"), std::set<std::string>{"startup-v1"}); // no temporary file left
    }
}

TEST_F(CrashGuardTest, MarkerThatIsNoPlainFileReadsAsFreshAndNeverHangs) {
    // A folder stands where the marker should be, so it can be neither read nor replaced. The
    // start must go on normally all the same.
    make_folder(kMarker);
    EXPECT_FALSE(startup_guard(guard(), false));
    EXPECT_EQ(reports_, 0);
    EXPECT_TRUE(fs::is_directory(host(kMarker))); // could not be replaced; the guard goes on without memory

    fs::remove_all(host_);
    fs::create_directories(host("Korvel Launcher"));
    // The count of 2 is read through the link and gives safe mode. The file it names keeps its
    // text, which shows that the new marker took the link's place.
    write("elsewhere", "100 2");
    fs::create_symlink(host("elsewhere"), host(kMarker));
    // A link is read like the file it names, and replaced by the new marker instead of written through.
    EXPECT_TRUE(startup_guard(guard(), false));
    EXPECT_EQ(read("elsewhere"), "100 2");
    EXPECT_FALSE(fs::is_symlink(host(kMarker)));
    EXPECT_EQ(marker(), "4242 3");
}

TEST_F(CrashGuardTest, TwoStartsKilledBeforeTheirPagesShowPutTheThirdInSafeMode) {
    // The first start finds nothing and writes 1, the second finds 1 and writes 2, the third finds
    // 2 and is safe. Only two of them found a marker, hence two reports.
    EXPECT_FALSE(startup_guard(guard(1001), false)); // killed before its pages were shown
    EXPECT_FALSE(startup_guard(guard(1002), false)); // again
    EXPECT_TRUE(startup_guard(guard(1003), false));
    EXPECT_EQ(marker(), "1003 3");
    EXPECT_EQ(reports_, 2);

    write_startup_marker(guard(1003), 0); // its pages were shown
    clear_startup_marker(guard(1003));    // and it exited cleanly
    EXPECT_EQ(marker(), std::nullopt);
    EXPECT_FALSE(startup_guard(guard(1004), false));
    EXPECT_EQ(marker(), "1004 1");
    EXPECT_EQ(reports_, 2);
}

TEST_F(CrashGuardTest, AStartWhosePagesWereShownResetsTheCount) {
    EXPECT_FALSE(startup_guard(guard(1001), false));
    EXPECT_FALSE(startup_guard(guard(1002), false));
    // Showing the pages wipes out the failure counted before. The next start therefore finds 0 and
    // not 2: it reports the unclean end, writes 1 and stays out of safe mode.
    write_startup_marker(guard(1002), 0); // shown, then killed
    EXPECT_EQ(marker(), "1002 0");
    EXPECT_FALSE(startup_guard(guard(1003), false)); // reported, but not safe
    EXPECT_EQ(marker(), "1003 1");
    EXPECT_EQ(reports_, 2);
}

TEST_F(CrashGuardTest, SelfCheckRunNeverTouchesTheMarker) {
    // The self-check flag wins over the --safe-mode argument, and not even the data folder is
    // created.
    EXPECT_FALSE(startup_guard(guard(kPid, true, true), false));
    EXPECT_FALSE(exists("Korvel Launcher"));

    write(kMarker, "100 2");
    EXPECT_FALSE(startup_guard(guard(kPid, true, true), false));
    write_startup_marker(guard(kPid, false, true), 0);
    // This guard carries the marker's own id, so only the self-check flag keeps the file from
    // being removed.
    clear_startup_marker(guard(100, false, true));
    EXPECT_EQ(marker(), "100 2");
    EXPECT_EQ(reports_, 0);
}

TEST_F(CrashGuardTest, WritingCreatesTheDataRootAndReplacesTheMarkerWhole) {
    // No folder exists yet, so the write has to create it. A count can be written without reading
    // the old marker first.
    write_startup_marker(guard(), 7);
    EXPECT_EQ(marker(), "4242 7");
    write_startup_marker(guard(), 0);
    EXPECT_EQ(marker(), "4242 0");
    EXPECT_EQ(names("Korvel Launcher"), std::set<std::string>{"startup-v1"});
}

TEST_F(CrashGuardTest, MarkerFollowsTheDataRoot) {
    // A WebView entry makes the older folder the data root, and the marker then has to live there.
    make_folder("OstrelKorvel/WebView");
    EXPECT_FALSE(startup_guard(guard(), false));
    EXPECT_EQ(read("OstrelKorvel/startup-v1"), "4242 1");
    EXPECT_FALSE(exists("Korvel Launcher"));
}

TEST_F(CrashGuardTest, ClearingRemovesOnlyThisProcesssMarker) {
    struct Case {
        std::string before;
        bool removed;
    };
    // Ownership is decided by the text "4242 " at the start, space included, and not by parsing.
    // So "4242 x" is removed, while "42420 1", "+4242 1" and a bare "4242" stay. An overlong file
    // is left alone even though it begins with the right id.
    const std::vector<Case> cases{
        {"4242 1", true}, {"4242 0", true},   {"4242 x", true}, // ours by its id, whatever follows
        {"100 1", false}, {"42420 1", false}, {"+4242 1", false},
        {"4242", false},  {"", false},        {"4242 1" + std::string(100, ' '), false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.before);
        write(kMarker, c.before);
        clear_startup_marker(guard());
        EXPECT_EQ(!exists(kMarker), c.removed);
    }
    fs::remove_all(host_);
    clear_startup_marker(guard()); // nothing there: nothing happens
    EXPECT_FALSE(exists("Korvel Launcher"));
}

TEST_F(CrashGuardTest, ReportHookIsOptional) {
    write(kMarker, "100 2");
    CrashGuard g = guard();
    // Without a hook the unclean end goes unreported, but the decision and the new count are the
    // same.
    g.record_unclean_exit = nullptr;
    EXPECT_TRUE(startup_guard(g, false));
    EXPECT_EQ(marker(), "4242 3");
}

} // namespace
} // namespace korvel::app
