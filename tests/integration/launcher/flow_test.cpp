// The launcher program's flow, run as a real process with stand-in components, a recording interpreter in place of
// the install script's, recorded message boxes and real named events.
#include "launcher/launch_flow.hpp"
#include "launcher/runtime_folder.hpp"
#include "launcher_run.hpp"
#include "test_events.hpp"
#include "testing/kill_points.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <openssl/evp.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace launcher_test;
using korvel::launcher::kInstallFailed;
using korvel::launcher::kUninstallQuestion;

namespace {

// Upper bound for a wait on a process or a file, not a pause. A wait returns as soon as its
// condition holds, so a generous value costs time only when a test is failing.
constexpr auto kLimit = std::chrono::seconds(60);
// 32 hexadecimal digits in mixed case, so the accepted case also shows that lower and upper
// letters both count. The malformed tokens further down are cut from this one.
const std::string kToken = "00112233445566778899aabbccddEEFF";

// The parent folder must already exist, since a stream that fails to open drops the text silently.
// The temporary stream closes at the end of the statement, so the bytes are readable by the next
// process started.
void write_text(const fs::path& path, const std::string& text) { std::ofstream(path, std::ios::binary) << text; }

// Turns an absolute host path into a drive-letter path: "/tmp/a/b" becomes "Z:\tmp\a\b". The input
// needs its leading slash, because only "Z:" is put in front.
std::string windows_form(const fs::path& host) {
    std::string out = "Z:";
    for (const char c : host.string()) out += c == '/' ? '\\' : c;
    return out;
}

// Hashes the whole file and writes two upper-case digits per byte, high half first: the byte 0xA7
// gives index 10, "A", and then index 7, "7". A SHA-256 digest of 32 bytes therefore yields 64
// characters.
std::string upper_sha256_of(const fs::path& path) {
    const auto bytes = read_text(path);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_Digest(bytes.data(), bytes.size(), digest, &length, EVP_sha256(), nullptr);
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < length; ++i) {
        out += kHex[digest[i] >> 4];
        out += kHex[digest[i] & 15];
    }
    return out;
}

// 24 digits from the core's hash and then 12 from the web-view's, 36 characters in all. It is
// worked out here from the component files and not asked of the launcher, so a launcher that
// derives another name fails the tests using it.
std::string expected_runtime_id() {
    return upper_sha256_of(STANDIN_CORE).substr(0, 24) + upper_sha256_of(STANDIN_WEBVIEW).substr(0, 12);
}

