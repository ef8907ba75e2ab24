#include "platform/testing/fakes.hpp"
#include "testing/kill_points.hpp"
#include "update_harness.hpp"
#include "updates/restart_handover.hpp"
#include "updates/update_install.hpp"
#include "updates/update_names.hpp"
#include "updates/update_status.hpp"
#include "updates/update_swap.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace korvel::updates {
namespace {

using namespace std::chrono_literals;

// The UUID without hyphens, as it stands in event names, backup names and the --restart argument.
// Download names below carry the same UUID with its hyphens.
const std::string kToken = "0f8fad5bd9cb469fa16570867728950e";

// Read afresh as bytes, so a test can serve the program as a release asset, hash it, or append to
// it.
std::string restart_program() { return testing::read_text(KORVEL_RESTART_PROGRAM); }

// Splits each line at its first space into key and value. Values of a repeated key keep their file
// order, so two "arg" lines become a vector of two; a line with no space becomes a key with an
// empty value. A file that cannot be opened gives an empty map, on which a later at() throws.
std::map<std::string, std::vector<std::string>> read_report(const std::string& path) {
    std::map<std::string, std::vector<std::string>> out;
    std::ifstream in(path);
    std::string line;
    while (std::getline(in, line)) {
        const auto space = line.find(' ');
        out[line.substr(0, space)].push_back(space == std::string::npos ? "" : line.substr(space + 1));
    }
    return out;
}

// The first start after the files were left: a new process runs the updater's clean-up.
void next_start(const test::UpdateHarness& h) {
    // The child must look for events in the same folder as the harness: a hand-over still running
    // is recognised by its live event, and with another folder it would look finished.
    auto environment = korvel::testing::own_environment();
    environment["KORVEL_OBJECTS_DIR"] = h.dir / "objects";
    const auto run = korvel::testing::run_program({KORVEL_INSTALL_CHILD, h.exe_host, h.data_root_host, "--next-start"},
                                                  environment, h.dir.path());
    // A failed assertion here returns from this helper but not from the test that called it, so
    // the caller's own checks still run and report.
    ASSERT_EQ(run.exit_code, 0);
}

// Lists files, folders and links alike, without following them into subfolders. A folder that
// cannot be read gives an empty set rather than an exception, which then fails the caller's
// comparison.
std::set<std::string> names_in(const std::string& folder) {
    std::set<std::string> names;
    std::error_code ignored;
    for (const auto& entry : std::filesystem::directory_iterator(folder, ignored))
        names.insert(entry.path().filename());
    return names;
}

// One swap in a launcher folder of its own, with the new version's bytes already downloaded beside the program.
struct Swap {
    // Must stay the first member: the context and both paths below are initialised from it, and
    // members are destroyed in reverse, so the event goes before the harness that made it.
    test::UpdateHarness h;
    UpdateContext context = h.context();
    // The bytes the release claims to have. run() takes digest and size from here, not from the
    // file on disk, so a change after construction makes the release disagree with the download.
    std::string new_bytes;
    std::string download_host =
        h.folder_host + "/" + download_name("Korvel-Launcher", "0f8fad5b-d9cb-469f-a165-70867728950e");
    std::string backup_host = h.folder_host + "/" + versioned_backup_name("Korvel-Launcher", "0.8.35", kToken);
    // Owned here so that the event lives for the whole swap; the started program can only answer
    // an event somebody still holds.
    std::unique_ptr<platform::Event> event;

    Swap(std::string bytes, const std::string& mode) : new_bytes(std::move(bytes)) {
        // Programs started from this process inherit the variable. The last argument makes it
        // overwrite, since each harness has a folder of its own and the value set by an earlier
        // one would lead the child to the wrong place.
        setenv("KORVEL_OBJECTS_DIR", (h.dir / "objects").c_str(), 1);
        testing::write_text(download_host, new_bytes);
        ::chmod(download_host.c_str(), 0755);
        testing::write_text(h.folder_host + "/restart-mode.txt", mode);
        // Manual reset keeps the event set once it has been signalled, so an answer that comes
        // before the updater begins to wait is not lost.
        auto created = h.objects->create_event("Korvel-" + kToken, platform::EventReset::manual, false);
        event = std::move(created->handle);
    }

