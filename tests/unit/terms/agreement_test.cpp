/*
 * Tests the terms gate by direct calls: where the acceptance record lives, when it counts, which
 * page messages pass before acceptance, and how the agreement command answers. The command tests
 * give handle_agreement a state, a window label, an action and a host, in most cases one built by
 * FakeCore, and then check the answer, the state flags and the recorded hook calls. State carries
 * over between calls within a test, so accept needs an earlier shown, or ui_shown set by hand.
 * Tests that write a record put it under a TempDir, which removes its tree when the test ends.
 */
#include "terms/agreement.hpp"

#include "platform/testing/fakes.hpp"
#include "terms/acceptance.hpp"
#include "terms/legal_texts.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <vector>

namespace korvel::terms {
namespace {

namespace fs = std::filesystem;

// A short agreement in block form: title and revision, an empty line, then a heading with its
// body. An acceptance saved for this text does not count for a different one, so saving and
// loading in a test must use the same text.
constexpr std::string_view kTerms = "Пользовательское соглашение\nРедакция 2\n\nБлок\nТекст.\n";

// Owns a fresh directory for one test and removes it with its contents on destruction. Keep it in
// one place: a copy would hold the same path, and the first one destroyed would remove the
// directory for both.
class TempDir {
public:
    TempDir() {
        std::random_device rd;
        // Two random numbers in the name keep test processes that run side by side apart;
        // create_directories accepts an existing directory without an error, so a shared name
        // would go unnoticed.
        path_ = fs::temp_directory_path() / ("korvel-agreement-" + std::to_string(rd()) + std::to_string(rd()));
        fs::create_directories(path_);
    }
    ~TempDir() {
        // Reports a failed removal through ec instead of throwing, because an exception that
        // leaves a destructor ends the process.
        std::error_code ec;
        fs::remove_all(path_, ec);
    }
    [[nodiscard]] const fs::path& path() const { return path_; }

private:
    fs::path path_;
};

// The rest of the core as the command sees it, recording what it was asked to do.
struct FakeCore {
    // Hook names in the order the hooks ran. Tests compare the whole vector, so order, repeats and
    // unexpected calls all matter.
    std::vector<std::string> calls;
    // The hook records itself first and fails afterwards, so a failed attempt still shows up in
    // calls.
    bool window_fails = false;
    bool focus_fails = false;
    bool reporting = false;
    // Handed out by the terms_record hook; nullopt means that there is no place to store the
    // record.
    std::optional<fs::path> record;