// Gives a test its own folder tree and its own environment map for the processes it starts. Tests
// change `environment` before calling run(), and read the results from the script log, the box log
// and the core records below `root`.
class LauncherFlow : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to a literal.
        char pattern[] = "/tmp/korvel-flow-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const auto& dir : {local(), temp(), work(), records(), objects()}) fs::create_directories(dir);
        // create_directories leaves the mode to the umask. Replacing it gives the owner full
        // access and takes away whatever group and others had.
        fs::permissions(objects(), fs::perms::owner_all, fs::perm_options::replace);
        ::setenv("KORVEL_OBJECTS_DIR", objects().c_str(), 1);
        environment = inherited_environment();
        // The two folders the launcher knows from Windows go in drive-letter form. The KORVEL_
        // paths below are host paths and go in unchanged.
        environment["LOCALAPPDATA"] = windows_form(local());
        environment["TEMP"] = windows_form(temp());
        // The same folder is set in this process and in the child's map, because the events a test
        // creates here must be found by name from the launcher it starts.
        environment["KORVEL_OBJECTS_DIR"] = objects().string();
        // The recorder notes how it was called and, unless told otherwise by another variable,
        // installs nothing. The test of the real script erases this entry to get the real
        // interpreter.
        environment["KORVEL_TEST_INSTALL_INTERPRETER"] = RECORDING_INTERPRETER;
        environment["KORVEL_TEST_RECORDER_LOG"] = script_log().string();
        environment["KORVEL_TEST_MESSAGE_LOG"] = box_log().string();
        environment["KORVEL_TEST_CORE_RECORD"] = records().string();
        // Left over from somewhere else: an install must never pass it on.
        environment["KORVEL_REMOVE"] = "999999";
    }
    // The overload with an error code does not throw, so a folder that cannot be fully removed
    // does not turn a passed test into a failed one.
    void TearDown() override {
        std::error_code ignored;
        fs::remove_all(root, ignored);
    }

    // The path helpers compute from `root` on each call, so they mean nothing before SetUp has
    // assigned it.
    fs::path local() const { return root / "local"; }
    fs::path temp() const { return root / "temp"; }
    fs::path work() const { return root / "work"; }
    fs::path records() const { return root / "records"; }
    fs::path objects() const { return root / "objects"; }
    fs::path script_log() const { return root / "script.jsonl"; }
    fs::path box_log() const { return root / "boxes.txt"; }
    fs::path install_folder() const { return local() / "Programs" / "Korvel Launcher"; }
    fs::path installed() const { return install_folder() / "Korvel-Launcher.exe"; }
    fs::path runtime_folder() const { return local() / "Korvel Launcher" / "Runtime" / expected_runtime_id(); }

    // Only puts the program at its installed path; nothing is registered. That is enough for the
    // launcher, which skips the script when it is started from there without a restart token.
    void place_installed_copy() {
        fs::create_directories(install_folder());
        fs::copy_file(STANDIN_LAUNCHER, installed(), fs::copy_options::overwrite_existing);
    }

    // Starts the program in work() and waits for it, so a file it writes relative to its current
    // folder, such as the preview report, is found there. An empty result compares unequal to any
    // exit code, which makes the EXPECT_EQ on it fail.
    std::optional<int> run(const fs::path& program, const std::vector<std::string>& args) {
        return wait_for(start(program, args, environment, work()), kLimit);
    }
    std::optional<int> run(const std::vector<std::string>& args) { return run(STANDIN_LAUNCHER, args); }

    // One JSON object per line, in the order the script runs were logged. The log is read anew at
    // each call, so a caller that compares several fields keeps the returned vector.
    std::vector<json::object> script_runs() const {
        std::vector<json::object> out;
        for (const auto& line : read_lines(script_log())) out.push_back(json::parse(line).as_object());
        return out;
    }

    std::vector<fs::path> core_records() const {
        std::vector<fs::path> out;
        for (const auto& entry : fs::directory_iterator(records())) out.push_back(entry.path());
        return out;
    }

    // Returns the text between "key=" and the end of its line. In "args=a\ncwd=/x\n" the key "cwd"
    // is found at 7, its value starts at 11 and the result is "/x". The search is not tied to a
    // line start, so a key must not be the tail of an earlier one. "<missing>" keeps an absent key
    // apart from one with an empty value.
    static std::string field(const std::string& record, const std::string& key) {
        const auto at = record.find(key + "=");
        if (at == std::string::npos) return "<missing>";
        const auto start = at + key.size() + 1;
        return record.substr(start, record.find('\n', start) - start);
    }

    fs::path root;
    Environment environment;
};

TEST_F(LauncherFlow, SecondStartHandsOverToTheRunningInstanceWithoutTheScript) {
    // The existence of this named event is what tells the launcher that an ordinary instance is
    // running. It has to be created before the launcher starts and must outlive it.
    auto instance = TestEvent::create("Local\\Korvel-Community-false", false);
    EXPECT_EQ(run({}), 0);
    EXPECT_TRUE(instance->consume_signal());
    EXPECT_TRUE(script_runs().empty());
    // No core record means the launcher did not load the application itself; it only signalled the
    // instance and ended.
    EXPECT_TRUE(core_records().empty());
    EXPECT_TRUE(read_text(box_log()).empty());
}

// An installed copy would otherwise load the application at once, so this shows that the check for
// a running instance comes before that.
TEST_F(LauncherFlow, SecondStartOfTheInstalledCopyHandsOverToo) {
    place_installed_copy();
    auto instance = TestEvent::create("Local\\Korvel-Community-false", false);
    EXPECT_EQ(run(installed(), {}), 0);
    EXPECT_TRUE(instance->consume_signal());
    EXPECT_TRUE(core_records().empty());
}