    // `instead`: an event that stands in for the real one. The default allows a minute: a copy that answers ends
    // the wait at once, and a loaded machine may take seconds to start it.
    Result<void> run(SwapTiming timing = {.step = 50ms, .waits = 1200}, platform::Event* instead = nullptr) {
        // The download address is left empty because the file already lies beside the program. The
        // version, 0.8.36, is one patch above the 0.8.35 in the backup's name.
        const app::AvailableUpdate release{"", fixtures::sha256_hex(new_bytes), new_bytes.size(), {0, 8, 36}};
        const SwapRequest request{platform::from_host_path(h.exe_host),  platform::from_host_path(download_host),
                                  platform::from_host_path(backup_host), release,
                                  instead ? *instead : *event,           kToken};
        return verify_installed_update(context, request, timing);
    }
    std::map<std::string, std::vector<std::string>> report() const {
        return read_report(h.folder_host + "/restart-report.txt");
    }
    // The restore is complete only when three things hold: the old bytes are at the path, the file
    // can still be executed, and the backup name is free again. A leftover backup would make a
    // later swap to the same name stop with kBackupExists.
    void expect_old_back(const std::string& label) const {
        EXPECT_EQ(testing::read_text(h.exe_host), test::kOldProgram) << label;
        EXPECT_EQ(::access(h.exe_host.c_str(), X_OK), 0) << label;
        EXPECT_FALSE(std::filesystem::exists(backup_host)) << label;
    }
};

TEST(UpdateSwap, ANewVersionThatSignalsIsLeftRunningInPlace) {
    // The second mode covers a new version that is already gone by the time its answer is looked
    // at: the signal decides, not whether the process still lives.
    for (const std::string mode : {"signal 300", "signal-exit"}) {
        Swap swap(restart_program(), mode);
        auto done = swap.run();
        ASSERT_TRUE(done) << mode << ": " << done.error().full_text();
        EXPECT_EQ(testing::read_text(swap.h.exe_host), swap.new_bytes) << mode;
        // At this level a successful swap leaves the backup in the launcher folder. Moving it to
        // Backups is the work of install_update, checked in the chain tests below.
        EXPECT_EQ(testing::read_text(swap.backup_host), test::kOldProgram) << mode;
        EXPECT_FALSE(std::filesystem::exists(swap.download_host)) << mode;
        const auto report = swap.report();
        // The whole argument list is compared, so an extra argument fails as surely as a missing
        // one. The first entry must be the installed path, not the name the file was downloaded
        // under.
        EXPECT_EQ(report.at("arg"), (std::vector<std::string>{swap.h.exe_host, "--restart=" + kToken})) << mode;
        EXPECT_EQ(report.at("cwd"), std::vector<std::string>{swap.h.folder_host}) << mode;
        // A session of its own detaches the new version from the old process, which is about to
        // end.
        EXPECT_EQ(report.at("session"), std::vector<std::string>{"own"}) << mode;
        const auto events = swap.h.events();
        ASSERT_FALSE(events.empty());
        // The last event sent is the one the user is left looking at, so it has to be the finished
        // restart phase.
        EXPECT_EQ(json::value(events.back()), json::parse(R"({"progress":100,"phase":"restart"})").value());
    }
}

// The restart event's stand-in: every wait returns at once, as if its whole time-out had passed, and never finds
// the event set; each wait's time-out is kept.
class SilentEvent final : public platform::Event {
public:
    // One entry for each wait, in call order, so both the number of waits and the length of each
    // can be checked afterwards.
    std::vector<std::chrono::milliseconds> waits;

private:
    Result<void> set_impl() override { return {}; }
    Result<void> reset_impl() override { return {}; }
    Result<platform::WaitResult> wait_impl(std::chrono::milliseconds timeout) override {
        waits.push_back(timeout);
        // Returning without sleeping is what makes the long default timing testable: 90 waits pass
        // in no time, while the updater sees 90 time-outs.
        return platform::WaitResult::timed_out;
    }
};

// Left at its default, the updater gives the new version 90 waits of 500 ms to answer before it restores the old
// program, without the test waiting those 45 s.
TEST(UpdateSwap, TheNewVersionHasNinetyHalfSecondWaitsToAnswer) {
    Swap swap(restart_program(), "hang");
    SilentEvent silent;
    // The default SwapTiming is passed on purpose. run() has a default of its own, 1200 waits of
    // 50 ms, which would hide the values under test.
    const auto done = swap.run(SwapTiming{}, &silent);
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().message, kRestored);
    ASSERT_FALSE(done.error().causes.empty());
    EXPECT_EQ(done.error().causes.front(), kNoAnswer) << done.error().full_text();
    // Comparing whole vectors catches a changed count as well as a changed step: 45 waits of 1 s
    // also add up to 45 s but would fail here.
    EXPECT_EQ(silent.waits, std::vector<std::chrono::milliseconds>(90, 500ms));
    swap.expect_old_back("silent for 90 waits");
}