    // The hooks capture this, so the FakeCore must outlive the returned host, and fields changed
    // after this call still take effect. preview marks a self-check run.
    AgreementHost host(bool preview = false, std::vector<std::string> arguments = {"Korvel-Launcher.exe"}) {
        AgreementHost h;
        h.preview = preview;
        h.arguments = std::move(arguments);
        h.terms_text = kTerms;
        h.terms_record = [this] { return record; };
        h.show_main_window = [this]() -> Result<void> {
            calls.emplace_back("show");
            if (window_fails) return fail("Окно не открылось");
            return {};
        };
        h.focus_main_window = [this]() -> Result<void> {
            calls.emplace_back("focus");
            if (focus_fails) return fail("Фокус не получен");
            return {};
        };
        h.reset_crash_guard = [this] { calls.emplace_back("guard"); };
        h.signal_restart_handover = [this] { calls.emplace_back("handover"); };
        h.init_reporting = [this] { calls.emplace_back("reporting"); };
        // Like terms_record, this hook answers a question and changes nothing, so it leaves no
        // entry in calls.
        h.reporting_on = [this] { return reporting; };
        return h;
    }
};

app::State fresh_state(bool accepted = false) { return app::State(app::StartupFlags{.terms_accepted = accepted}); }

// Gives the error text, or an empty string when the call succeeded. Comparing it with a refusal
// text therefore also fails the test when the call went through by mistake.
std::string refusal(const Result<json::value>& answer) { return answer ? std::string() : answer.error().message; }

// The record path is Windows text with backslashes, whatever system the test runs on. A backslash
// at the end of the folder is not doubled, and an empty variable counts the same as a missing one.
TEST(TermsRecordPath, JoinsLocalAppDataWithTheAgreementsFolder) {
    EXPECT_EQ(terms_record_path("C:\\Users\\Игрок\\AppData\\Local"),
              "C:\\Users\\Игрок\\AppData\\Local\\Korvel Launcher\\Agreements\\terms-v1.json");
    EXPECT_EQ(terms_record_path("Z:\\home\\u\\.local\\share\\"),
              "Z:\\home\\u\\.local\\share\\Korvel Launcher\\Agreements\\terms-v1.json");
    EXPECT_EQ(terms_record_path(std::nullopt), std::nullopt);
    EXPECT_EQ(terms_record_path(""), std::nullopt);
}

TEST(TermsRecordPath, MapsToAHostPathThroughTheDriveMap) {
    // Drive C takes its host folder from KORVEL_DRIVE_C, while Z: stands for the root of the host
    // file system, so Z:\tmp\profile becomes /tmp/profile.
    const auto drives = platform::DriveMap::from_lookup([](std::string_view name) -> std::optional<std::string> {
        if (name == "KORVEL_DRIVE_C") return "/srv/drive-c";
        if (name == "HOME") return "/home/player";
        return std::nullopt;
    });
    EXPECT_EQ(terms_record_host_path("Z:\\tmp\\profile", drives),
              fs::path("/tmp/profile/Korvel Launcher/Agreements/terms-v1.json"));
    EXPECT_EQ(terms_record_host_path("C:\\Users\\Игрок\\AppData\\Local", drives),
              fs::path("/srv/drive-c/Users/Игрок/AppData/Local/Korvel Launcher/Agreements/terms-v1.json"));
    // Without a drive letter there is nothing to map, so the result is no path rather than one
    // below the working directory.
    EXPECT_EQ(terms_record_host_path("relative\\folder", drives), std::nullopt);
    EXPECT_EQ(terms_record_host_path(std::nullopt, drives), std::nullopt);
}

TEST(LoadTermsAccepted, ReadsTheRecordOutsideSelfCheckRuns) {
    TempDir dir;
    const auto record = dir.path() / "terms-v1.json";
    // No file exists yet: a missing record reads as unaccepted and is not an error.
    EXPECT_FALSE(load_terms_accepted(false, record, kTerms));
    ASSERT_TRUE(save_acceptance(record, kTerms));
    EXPECT_TRUE(load_terms_accepted(false, record, kTerms));
    EXPECT_FALSE(load_terms_accepted(true, record, kTerms)) << "a self-check run always starts unaccepted";
    EXPECT_FALSE(load_terms_accepted(false, std::nullopt, kTerms));
    // The record on disk is unchanged, but the text now differs from the one it was saved for, so
    // changed terms have to be accepted again.
    EXPECT_FALSE(load_terms_accepted(false, record, "Пользовательское соглашение\nРедакция 3\n"));
}

TEST(LoadTermsAccepted, FindsTheRecordUnderLocalAppDataForTheBuiltInText) {
    TempDir dir;
    platform::testing::FakeEnvironment env;
    // Turns the host path into a drive path that maps back to itself: /tmp/x is written as
    // Z:/tmp/x and read as /tmp/x. Forward slashes after the drive letter are accepted here as
    // well.
    env.variables["LOCALAPPDATA"] = "Z:" + dir.path().string();
    const auto record = dir.path() / "Korvel Launcher" / "Agreements" / "terms-v1.json";
    EXPECT_EQ(terms_record_host_path(env), record);
    EXPECT_FALSE(load_terms_accepted(env, false));

    // The environment overload compares with the built-in text, so the record must be saved for
    // that text; one saved for kTerms would not count.
    ASSERT_TRUE(save_acceptance(record, builtin_terms_text()));
    EXPECT_TRUE(load_terms_accepted(env, false));
    EXPECT_FALSE(load_terms_accepted(env, true));

    // A data root under the older folder name does not move the record.
    fs::create_directories(dir.path() / "OstrelKorvel" / "AppWebView");
    EXPECT_TRUE(load_terms_accepted(env, false));
}

// The gate matches whole messages: another letter case, a space at the end or an added colon makes
// a different message, so "Close" and "download:" stay blocked. After acceptance even the empty
// message passes, since judging the content is not the gate's work.
TEST(TermsGate, BeforeAcceptanceOnlyTheWindowControlsAndTheDownloadPass) {
    auto state = fresh_state();
    for (const char* message : {"close", "min", "max", "download"})
        EXPECT_TRUE(allowed_before_acceptance(state, message));
    for (const char* message : {"ready", "tray", "refresh", "scale:100", "jsFault:error|x", "watchReleases", "Close",
                                "close ", "download:", "", "server1:Legacy", "rendered", "reportsOn", "forum"})
        EXPECT_FALSE(allowed_before_acceptance(state, message)) << message;

    state.terms_accepted = true;
    for (const char* message : {"ready", "refresh", "scale:100", "forum", "", "close"})
        EXPECT_TRUE(allowed_before_acceptance(state, message)) << message;
}

// The window label decides before the action does: status, which changes nothing, and an unknown
// action get the same foreign-window refusal.
TEST(Agreement, RefusesEveryCallFromAnotherWindow) {
    FakeCore core;
    auto state = fresh_state();
    // With the panel marked as shown, accept would succeed from the main window, so the refusal
    // can come from the label alone.
    state.ui_shown = true;
    for (const char* action : {"status", "shown", "accept", "offerReports", "other"})
        EXPECT_EQ(refusal(handle_agreement(state, "preview", action, core.host())), kForeignWindow) << action;
    EXPECT_TRUE(core.calls.empty());
    EXPECT_FALSE(state.terms_accepted);
}

// Status gives the current flag and needs no shown panel. Action names match exactly, and an
// unknown one gets the same text as an accept that comes too early.
TEST(Agreement, StatusAnswersTheFlagAndUnknownActionsAreRefused) {
    FakeCore core;
    auto state = fresh_state();
    EXPECT_EQ(*handle_agreement(state, "main", "status", core.host()), json::value(false));
    state.terms_accepted = true;
    EXPECT_EQ(*handle_agreement(state, "main", "status", core.host()), json::value(true));
    for (const char* action : {"", "Status", "accept ", "reportsOn"})
        EXPECT_EQ(refusal(handle_agreement(state, "main", action, core.host())), kOpenTermsFirst) << action;
}

// Pins the order of the hooks. The window comes first, so one that fails to open leaves the crash
// guard and the hand-over untouched, as the next test shows.
TEST(Agreement, ShownShowsTheWindowResetsTheGuardAndSignalsTheHandOver) {
    FakeCore core;
    auto state = fresh_state();
    auto answer = handle_agreement(state, "main", "shown", core.host());
    ASSERT_TRUE(answer);
    EXPECT_EQ(*answer, json::value(false));
    EXPECT_EQ(core.calls, (std::vector<std::string>{"show", "focus", "guard", "handover"}));
    EXPECT_TRUE(state.ui_shown);
}

// Focus is a best effort: its failure is dropped and the sequence goes on. A window failure is
// passed back with its own text and stops the rest, and ui_shown stays false, so a following
// accept would still be refused.
TEST(Agreement, ShownIgnoresAFocusFailureButStopsOnAWindowFailure) {
    FakeCore core;
    core.focus_fails = true;
    auto state = fresh_state();
    EXPECT_TRUE(handle_agreement(state, "main", "shown", core.host()));
    EXPECT_TRUE(state.ui_shown);

    FakeCore broken;
    broken.window_fails = true;
    auto other = fresh_state();
    EXPECT_EQ(refusal(handle_agreement(other, "main", "shown", broken.host())), "Окно не открылось");
    EXPECT_EQ(broken.calls, (std::vector<std::string>{"show"}));
    EXPECT_FALSE(other.ui_shown);
}

// Once ui_ready is set, shown comes too late: it is refused before a hook runs, and it does not
// set ui_shown.
TEST(Agreement, ShownAfterReadyIsRefused) {
    FakeCore core;
    auto state = fresh_state();
    state.ui_ready = true;
    EXPECT_EQ(refusal(handle_agreement(state, "main", "shown", core.host())), kOpenTermsFirst);
    EXPECT_TRUE(core.calls.empty());
    EXPECT_FALSE(state.ui_shown);
}

// A self-check run skips show and focus but still resets the guard, signals the hand-over and sets
// ui_shown, so that accept can follow as in a normal run.
TEST(Agreement, ShownInASelfCheckRunLeavesTheWindowAlone) {
    FakeCore core;
    auto state = fresh_state();
    ASSERT_TRUE(handle_agreement(state, "main", "shown", core.host(true)));
    EXPECT_EQ(core.calls, (std::vector<std::string>{"guard", "handover"}));
    EXPECT_TRUE(state.ui_shown);
}

// Walks one state through the full sequence: accept is refused, shown opens the way, accept saves
// the record, sets the flag and starts reporting, and a second accept is refused.
TEST(Agreement, AcceptNeedsAShownPanelStoresTheRecordAndStartsReportingOnce) {
    TempDir dir;
    FakeCore core;
    // The two folders above the file do not exist yet, so a successful accept also proves that
    // saving creates them.
    core.record = dir.path() / "Korvel Launcher" / "Agreements" / "terms-v1.json";
    auto state = fresh_state();

    EXPECT_EQ(refusal(handle_agreement(state, "main", "accept", core.host())), kOpenTermsFirst);
    EXPECT_FALSE(fs::exists(*core.record));

    ASSERT_TRUE(handle_agreement(state, "main", "shown", core.host()));
    // Drops the four entries left by shown, so that the comparison below sees what accept alone
    // caused.
    core.calls.clear();
    auto accepted = handle_agreement(state, "main", "accept", core.host());
    ASSERT_TRUE(accepted) << accepted.error().message;
    EXPECT_EQ(*accepted, json::value(true));
    EXPECT_TRUE(state.terms_accepted);
    EXPECT_TRUE(is_accepted(*core.record, kTerms));
    EXPECT_EQ(core.calls, (std::vector<std::string>{"reporting"}));

    // The terms are accepted by now, so a repeat is turned away, and the single entry in calls
    // shows that reporting was not started again.
    EXPECT_EQ(refusal(handle_agreement(state, "main", "accept", core.host())), kOpenTermsFirst);
    EXPECT_EQ(core.calls.size(), 1u);
    EXPECT_TRUE(allowed_before_acceptance(state, "refresh"));
}

// The flag and the start of reporting depend on a successful save. A failure therefore leaves
// nothing to undo, and the same state can try again.
TEST(Agreement, AFailedSaveLeavesTheTermsUnacceptedAndMayBeRetried) {
    TempDir dir;
    FakeCore core;
    { std::ofstream blocker(dir.path() / "Agreements"); }
    // An ordinary file now holds the name Agreements, so no folder can be made there and the save
    // fails. Taking away write permission would not stop a test that runs as root.
    core.record = dir.path() / "Agreements" / "terms-v1.json";
    auto state = fresh_state();
    state.ui_shown = true;
    EXPECT_EQ(refusal(handle_agreement(state, "main", "accept", core.host())), kSaveFailed);
    EXPECT_FALSE(state.terms_accepted);
    EXPECT_TRUE(core.calls.empty());

    // With the blocking file gone the retry works at once: ui_shown survived the failure, so the
    // panel need not be shown again.
    fs::remove(dir.path() / "Agreements");
    EXPECT_TRUE(handle_agreement(state, "main", "accept", core.host()));
    EXPECT_TRUE(state.terms_accepted);
}

// For the page a missing path looks the same as a failed write: it gets the same text, and the
// terms stay unaccepted.
TEST(Agreement, AcceptWithoutARecordPathFailsWithTheSaveText) {
    FakeCore core; // no LOCALAPPDATA: no record path
    auto state = fresh_state();
    state.ui_shown = true;
    EXPECT_EQ(refusal(handle_agreement(state, "main", "accept", core.host())), kSaveFailed);
    EXPECT_FALSE(state.terms_accepted);
}

TEST(Agreement, AcceptInASelfCheckRunWritesNothing) {
    TempDir dir;
    FakeCore core;
    // A usable path is given on purpose: the missing file at the end then proves that the save was
    // skipped, not that there was nowhere to write.
    core.record = dir.path() / "terms-v1.json";
    auto state = fresh_state();
    state.ui_shown = true;
    ASSERT_TRUE(handle_agreement(state, "main", "accept", core.host(true)));
    EXPECT_TRUE(state.terms_accepted);
    EXPECT_FALSE(fs::exists(*core.record));
}

// The answer is true when the terms are accepted, reporting is off and no argument equals --tray.
// Unaccepted terms give a refusal and not false, so the page can tell the two apart.
TEST(Agreement, OfferReportsTable) {
    struct Case {
        const char* name;
        bool accepted;
        bool reporting;
        std::vector<std::string> arguments;
        std::optional<bool> answer; // none: refused
    };
    const Case cases[] = {
        {"before acceptance", false, false, {"Korvel-Launcher.exe"}, std::nullopt},
        {"accepted, reporting off", true, false, {"Korvel-Launcher.exe"}, true},
        {"reporting already on", true, true, {"Korvel-Launcher.exe"}, false},
        {"started with --tray", true, false, {"Korvel-Launcher.exe", "--tray"}, false},
        {"--tray must match exactly", true, false, {"Korvel-Launcher.exe", "--tray=1", "-tray"}, true},
    };
    for (const auto& c : cases) {
        FakeCore core;
        core.reporting = c.reporting;
        auto state = fresh_state(c.accepted);
        auto answer = handle_agreement(state, "main", "offerReports", core.host(false, c.arguments));
        // Asks whether an answer is expected at all, not whether it is true; a row that expects
        // false takes this branch too.
        if (c.answer) {
            ASSERT_TRUE(answer) << c.name;
            EXPECT_EQ(*answer, json::value(*c.answer)) << c.name;
        } else {
            EXPECT_EQ(refusal(answer), kOpenTermsFirst) << c.name;
        }
    }
}

// Hooks left unset are skipped, so shown still succeeds and sets ui_shown. Without terms_record
// there is no path and accept fails as a save would; without reporting_on, reporting counts as
// off.
TEST(Agreement, MissingPartsOfTheCoreAreSkipped) {
    AgreementHost bare;
    bare.terms_text = kTerms;
    auto state = fresh_state();
    EXPECT_TRUE(handle_agreement(state, "main", "shown", bare));
    EXPECT_TRUE(state.ui_shown);
    EXPECT_EQ(refusal(handle_agreement(state, "main", "accept", bare)), kSaveFailed);
    // Set by hand, because accept cannot succeed on a host without a record path.
    state.terms_accepted = true;
    EXPECT_EQ(*handle_agreement(state, "main", "offerReports", bare), json::value(true));
}

} // namespace
} // namespace korvel::terms