TEST_F(LauncherFlow, FirstStartRunsTheScriptWithItsEnvironmentAndTrayMakesItQuiet) {
    // Exit code 2 stands for a cancelled install. The launcher then starts no installed copy, so
    // each pass logs a single script run.
    environment["KORVEL_TEST_RECORDER_EXIT"] = "2";
    const struct {
        std::vector<std::string> args;
        const char* setup;
    } cases[] = {{{}, "interactive"}, {{"--tray"}, "quiet"}, {{"--safe-mode"}, "interactive"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.setup);
        // The recorder adds to its log, so without this the second case would find two runs and
        // fail the size check.
        fs::remove(script_log());
        EXPECT_EQ(run(c.args), 0) << "cancelled install ends silently";
        const auto runs = script_runs();
        ASSERT_EQ(runs.size(), 1U);
        const auto& env = runs[0].at("env").as_object();
        EXPECT_EQ(env.at("KORVEL_SETUP").as_string(), c.setup);
        EXPECT_EQ(env.at("KORVEL_RUNTIME").as_string(), expected_runtime_id());
        EXPECT_EQ(env.at("KORVEL_SOURCE").as_string(), windows_form(STANDIN_LAUNCHER));
        // SetUp planted a stale value, so its absence shows that the launcher removes it and does
        // not merely refrain from setting it. Passed on, it would turn an install into an
        // uninstall.
        EXPECT_FALSE(env.contains("KORVEL_REMOVE"));
        // The first pair spells out its type so that the list's element type can be deduced; the
        // braced pairs after it convert to that type.
        for (const auto& [variable, file] : {std::pair{"KORVEL_TERMS", "terms.txt"},
                                             {"KORVEL_PRIVACY", "privacy.txt"},
                                             {"KORVEL_RIGHTS", "rights.txt"}})
            EXPECT_EQ(env.at(variable).as_string(), read_text(fs::path(LEGAL_TEXTS_DIR) / file)) << variable;
        EXPECT_TRUE(env.contains("KORVEL_INSTALL_UI"));
        const auto& argv = runs[0].at("argv").as_array();
        ASSERT_EQ(argv.size(), 3U);
        // With -I Python ignores PYTHON variables and the user's site folder, so the user's
        // environment cannot change which modules the script gets.
        EXPECT_EQ(argv[0].as_string(), "-I");
        EXPECT_EQ(argv[1].as_string(), "-c");
        EXPECT_EQ(argv[2].as_string(), read_text(INSTALL_SCRIPT_SOURCE)) << "the whole script as one argument";
        // The script runs in the temporary folder although the launcher was started in work().
        EXPECT_EQ(fs::path(std::string(runs[0].at("cwd").as_string())), temp());
    }
    EXPECT_TRUE(read_text(box_log()).empty());
    EXPECT_TRUE(core_records().empty());
}