// Whatever goes wrong after the new file is in place, the caller sees the same message, kRestored,
// and the reason as the first cause.
TEST(UpdateSwap, EveryFailureRestoresTheOldProgram) {
    struct Case {
        std::string name;
        std::string bytes;
        std::string mode;
        std::string cause;
    };
    const Case cases[] = {
        {"exits at once", restart_program(), "exit", kNoAnswer},
        {"hangs", restart_program(), "hang", kNoAnswer},
        {"no program", "these bytes are no program\n", "signal 0", "Не удалось запустить новую версию: "},
    };
    for (const auto& c : cases) {
        Swap swap(c.bytes, c.mode);
        // 20 waits of 50 ms give a silent program one second, which is enough because none of
        // these cases is expected to answer.
        auto done = swap.run({.step = 50ms, .waits = 20});
        ASSERT_FALSE(done) << c.name;
        EXPECT_EQ(done.error().message, kRestored) << c.name;
        ASSERT_FALSE(done.error().causes.empty()) << c.name;
        // Only the beginning is compared: when the program cannot be started, the cause goes on
        // with details that are not fixed here.
        EXPECT_TRUE(done.error().causes.front().starts_with(c.cause)) << c.name << ": " << done.error().full_text();
        swap.expect_old_back(c.name);
        if (c.mode == "hang") {
            // The report also proves that the program really ran before it was ended; without a
            // report, at() throws and the test fails.
            const auto pid = std::stoi(swap.report().at("pid").front());
            // Signal 0 sends nothing and only asks whether the process exists. A child that was
            // killed but not waited for would still be found as a zombie, so ESRCH shows that the
            // updater did both.
            EXPECT_NE(::kill(pid, 0), 0) << "the hung child is ended and collected";
            EXPECT_EQ(errno, ESRCH);
        }
    }
}

TEST(UpdateSwap, ATakenBackupNameOrAWrongInstalledFileChangesNothingOrRestores) {
    {
        Swap swap(restart_program(), "signal 0");
        // The backup name is taken before the swap begins. It must be refused before anything
        // moves, since a rename on POSIX silently replaces its target and would destroy the other
        // file.
        testing::write_text(swap.backup_host, "someone else's");
        auto done = swap.run();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, kBackupExists);
        EXPECT_EQ(testing::read_text(swap.h.exe_host), test::kOldProgram);
        EXPECT_EQ(testing::read_text(swap.backup_host), "someone else's");
        // The download stays because the swap stopped before its first move.
        EXPECT_TRUE(std::filesystem::exists(swap.download_host));
    }
    {
        Swap swap(restart_program(), "signal 0");
        // The appended byte changes both the digest and the size that run() puts into the release,
        // while the download keeps the bytes written by the constructor.
        swap.new_bytes += "x"; // the release now names other bytes than the download holds
        auto done = swap.run();
        ASSERT_FALSE(done);
        EXPECT_EQ(done.error().message, kRestored);
        EXPECT_EQ(done.error().causes.front(), kInstalledFileMismatch);
        swap.expect_old_back("digest");
        // The started program writes this report, so its absence shows that the mismatch was found
        // before anything ran.
        EXPECT_FALSE(std::filesystem::exists(swap.h.folder_host + "/restart-report.txt"));
    }
}

TEST(UpdateSwap, AFailedRestoreNamesTheBackupToPutBack) {
    Swap swap(restart_program(), "exit");
    // The first move puts the new file in place; the second, the restore, fails.
    swap.h.files.fail_move(2, platform::testing::scripted_error());
    // With mode "exit" the new version never answers, which is what brings the swap to its second
    // move, the restore.
    auto done = swap.run();
    ASSERT_FALSE(done);
    // The user has to repair this by hand, so the message ends with the backup's full path in the
    // platform's own form. The old program must still be there, as the next check confirms.
    EXPECT_EQ(done.error().message, kRestoreBackup + platform::from_host_path(swap.backup_host));
    EXPECT_EQ(testing::read_text(swap.backup_host), test::kOldProgram);
}

TEST(UpdateSwap, WhatRunsIsTheFileThatWasHashedAndItInheritsNoDescriptor) {
    Swap swap(restart_program(), "signal 0");
    // A descriptor left inheritable by some library must still not reach the child.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);
    SwapTiming timing{.step = 50ms, .waits = 1200};
    // Runs between the hash and the start and puts another file at the program's path. Starting by
    // path would now pick up plain text and fail; the swap succeeds only if it starts the very
    // file it hashed.
    timing.after_hash = [&] {
        const std::string other = swap.h.folder_host + "/other";
        testing::write_text(other, "not the hashed program\n");
        ::chmod(other.c_str(), 0755);
        ASSERT_EQ(::rename(other.c_str(), swap.h.exe_host.c_str()), 0);
    };
    auto done = swap.run(timing);
    ::close(leaked);
    ASSERT_TRUE(done) << done.error().full_text();
    const auto fds = swap.report().at("fd");
    // Exactly the three standard streams: an additional number means that a descriptor leaked, a
    // missing one that a standard stream was closed. A set is used because the order of the report
    // does not matter.
    EXPECT_EQ(std::set<std::string>(fds.begin(), fds.end()), (std::set<std::string>{"0", "1", "2"}));
}

// The install with the real swap: the release's asset is the stand-in new version.
class UpdateChainTest : public ::testing::Test {
protected:
    // One server shared by the tests of this class, so its content outlives a single test. Each
    // test sets what it needs through serve() or clear().
    fixtures::FixtureServer& server = test::update_server().server;
    const fixtures::ReleaseSite& site = test::update_server().site;