TEST_F(LauncherFlow, ScriptExitCodesDecideTheOutcome) {
    // Cancelling is not an error: code 2 ends the launcher with 0 and no box. Codes 1 and 3 both
    // give exit code 1 and the same message, logged as the box's kind, a tab, its text and a
    // newline.
    const struct {
        const char* code;
        int launcher_exit;
        std::string box;
    } cases[] = {
        {"2", 0, ""},
        {"1", 1, std::string("error\t") + kInstallFailed + "\n"},
        {"3", 1, std::string("error\t") + kInstallFailed + "\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.code);
        // Leaves only this case's boxes in the log, so it can be compared as a whole, including
        // with the empty text of the cancelled case.
        fs::remove(box_log());
        environment["KORVEL_TEST_RECORDER_EXIT"] = c.code;
        EXPECT_EQ(run({}), c.launcher_exit);
        EXPECT_EQ(read_text(box_log()), c.box);
    }
    EXPECT_FALSE(fs::exists(installed()));
}

TEST_F(LauncherFlow, SuccessfulInstallStartsTheInstalledCopyWithItsFlagsInTheInstallFolder) {
    // Makes the recorder leave an installed copy behind, as a successful script would, so the
    // launcher has something to start.
    environment["KORVEL_TEST_RECORDER_INSTALL"] = "1";
    EXPECT_EQ(run({"--safe-mode", "--other", "--tray"}), 0);
    ASSERT_EQ(script_runs().size(), 1U);
    ASSERT_TRUE(fs::exists(installed()));

    // The launcher does not wait for the copy it started; the copy's core writes its record.
    ASSERT_TRUE(wait_until([&] { return core_records().size() == 1; }, kLimit)) << "the installed copy never ran";
    const auto record = core_records().front();
    // The record's name can show up before its text is complete, so it is waited for once more
    // before being read.
    ASSERT_TRUE(wait_for_file(record, kLimit));
    const auto text = read_text(record);
    // The arguments are joined with "|", the program's path first. The known flags come out in a
    // fixed order, whatever order they were given in, and "--other" is dropped.
    EXPECT_EQ(field(text, "args"), installed().string() + "|--tray|--safe-mode");
    EXPECT_EQ(fs::path(field(text, "cwd")), install_folder());
    // The key is there but empty, as this was no preview; an absent key would read "<missing>" and
    // fail.
    EXPECT_EQ(field(text, "preview_start"), "");
}

TEST_F(LauncherFlow, InstalledCopyRunsTheApplicationFromItsRuntimeFolder) {
    place_installed_copy();
    EXPECT_EQ(run(installed(), {}), 0);
    EXPECT_TRUE(script_runs().empty());
    // No polling is needed here: the installed copy loads the core in its own process, so once
    // run() has returned the record is written.
    const auto records_found = core_records();
    ASSERT_EQ(records_found.size(), 1U);
    const auto text = read_text(records_found[0]);
    EXPECT_EQ(field(text, "webview_file"), (runtime_folder() / "korvel_webview.so").string());
    EXPECT_EQ(field(text, "core_file"), (runtime_folder() / "ostrel_core.so").string());
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    // The components are loaded through an open descriptor, while the *_file fields name where
    // they lie in the runtime folder.
    EXPECT_EQ(field(text, "webview").rfind("/proc/self/fd/", 0), 0U);
    EXPECT_EQ(field(text, "core").rfind("/proc/self/fd/", 0), 0U);
    EXPECT_EQ(read_text(runtime_folder() / "ostrel_core.so"), read_text(STANDIN_CORE));
    EXPECT_EQ(read_text(runtime_folder() / "korvel_webview.so"), read_text(STANDIN_WEBVIEW));
}

TEST_F(LauncherFlow, InstalledCopyReachedThroughALinkedFolderIsStillTheInstalledCopy) {
    // The data folder is named through a link; the running program's own path is the resolved one.
    place_installed_copy();
    const auto linked = root / "linked-local";
    fs::create_directory_symlink(local(), linked);
    environment["LOCALAPPDATA"] = windows_form(linked);
    // Makes a wrong decision visible in the exit code too: had the launcher run the script, code 1
    // would have ended it with 1 and not 0.
    environment["KORVEL_TEST_RECORDER_EXIT"] = "1";
    EXPECT_EQ(run(installed(), {}), 0);
    EXPECT_TRUE(script_runs().empty()) << "an installed copy that thinks it is not would install and start itself";
    EXPECT_EQ(core_records().size(), 1U);
}

TEST_F(LauncherFlow, RestartTokensThatAreMalformedOrNotLiveAreIgnored) {
    environment["KORVEL_TEST_RECORDER_EXIT"] = "2";
    auto instance = TestEvent::create("Local\\Korvel-Community-false", false);
    // The launcher looks for the event "Korvel-" plus the token. A token is live when that event
    // exists and is not yet signalled, so this one stays unset for the whole test.
    auto live = TestEvent::create("Korvel-" + kToken, true);
    auto signalled = TestEvent::create("Korvel-FFEEDDCCBBAA99887766554433221100", true);
    signalled->set();
    const struct {
        std::string argument;
        bool accepted;
    } cases[] = {
        {"--restart=" + kToken.substr(1), false},              // 31 digits
        {"--restart=" + kToken + "0", false},                  // 33 digits
        {"--restart=" + kToken.substr(1) + "x", false},        // not hexadecimal
        {"--restart=FFEEDDCCBBAA99887766554433221100", false}, // already signalled
        {"--restart=0123456789ABCDEF0123456789ABCDEF", false}, // no such event
        {"--restart=" + kToken, true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.argument);
        fs::remove(script_log());
        // Every case ends with 0: the ignored tokens by handing over, the accepted one because the
        // recorder reports a cancelled install.
        EXPECT_EQ(run({c.argument}), 0);
        if (c.accepted) {
            ASSERT_EQ(script_runs().size(), 1U) << "a live token skips the hand-over";
            // No "--tray" was given; a live restart token alone makes the setup quiet.
            EXPECT_EQ(script_runs()[0].at("env").as_object().at("KORVEL_SETUP").as_string(), "quiet");
            EXPECT_FALSE(instance->consume_signal());
        } else {
            EXPECT_TRUE(script_runs().empty());
            // Also clears the signal for the next case. A signal left standing here would make the
            // accepted case, which comes last, look like a hand-over.
            EXPECT_TRUE(instance->consume_signal()) << "an ignored token is an ordinary start that hands over";
        }
    }
    EXPECT_FALSE(live->is_signalled()) << "the launcher only opens and waits on the restart event";
}

TEST_F(LauncherFlow, FirstLiveTokenWinsAndIsPassedToTheInstalledCopyWhichIsAwaited) {
    environment["KORVEL_TEST_RECORDER_INSTALL"] = "1";
    auto instance = TestEvent::create("Local\\Korvel-Community-false", false);
    auto live = TestEvent::create("Korvel-" + kToken, true);
    const std::string second = "--restart=AABBCCDDEEFF00112233445566778899";
    auto other = TestEvent::create("Korvel-AABBCCDDEEFF00112233445566778899", true);
    // The started copy's core returns without signalling; its exit ends the launcher's wait long before 45 s.
    const auto started = std::chrono::steady_clock::now();
    // The malformed token is skipped, the first live one is taken, and the second is left out
    // although its event exists as well.
    EXPECT_EQ(run({"--restart=nothex", "--restart=" + kToken, second, "--tray"}), 0);
    // The bound lies below the full restart wait, so a launcher that sat the wait out and missed
    // the copy's exit fails here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(40));

    const auto runs = script_runs();
    // An installed copy started with a live token runs the script once more before loading the
    // application, whereas one started without a token does not run it.
    ASSERT_EQ(runs.size(), 2U) << "the source's script, then the installed copy's own";
    for (const auto& r : runs) EXPECT_EQ(r.at("env").as_object().at("KORVEL_SETUP").as_string(), "quiet");
    EXPECT_EQ(runs[1].at("env").as_object().at("KORVEL_SOURCE").as_string(), windows_form(installed()));
    const auto found = core_records();
    ASSERT_EQ(found.size(), 1U) << "the wait ends when the copy ends, so its record is there";
    // The token precedes "--tray" in the rebuilt command line, and the second token is absent from
    // it.
    EXPECT_EQ(field(read_text(found[0]), "args"), installed().string() + "|--restart=" + kToken + "|--tray");
    EXPECT_FALSE(instance->consume_signal());
}

TEST_F(LauncherFlow, RestartWaitEndsWhenTheStartedCopySignalsWhileItKeepsRunning) {
    environment["KORVEL_TEST_RECORDER_INSTALL"] = "1";
    environment["KORVEL_TEST_CORE_ANSWER_RESTART"] = "1";
    auto live = TestEvent::create("Korvel-" + kToken, true);
    EXPECT_EQ(run({"--restart=" + kToken}), 0);
    EXPECT_TRUE(live->is_signalled());
    const auto found = core_records();
    ASSERT_EQ(found.size(), 1U);
    // The record's name is five characters followed by the process id, so the rest of the stem is
    // the id of the copy.
    const auto pid = found[0].stem().string().substr(5);
    EXPECT_TRUE(fs::exists("/proc/" + pid)) << "the launcher stopped waiting on the signal, not on the copy's exit";
    // Lets the copy end, so that no process outlives the test. It adds a file to the records
    // folder, hence after the records were read.
    write_text(records() / "release", "");
    // An ended process that nobody has reaped yet keeps its /proc folder, but its "exe" link no
    // longer resolves. Asking for the link avoids waiting on whoever reaps the copy.
    EXPECT_TRUE(wait_until([&] { return !fs::exists("/proc/" + pid + "/exe"); }, kLimit));
}

TEST_F(LauncherFlow, UninstallIsHonouredOnlyByTheInstalledCopyAndOnlyAfterYes) {
    EXPECT_EQ(run({"--uninstall"}), 0);
    EXPECT_TRUE(read_text(box_log()).empty()) << "a copy that is not installed asks nothing";
    EXPECT_TRUE(script_runs().empty());

    place_installed_copy();
    // The question is asked, and "no" ends the launcher normally without starting the script.
    environment["KORVEL_TEST_MESSAGE_ANSWER"] = "no";
    EXPECT_EQ(run(installed(), {"--uninstall"}), 0);
    EXPECT_EQ(read_text(box_log()), std::string("question\t") + kUninstallQuestion + "\n");
    EXPECT_TRUE(script_runs().empty());

    environment["KORVEL_TEST_MESSAGE_ANSWER"] = "yes";
    // Uses start() and not run(), because the process id is needed to check KORVEL_REMOVE below.
    auto launcher = start(installed(), {"--uninstall"}, environment, work());
    const int launcher_pid = launcher.pid;
    EXPECT_EQ(wait_for(launcher, kLimit), 0);
    ASSERT_TRUE(wait_for_file(script_log(), kLimit)) << "the script is started, not awaited";
    const auto runs = script_runs();
    ASSERT_EQ(runs.size(), 1U);
    const auto& env = runs[0].at("env").as_object();
    // The script gets the launcher's own id to wait for, in place of the stale one that SetUp
    // planted.
    EXPECT_EQ(env.at("KORVEL_REMOVE").as_string(), std::to_string(launcher_pid));
    EXPECT_EQ(env.at("KORVEL_SETUP").as_string(), "quiet");
    // A session's id equals the process id only for the process that leads it, so equality proves
    // that the script began a new session.
    EXPECT_EQ(runs[0].at("session"), runs[0].at("pid")) << "detached into a session of its own";
    EXPECT_EQ(runs[0].at("stdin").as_string(), "/dev/null");
    EXPECT_TRUE(core_records().empty());
}

TEST_F(LauncherFlow, PreviewRunsTheApplicationAtOnceAndNeverTouchesTheOrdinaryInstance) {
    auto instance = TestEvent::create("Local\\Korvel-Community-false", false);
    EXPECT_EQ(run({"--preview"}), 0);
    EXPECT_TRUE(script_runs().empty());
    // The ordinary instance is running but receives no signal, so a preview does not hand over to
    // it.
    EXPECT_FALSE(instance->consume_signal());
    const auto found = core_records();
    ASSERT_EQ(found.size(), 1U);
    const auto started = field(read_text(found[0]), "preview_start");
    ASSERT_FALSE(started.empty());
    // Checked before the conversion, since stoull would accept leading digits and quietly ignore
    // whatever follows them.
    EXPECT_EQ(started.find_first_not_of("0123456789"), std::string::npos) << started;
    EXPECT_GT(std::stoull(started), 1'600'000'000'000ULL);
}

TEST_F(LauncherFlow, PreviewWithTestInstanceSignalsTheSelfCheckInstanceAndStops) {
    // Both events exist, so the test shows which one is chosen: the name ending in "true" for the
    // test instance, the one ending in "false" left alone.
    auto self_check = TestEvent::create("Local\\Korvel-Community-true", false);
    auto ordinary = TestEvent::create("Local\\Korvel-Community-false", false);
    EXPECT_EQ(run({"--preview", "--test-instance"}), 0);
    EXPECT_TRUE(self_check->consume_signal());
    EXPECT_FALSE(ordinary->consume_signal());
    EXPECT_TRUE(core_records().empty());
    // Destroying the event takes its name away, so the same command line now finds no instance and
    // loads the application.
    self_check.reset();
    EXPECT_EQ(run({"--preview", "--test-instance"}), 0) << "no self-check instance: the application runs";
    EXPECT_EQ(core_records().size(), 1U);
}

TEST_F(LauncherFlow, StartFailureGoesToThePreviewReportInSelfCheckRunsAndToTheBoxOtherwise) {
    // A folder at the core's path is an obstacle that cannot be replaced by a file, so placing the
    // core fails with EISDIR in both halves of the test.
    fs::create_directories(runtime_folder() / "ostrel_core.so");
    EXPECT_EQ(run({"--preview"}), 1);
    const auto report = read_text(work() / "preview-report.json");
    EXPECT_EQ(report.rfind("Startup failed: ", 0), 0U) << report;
    EXPECT_NE(report.find(std::strerror(EISDIR)), std::string::npos) << report;
    EXPECT_TRUE(read_text(box_log()).empty());
    EXPECT_TRUE(script_runs().empty());

    place_installed_copy();
    // Without this the check below, that no report is written, would find the one from the preview
    // run.
    fs::remove(work() / "preview-report.json");
    EXPECT_EQ(run(installed(), {}), 1);
    const auto box = read_text(box_log());
    EXPECT_EQ(box.rfind("error\t", 0), 0U) << box;
    EXPECT_NE(box.find(std::strerror(EISDIR)), std::string::npos) << box;
    EXPECT_FALSE(fs::exists(work() / "preview-report.json"));
    // The failed starts left the obstacle in place and did not delete what they did not create.
    EXPECT_TRUE(fs::is_directory(runtime_folder() / "ostrel_core.so"));
}

TEST_F(LauncherFlow, LinkAtAComponentPathFailsTheStartWithTheDamageMessageAndStays) {
    fs::create_directories(runtime_folder());
    const auto elsewhere = root / "elsewhere.so";
    fs::copy_file(STANDIN_CORE_OTHER, elsewhere);
    // The link leads to a whole but different core. Following it would load foreign bytes, so the
    // start must fail and leave the link as it was.
    fs::create_symlink(elsewhere, runtime_folder() / "ostrel_core.so");
    EXPECT_EQ(run({"--preview"}), 1);
    EXPECT_EQ(read_text(work() / "preview-report.json")
                  .rfind(std::string("Startup failed: ") + korvel::launcher::kComponentSizeDiffers, 0),
              0U);
    // symlink_status looks at the link itself; exists() would follow it and could not tell a link
    // from a file put in its place.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(runtime_folder() / "ostrel_core.so")));
    EXPECT_TRUE(core_records().empty());
}

TEST_F(LauncherFlow, TwoLaunchersStartingAtOnceAgainstOneEmptyFolderBothRun) {
    // Both are started before either is awaited, so they place the components in the same empty
    // folder at the same time.
    auto first = start(STANDIN_LAUNCHER, {"--preview"}, environment, work());
    auto second = start(STANDIN_LAUNCHER, {"--preview"}, environment, work());
    EXPECT_EQ(wait_for(first, kLimit), 0);
    EXPECT_EQ(wait_for(second, kLimit), 0);
    EXPECT_EQ(core_records().size(), 2U);
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(runtime_folder())) names.push_back(entry.path().filename());
    // Directory order is unspecified, hence the sort. Comparing the complete list also proves that
    // neither launcher left a temporary file behind.
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"korvel_webview.so", "ostrel_core.so"}));
}

// A start killed at each change it makes to the runtime folder, from an empty folder and while it repairs a damaged
// core: the component names only ever hold whole files, and the next start runs and leaves exactly the two.
TEST_F(LauncherFlow, AStartCutWhilePlacingTheComponentsLeavesNothingTheNextStartKeeps) {
    const auto runtime = local() / "Korvel Launcher" / "Runtime";
    const korvel::testing::KillPoints points(runtime, root / "kill.log");
    // The kill points get a copy of the environment; the run after each cut uses the fixture's own
    // map and so goes through uncut.
    const korvel::testing::ProgramEnvironment hooked(environment.begin(), environment.end());
    const std::vector<std::string> argv{STANDIN_LAUNCHER, "--preview"};
    const auto core = read_text(STANDIN_CORE);
    const auto webview = read_text(STANDIN_WEBVIEW);
    for (const bool damaged : {false, true}) {
        SCOPED_TRACE(damaged ? "repairing a damaged core" : "empty folder");
        // Rebuilds the starting state: either no runtime folder at all, or a whole web-view
        // component beside a core that lacks its first byte.
        const auto prepare = [&] {
            fs::remove_all(runtime);
            if (!damaged) return;
            fs::create_directories(runtime_folder());
            write_text(runtime_folder() / "korvel_webview.so", webview);
            write_text(runtime_folder() / "ostrel_core.so", core.substr(1));
        };
        prepare();
        // One complete run lists the changes that can be cut. It also fills the folder, so the
        // loop has to prepare again before each cut.
        const auto listed = points.list(argv, hooked, work());
        ASSERT_GE(listed.size(), damaged ? 4u : 6u);
        // Cut positions count from 1 while the list is indexed from 0, hence at - 1 for the trace.
        for (long at = 1; at <= static_cast<long>(listed.size()); ++at) {
            SCOPED_TRACE(listed[at - 1].call + " " + listed[at - 1].path);
            prepare();
            ASSERT_TRUE(points.cut(argv, hooked, work(), at).killed);
            for (const auto& [name, bytes] :
                 {std::pair{"ostrel_core.so", core}, std::pair{"korvel_webview.so", webview}}) {
                const auto path = runtime_folder() / name;
                if (fs::exists(path)) {
                    const auto now = read_text(path);
                    // The component may be absent, but a file under its name is whole. In the
                    // repair case the old damaged core may still be there, since it stays until
                    // the new one takes its place.
                    EXPECT_TRUE(now == bytes || (damaged && now == core.substr(1))) << name << " holds a part";
                }
            }
            // The next start must succeed from whatever the cut left and also clear away its
            // temporary files, because the names below are compared exactly.
            EXPECT_EQ(run({"--preview"}), 0);
            std::vector<std::string> names;
            for (const auto& entry : fs::directory_iterator(runtime_folder())) names.push_back(entry.path().filename());
            std::sort(names.begin(), names.end());
            EXPECT_EQ(names, (std::vector<std::string>{"korvel_webview.so", "ostrel_core.so"}));
            EXPECT_EQ(read_text(runtime_folder() / "ostrel_core.so"), core);
        }
    }
}