    void serve(std::vector<fixtures::FixtureRelease> releases) {
        // Clearing first makes the given list the whole feed; otherwise releases of an earlier
        // case could still be found.
        server.clear();
        fixtures::serve_releases(server, test::update_server().signer, site, {.releases = std::move(releases)});
    }
    // Replaces the context's swap step with the real one under a test's timing. It also writes a
    // mode that answers, so a test that wants another mode has to write it after this call.
    static void use_real_swap(test::UpdateHarness& h, UpdateContext& context) {
        setenv("KORVEL_OBJECTS_DIR", (h.dir / "objects").c_str(), 1);
        testing::write_text(h.folder_host + "/restart-mode.txt", "signal 100");
        // Holds the context by reference, and the context holds this function. The context must
        // therefore stay where it is: a copy's swap would still work on the original.
        context.swap = [&context](const SwapRequest& request) {
            return verify_installed_update(context, request, {.step = 50ms, .waits = 1200});
        };
    }
};

TEST_F(UpdateChainTest, AnOfferedReleaseInstallsThroughTheRealSwapAndEndsTheOldProcess) {
    const std::string program = restart_program();
    serve({{.tag = "v0.8.36", .asset = program}});
    test::UpdateHarness h;
    UpdateContext context = h.context();
    use_real_swap(h, context);
    // The offer is set by hand, in place of an update check that would have found it.
    h.state.available_update.set(app::AvailableUpdate{
        fixtures::asset_url(site, "v0.8.36"), fixtures::sha256_hex(program), program.size(), {0, 8, 36}});
    auto done = install_update(context, "0.8.36", false);
    ASSERT_TRUE(done) << done.error().full_text();
    EXPECT_EQ(testing::read_text(h.exe_host), program);
    EXPECT_EQ(testing::read_text(h.data_root_host + "/Backups/previous.exe.bak"), test::kOldProgram);
    for (const auto& name : h.leftovers())
        EXPECT_TRUE(name == "restart-mode.txt" || name == "restart-report.txt") << name;
    // One request to exit, with code 0: the old process ends once, and only after a swap that
    // succeeded.
    EXPECT_EQ(h.exit_codes, std::vector<int>{0});
    EXPECT_EQ(h.events().back().at("phase"), "restart");
}

TEST_F(UpdateChainTest, AnInstallKilledAtAnyStepLeavesAWorkingProgramAndTheNextInstallSucceeds) {
    // Appended bytes keep a program runnable, so old and new are two different working programs.
    const std::string old_program = restart_program() + "\nold";
    // The different endings let the tests tell by bytes which program is at the path, while both
    // behave the same when started.
    const std::string new_program = restart_program() + "\nnew";
    const std::string steps[] = {"downloading", "verified",  "backup made",     "new file in",
                                 "waiting",     "restoring", "keeping the copy"};
    for (const auto& step : steps) {
        serve({{.tag = "v0.8.36", .asset = new_program}});
        test::UpdateHarness h;
        // The harness's own old program is replaced by one that can really be run, because the
        // file left at the path is started further down.
        testing::write_text(h.exe_host, old_program);
        ::chmod(h.exe_host.c_str(), 0755);
        UpdateContext context = h.context();
        use_real_swap(h, context);
        // The restore happens only if the new version does not answer, so the "restoring" step
        // would never be reached with a mode that signals.
        testing::write_text(h.folder_host + "/restart-mode.txt", step == "restoring" ? "exit" : "signal 100");
        const app::AvailableUpdate release{
            fixtures::asset_url(site, "v0.8.36"), fixtures::sha256_hex(new_program), new_program.size(), {0, 8, 36}};
        h.state.available_update.set(release);
        // Must report that the install was really cut at this step. Otherwise a renamed step would
        // let an install run to its end and the test would pass without testing anything.
        ASSERT_TRUE(test::kill_install_at(h, release, step)) << step;

        const std::string now = testing::read_text(h.exe_host);
        // Either program is acceptable, depending on how far the install got; a missing, empty or
        // half-written file is not.
        EXPECT_TRUE(now == old_program || now == new_program) << step;
        testing::write_text(h.folder_host + "/restart-mode.txt", "exit");
        const int ran = std::system(("cd '" + h.folder_host + "' && ./Korvel-Launcher.exe").c_str());
        EXPECT_TRUE(WIFEXITED(ran) && WEXITSTATUS(ran) == 3) << step << ": the program at the path starts";

        testing::write_text(h.folder_host + "/restart-mode.txt", "signal 100");
        h.state.available_update.set(release);
        // No clean-up start runs in between, so this install has to cope by itself with what the
        // killed one left behind.
        auto again = install_update(context, "0.8.36", false);
        ASSERT_TRUE(again) << step << ": " << again.error().full_text();
        EXPECT_EQ(testing::read_text(h.exe_host), new_program) << step;
    }
}