TEST_F(LauncherFlow, MissingLocalAppDataFolderIsAnErrorBox) {
    // The value names no usable folder, so the launcher stops with an error box before it gets to
    // the script.
    environment["LOCALAPPDATA"] = "not a folder";
    EXPECT_EQ(run({}), 1);
    EXPECT_EQ(read_text(box_log()).rfind("error\t", 0), 0U);
    EXPECT_TRUE(script_runs().empty());
}

#ifdef REAL_LAUNCHER
// The real program with the real core and web-view component. With a live restart token and the ordinary instance
// running, the launcher itself does not hand over; the loaded core finds the instance and hands over to it.
TEST_F(LauncherFlow, RealProgramLoadsTheRealCoreFromItsRuntimeFolder) {
    fs::create_directories(install_folder());
    fs::copy_file(REAL_LAUNCHER, installed());
    auto instance = TestEvent::create("Local\\Korvel-Community-false", false);
    auto live = TestEvent::create("Korvel-" + kToken, true);
    EXPECT_EQ(run(installed(), {"--restart=" + kToken}), 0);
    ASSERT_EQ(script_runs().size(), 1U);
    EXPECT_TRUE(instance->consume_signal()) << "signalled by the core, which the launcher loaded";
    std::vector<std::string> names;
    for (const auto& folder : fs::directory_iterator(local() / "Korvel Launcher" / "Runtime")) {
        EXPECT_EQ(folder.path().filename().string().size(), 36U);
        for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename());
    }
    std::sort(names.begin(), names.end());
    EXPECT_EQ(names, (std::vector<std::string>{"korvel_webview.so", "ostrel_core.so"}));
}
#endif

TEST_F(LauncherFlow, RealScriptInstallsADownloadQuietlyAndUninstallsOnceTheLauncherHasEnded) {
    // Without the override the launcher starts the real interpreter, so the script really
    // installs, and the rest of the environment must keep it inside the test's folder.
    environment.erase("KORVEL_TEST_INSTALL_INTERPRETER");
    const auto home = root / "home";
    fs::create_directories(home);
    environment["HOME"] = home.string();
    // With the XDG variables gone the desktop folders fall back to those below HOME, which is
    // where the shortcut is looked for.
    environment.erase("XDG_DATA_HOME");
    environment.erase("XDG_CONFIG_HOME");
    environment["KORVEL_REGISTRY_DIR"] = (root / "registry").string();
    const auto download = home / "Downloads" / "Korvel-Launcher.exe";
    fs::create_directories(download.parent_path());
    fs::copy_file(STANDIN_LAUNCHER, download);

    EXPECT_EQ(run(download, {"--tray"}), 0);
    EXPECT_TRUE(read_text(box_log()).empty()) << "a quiet install shows nothing";
    ASSERT_TRUE(fs::exists(installed()));
    // Compared inside EXPECT_TRUE so that a mismatch does not print two whole programs.
    EXPECT_TRUE(read_text(installed()) == read_text(STANDIN_LAUNCHER));
    const auto shortcut = home / ".local" / "share" / "applications" / "Korvel Launcher (Неофициальный).desktop";
    EXPECT_TRUE(fs::exists(shortcut));
    ASSERT_TRUE(wait_until([&] { return core_records().size() == 1; }, kLimit)) << "the installed copy never ran";
    const auto record = core_records().front();
    ASSERT_TRUE(wait_for_file(record, kLimit));
    EXPECT_EQ(field(read_text(record), "args"), installed().string() + "|--tray");

    environment["KORVEL_TEST_MESSAGE_ANSWER"] = "yes";
    EXPECT_EQ(run(installed(), {"--uninstall"}), 0);
    EXPECT_EQ(read_text(box_log()), std::string("question\t") + kUninstallQuestion + "\n");
    // The launcher has already ended, but the script works on in its own session, so each removal
    // is polled for and not checked at once.
    EXPECT_TRUE(wait_until([&] { return !fs::exists(installed()); }, kLimit)) << "the detached script removes it";
    EXPECT_TRUE(wait_until([&] { return !fs::exists(shortcut); }, kLimit));
    EXPECT_TRUE(fs::exists(local() / "Korvel Launcher" / "Runtime")) << "the data stays";
}

} // namespace