// An install cut by SIGKILL before each change it makes to the launcher folder, the data root and the named
// objects, once with a new version that answers and once with one that does not (the restore): the path always
// holds one whole program, and the next start leaves nothing of the install but the previous program's copy when
// the new one is in place.
TEST_F(UpdateChainTest, AnInstallCutAtEachFileChangeIsFinishedOrUndoneByTheNextStart) {
    const std::string old_program = restart_program() + "\nold";
    const std::string new_program = restart_program() + "\nnew";
    serve({{.tag = "v0.8.36", .asset = new_program}});
    const app::AvailableUpdate release{
        fixtures::asset_url(site, "v0.8.36"), fixtures::sha256_hex(new_program), new_program.size(), {0, 8, 36}};
    for (const char* mode : {"signal 100", "exit"}) {
        SCOPED_TRACE(mode);
        // Used both for the listing run and for every cut run, so that both start from the same
        // state and a step's number means the same change in each.
        const auto prepare = [&](test::UpdateHarness& h) {
            testing::write_text(h.exe_host, old_program);
            ::chmod(h.exe_host.c_str(), 0755);
            testing::write_text(h.folder_host + "/restart-mode.txt", mode);
            auto environment = korvel::testing::own_environment();
            environment["KORVEL_OBJECTS_DIR"] = h.dir / "objects";
            return environment;
        };
        const auto install = [&](const test::UpdateHarness& h) {
            return std::vector<std::string>{
                KORVEL_INSTALL_CHILD,         h.exe_host, h.data_root_host, release.download_url, release.sha256_hex,
                std::to_string(release.size), "",         h.dir / "reached"};
        };
        std::vector<korvel::testing::KillPoint> steps;
        {
            test::UpdateHarness h;
            const auto environment = prepare(h);
            const korvel::testing::KillPoints points(h.dir.path(), h.dir / "kill.log");
            // First pass: an install that lists the changes it makes. The second pass below
            // repeats it once for every distinct step, each time in a new harness.
            steps = korvel::testing::distinct_steps(points.list(install(h), environment, h.dir.path()));
            // Guards against an empty or short list, with which the loop below would check little
            // or nothing and still pass.
            ASSERT_GE(steps.size(), 8u) << "download, backup, swap, and the copy kept or the restore";
        }
        for (const auto& step : steps) {
            test::UpdateHarness h;
            SCOPED_TRACE(step.call + " " + step.path.substr(h.dir.path().string().size()));
            const auto environment = prepare(h);
            const korvel::testing::KillPoints points(h.dir.path(), h.dir / "kill.log");
            ASSERT_TRUE(points.cut(install(h), environment, h.dir.path(), step.number).killed);
            // Remembered before the clean-up, because this decides the expected end: the next
            // start may tidy up but must not exchange the program at the path.
            const std::string now = testing::read_text(h.exe_host);
            ASSERT_TRUE(now == old_program || now == new_program) << "one whole program at the path";

            next_start(h);
            EXPECT_EQ(testing::read_text(h.exe_host), now) << "the program at the path stays";
            for (const auto& name : h.leftovers())
                EXPECT_TRUE(name == "restart-mode.txt" || name == "restart-report.txt") << "a leftover: " << name;
            const std::string previous = h.data_root_host + "/Backups/previous.exe.bak";
            // In mode "exit" an install cut after the swap but before the restore leaves the new
            // program in place. The next start then keeps it and stores the old one as
            // previous.exe.bak, although an uncut install would have gone back.
            if (now == new_program)
                EXPECT_EQ(testing::read_text(previous), old_program) << "the replaced program is kept";
            else
                EXPECT_FALSE(std::filesystem::exists(previous));
            // A copy gets its final name only when it is complete, so a ".part" file is a cut copy
            // and must not survive the next start.
            EXPECT_FALSE(std::filesystem::exists(previous + ".part"));
        }
    }
}

TEST_F(UpdateChainTest, RecoverInstallsThePreviousPatchOnlyInSafeMode) {
    const std::string program = restart_program();
    // Only 0.8.34 is on offer, the patch below the running 0.8.35, so a recovery that asked for
    // any other version would find nothing.
    serve({{.tag = "v0.8.34", .asset = program}});
    struct Case {
        std::string name;
        app::StartupFlags flags;
        bool preview;
        std::string text; // empty: installed
    };
    const Case cases[] = {
        {"ordinary start", {}, false, kSafeModeOnly},
        {"self-check run in safe mode", {.safe_mode = true}, true, kSafeModeOnly},
        {"safe mode", {.safe_mode = true}, false, ""},
    };
    for (const auto& c : cases) {
        test::UpdateHarness h(c.flags);
        UpdateContext context = h.context();
        context.preview = c.preview;
        use_real_swap(h, context);
        handle_recover(context);
        // An empty text marks the one case that installs; the others must leave the old program
        // untouched and say why in an installError event.
        if (c.text.empty()) {
            EXPECT_EQ(testing::read_text(h.exe_host), program) << c.name;
            EXPECT_EQ(h.exit_codes, std::vector<int>{0}) << c.name;
        } else {
            ASSERT_FALSE(h.events().empty()) << c.name;
            EXPECT_EQ(json::value(h.events().back()), json::value(json::object{{"installError", c.text}})) << c.name;
            EXPECT_EQ(testing::read_text(h.exe_host), test::kOldProgram) << c.name;
        }
        // A refusal is an expected answer to the user and not an error to report, so no report may
        // be written in any case.
        EXPECT_TRUE(h.reports().empty()) << c.name;
    }
    // With nothing served, the safe mode check passes and the fetch fails. That must also end in a
    // message alone, without a report.
    server.clear();
    test::UpdateHarness h({.safe_mode = true});
    UpdateContext context = h.context();
    handle_recover(context);
    EXPECT_EQ(json::value(h.events().back()), json::value(json::object{{"installError", kReleaseFetchFailed}}));
    EXPECT_TRUE(h.reports().empty());
}

TEST_F(UpdateChainTest, PreviousPatchIsThePatchBelow) {
    EXPECT_EQ(previous_patch({0, 8, 35}), "0.8.34");
    EXPECT_EQ(previous_patch({0, 8, 1}), "0.8.0");
    // Patch 0 has no patch below it, and the function does not step back to an earlier minor or
    // major version: 0.9.0 gives nothing rather than some 0.8 release.
    EXPECT_EQ(previous_patch({1, 0, 0}), std::nullopt);
    EXPECT_EQ(previous_patch({0, 9, 0}), std::nullopt);
}

TEST_F(UpdateChainTest, IntegrityComparesTheRunningFileWithItsSignedRelease) {
    struct Case {
        std::string name;
        std::vector<fixtures::FixtureRelease> feed;
        std::string running;
        // No value means that the file matches, which the handler sends as JSON null; otherwise
        // this is the message it sends.
        std::optional<std::string> answer;
    };
    // "One byte changed" keeps the length, so only the digest can reveal it, while "longer"
    // changes the length too. The upper-case case shows that the digest's letter case must not
    // count as a difference.
    const Case cases[] = {
        {"same bytes", {{.tag = "v0.8.35", .asset = test::kOldProgram}}, test::kOldProgram, std::nullopt},
        {"upper-case digest",
         {{.tag = "v0.8.35", .asset = test::kOldProgram, .upper_case_digest = true}},
         test::kOldProgram,
         std::nullopt},
        {"one byte changed",
         {{.tag = "v0.8.35", .asset = test::kOldProgram}},
         "X" + test::kOldProgram.substr(1),
         kFileDiffers},
        {"longer", {{.tag = "v0.8.35", .asset = test::kOldProgram}}, test::kOldProgram + "x", kFileDiffers},
        {"feed down", {}, test::kOldProgram, kReleaseFetchFailed},
        {"unsigned",
         {{.tag = "v0.8.35", .asset = test::kOldProgram, .signed_release = false}},
         test::kOldProgram,
         kReleaseUnsigned},
    };
    for (const auto& c : cases) {
        serve(c.feed);
        test::UpdateHarness h;
        testing::write_text(h.exe_host, c.running);
        UpdateContext context = h.context();
        handle_integrity(context);
        // Exactly one answer for each request, and it must be certain that there is one before the
        // first event is read below.
        ASSERT_EQ(h.events().size(), 1u) << c.name;
        const json::value expected = c.answer ? json::value(*c.answer) : json::value(nullptr);
        EXPECT_EQ(h.events()[0].at("integrity"), expected) << c.name;
    }
}

// Each thing an interrupted update can leave, and what the next start makes of it.
TEST(UpdateLeftovers, TheNextStartFinishesOrUndoesWhatAnInterruptedUpdateLeft) {
    const std::string download = download_name("Korvel-Launcher", "0f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string backup = versioned_backup_name("Korvel-Launcher", "0.8.35", kToken);
    const std::string new_program = "#!new launcher program\n";
    struct Case {
        const char* name;
        // Puts the leftovers in place. Descriptors added to held stay open until the checks are
        // over, so a lock taken here is still in force while the next start runs.
        std::function<void(test::UpdateHarness&, std::vector<int>& held)> leave;
        std::set<std::string> folder_after;  // beside the program
        std::string program_after;           // the bytes at the program's path
        std::optional<std::string> previous; // Backups\previous.exe.bak, when one is kept
    };
    const auto at = [](const test::UpdateHarness& h, const std::string& name) { return h.folder_host + "/" + name; };
    const std::vector<Case> cases{
        {"a download no install holds",
         [&](auto& h, auto&) { testing::write_text(at(h, download), "part"); },
         {"Korvel-Launcher.exe"},
         test::kOldProgram,
         std::nullopt},
        {"a download a running install holds",
         [&](auto& h, auto& held) {
             testing::write_text(at(h, download), "part");
             held.push_back(::open(at(h, download).c_str(), O_RDONLY | O_CLOEXEC));
             // The lock marks a download as belonging to an install that still runs. The next
             // start is another process, so it meets the lock as it would in real use and must
             // leave the file alone.
             ASSERT_EQ(::flock(held.back(), LOCK_EX), 0);
         },
         {"Korvel-Launcher.exe", download},
         test::kOldProgram,
         std::nullopt},
        {"a backup that is still the running program's second name",
         [&](auto& h, auto&) { ASSERT_EQ(::link(h.exe_host.c_str(), at(h, backup).c_str()), 0); },
         {"Korvel-Launcher.exe"},
         test::kOldProgram,
         std::nullopt},
        {"a backup of the program the swap replaced",
         [&](auto& h, auto&) {
             // The old bytes under the backup name and new ones at the path are the state after a
             // swap. The next start finishes the job by moving the backup to previous.exe.bak.
             testing::write_text(at(h, backup), test::kOldProgram);
             testing::write_text(h.exe_host, new_program);
         },
         {"Korvel-Launcher.exe"},
         new_program,
         test::kOldProgram},
        {"a backup whose hand-over still runs",
         [&](auto& h, auto&) {
             // The same files as in the case before; the only difference is the live event created
             // in the loop below. While it exists, the updater may still need the backup for a
             // restore, so it must stay.
             testing::write_text(at(h, backup), test::kOldProgram);
             testing::write_text(h.exe_host, new_program);
         },
         {"Korvel-Launcher.exe", backup},
         new_program,
         std::nullopt},
        {"a backup beside an empty program path",
         [&](auto& h, auto&) { ASSERT_EQ(::rename(h.exe_host.c_str(), at(h, backup).c_str()), 0); },
         {"Korvel-Launcher.exe"},
         test::kOldProgram,
         std::nullopt},
        {"copies cut on their way to a name",
         [&](auto& h, auto&) {
             // One cut copy in each of the two places where copies are made: beside the program
             // and in Backups.
             testing::write_text(at(h, backup + ".part"), "part");
             testing::write_text(h.data_root_host + "/Backups/previous.exe.bak.part", "part");
         },
         {"Korvel-Launcher.exe"},
         test::kOldProgram,
         std::nullopt},
        {"names that are not an update's",
         [&](auto& h, auto&) {
             // Each name misses the pattern in one point: another program's name, a version with
             // two numbers instead of three, a token of 31 digits instead of 32, and a ".part"
             // file with a foreign name.
             testing::write_text(at(h, download_name("Other", "0f8fad5b-d9cb-469f-a165-70867728950e")), "x");
             testing::write_text(at(h, versioned_backup_name("Korvel-Launcher", "0.8", kToken)), "x");
             testing::write_text(at(h, "Korvel-Launcher.exe.0.8.35." + std::string(kToken).substr(1) + ".bak"), "x");
             testing::write_text(at(h, "notes.part"), "x");
             // Here the name is right but the kind is wrong: a folder under a download's name and,
             // below, a symbolic link under a backup's name. Both must stay, so the clean-up
             // cannot go by names alone.
             std::filesystem::create_directory(
                 at(h, download_name("Korvel-Launcher", "1f8fad5b-d9cb-469f-a165-70867728950e")));
             ASSERT_EQ(::symlink(h.exe_host.c_str(), at(h, backup).c_str()), 0);
         },
         {"Korvel-Launcher.exe", download_name("Other", "0f8fad5b-d9cb-469f-a165-70867728950e"),
          versioned_backup_name("Korvel-Launcher", "0.8", kToken),
          "Korvel-Launcher.exe.0.8.35." + std::string(kToken).substr(1) + ".bak", "notes.part",
          download_name("Korvel-Launcher", "1f8fad5b-d9cb-469f-a165-70867728950e"), backup},
         test::kOldProgram,
         std::nullopt},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        test::UpdateHarness h;
        std::vector<int> held;
        std::unique_ptr<platform::Event> live_event;
        // Found by the case's name, so the text must match the table above exactly. If only one of
        // them is changed, no event is created and the backup is cleared away.
        if (std::string_view(c.name) == "a backup whose hand-over still runs")
            live_event =
                std::move(h.objects->create_event("Korvel-" + kToken, platform::EventReset::manual, false)->handle);
        // Order matters: the event exists first, then the leftovers, then the start that judges
        // them.
        c.leave(h, held);
        next_start(h);
        EXPECT_EQ(names_in(h.folder_host), c.folder_after);
        EXPECT_EQ(testing::read_text(h.exe_host), c.program_after);
        const std::string previous = h.data_root_host + "/Backups/previous.exe.bak";
        if (c.previous)
            EXPECT_EQ(testing::read_text(previous), *c.previous);
        else
            EXPECT_FALSE(std::filesystem::exists(previous));
        EXPECT_FALSE(std::filesystem::exists(previous + ".part"));
        // Closing drops the locks, so it comes after the checks. Descriptors left open would pile
        // up over the cases.
        for (const int fd : held) ::close(fd);
    }
}

TEST(RestartHandshake, FindsTheLiveEventInAnyUuidFormAndSignalsOnlyWhenAsked) {
    testing::TempDir dir;
    const std::string objects_dir = dir / "objects";
    const std::string live = "1b4e28ba2d1149b59ad6e1c0a3d7c5f2";
    // Another process creates and holds the event, as the updater does.
    int ready[2];
    // Two pipes keep the processes in step: through "ready" the child says that the event exists,
    // and through "quit" it waits until the parent is done with it.
    int quit[2];
    ASSERT_EQ(::pipe(ready), 0);
    ASSERT_EQ(::pipe(quit), 0);
    const pid_t holder = ::fork();
    ASSERT_GE(holder, 0);
    if (holder == 0) {
        auto objects = platform::make_file_named_objects(objects_dir);
        // Held in a local variable until the process ends, because the event lasts only as long as
        // its holder.
        auto created = objects->create_event("Korvel-" + live, platform::EventReset::manual, false);
        char byte = created ? 1 : 0;
        (void)!::write(ready[1], &byte, 1);
        (void)!::read(quit[0], &byte, 1);
        ::_exit(0);
    }
    char byte = 0;
    // Blocks until the child has answered. Without this the parent could look for the event before
    // it was created and take it for gone.
    ASSERT_EQ(::read(ready[0], &byte, 1), 1);
    ASSERT_EQ(byte, 1);

    auto objects = platform::make_file_named_objects(objects_dir);
    // A wait of zero only asks for the state. As the event is a manual-reset one, asking does not
    // clear it.
    const auto is_set = [&] {
        auto event = objects->open_event("Korvel-" + live);
        auto waited = (*event)->wait(0ms);
        return waited && *waited == platform::WaitResult::signaled;
    };
    std::string upper = live;
    // The cast to unsigned char is needed because toupper is undefined for negative values other
    // than EOF.
    for (char& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    // The same 32 digits as live, grouped 8-4-4-4-12. The event is named with the plain lower-case
    // form, so every other spelling has to be brought to that form before the lookup.
    const std::string hyphenated = "1b4e28ba-2d11-49b5-9ad6-e1c0a3d7c5f2";
    struct Case {
        std::string name;
        std::vector<std::string> arguments;
        bool found;
    };
    // kToken is well formed but has no event here, so it stands for an updater that has already
    // ended. In "second of two" such a dead token comes first and must not stop the search.
    const Case cases[] = {
        {"no argument", {"Korvel-Launcher.exe"}, false},
        {"malformed", {"Korvel-Launcher.exe", "--restart=not-a-uuid"}, false},
        {"event gone", {"Korvel-Launcher.exe", "--restart=" + kToken}, false},
        {"live", {"Korvel-Launcher.exe", "--restart=" + live}, true},
        {"second of two", {"Korvel-Launcher.exe", "--restart=" + kToken, "--restart=" + live}, true},
        {"upper case", {"Korvel-Launcher.exe", "--restart=" + upper}, true},
        {"hyphenated", {"Korvel-Launcher.exe", "--restart=" + hyphenated}, true},
        {"braced", {"Korvel-Launcher.exe", "--restart={" + hyphenated + "}"}, true},
        {"urn", {"Korvel-Launcher.exe", "--restart=urn:uuid:" + hyphenated}, true},
        {"not the prefix", {"Korvel-Launcher.exe", "--restarted=" + live}, false},
    };
    // The last argument, false, asks only whether an event is there. Signalling already here would
    // tell the updater that the new version is up before it really is.
    for (const auto& c : cases) EXPECT_EQ(restart_handshake(*objects, c.arguments, false), c.found) << c.name;
    EXPECT_FALSE(is_set()) << "asking never signals";
    // Uses the hyphenated form, so this also shows that the event signalled is the one named with
    // the plain digits.
    EXPECT_TRUE(restart_handshake(*objects, std::vector<std::string>{"x", "--restart=" + hyphenated}, true));
    EXPECT_TRUE(is_set());

    (void)!::write(quit[1], &byte, 1);
    // Waiting for the child ensures that it has really ended, so the last check cannot run while
    // the event is still held.
    int status = 0;
    ::waitpid(holder, &status, 0);
    // The holder is gone and so is the event: an ordinary start.
    EXPECT_FALSE(restart_handshake(*objects, std::vector<std::string>{"x", "--restart=" + live}, false));
}

} // namespace
} // namespace korvel::updates
