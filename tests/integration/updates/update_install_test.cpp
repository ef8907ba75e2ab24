/*
 * Exercises the update install from start to end against a fixture server, then judges it by the
 * files on disk, the events sent, the recorded exit codes and the server's hit counts. A test
 * first has the fixture serve release v0.8.36, then builds an Install holding the matching offer,
 * then bends one reply, callback or file fake, and only then starts the install. The server
 * outlives the single run, so loops over cases call SetUp again to drop earlier replies and hits.
 * The swap is a callback in the context, which lets tests inspect the request or make it fail.
 */
#include "platform/testing/fakes.hpp"
#include "update_harness.hpp"
#include "updates/update_install.hpp"
#include "updates/update_names.hpp"
#include "updates/update_status.hpp"

#include <csignal>
#include <sys/stat.h>
#include <sys/time.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>

namespace korvel::updates {
namespace {

using fixtures::FixtureRelease;
using fixtures::Reply;
using test::update_server;

// Several tests hold or cut the body after 100'000 bytes, so the asset must stay larger than that
// for the break to fall in mid-download.
constexpr std::size_t kAssetSize = 300'000;

// Shifts ASCII letters only: 'a' (97) becomes 'A' (65), while digits and hyphens pass through.
// That is enough for hex digests and download ids, the two kinds of text it is given here.
std::string upper(std::string text) {
    for (char& c : text)
        if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 32);
    return text;
}

// One install: its own launcher folder, the offered release and a stand-in for the swap.
struct Install {
    // Declared before context because members are initialised in declaration order and context is
    // built from h.
    test::UpdateHarness h;
    UpdateContext context = h.context();
    std::vector<SwapRequest> swaps;
    std::vector<std::string> problems;

    explicit Install(const app::AvailableUpdate& offered) {
        h.state.available_update.set(offered);
        // The callback captures this, so an Install has to stay at the address where it was built;
        // copying or moving it would leave the callback pointing at the old object.
        context.swap = [this](const SwapRequest& request) { return stand_in_swap(request); };
        context.launch_status = [] { return idle_status(); };
    }

    static json::object idle_status() {
        // An empty game together with a null pending launch counts as idle. Filling in either one
        // makes an install with the after flag end in kGameRunning.
        return json::parse(R"({"game": "", "pending": null, "waitId": null})")->as_object();
    }

    // What the swap will do once it is built: check what it was given, then put the download in place.
    Result<void> stand_in_swap(const SwapRequest& request) {
        swaps.push_back(request);
        auto download = platform::to_host_path(request.download_path);
        struct stat info {};
        // The mask drops the file type bits, so a regular file with mode 0755 compares equal and
        // one with 0644 is noted. The digest is read only in the next branch, once the path has
        // converted and stat has succeeded.
        if (!download || ::stat(download->c_str(), &info) != 0 || (info.st_mode & 0777) != 0755)
            problems.emplace_back("download not executable like the program");
        else if (!same_digest(fixtures::sha256_hex(testing::read_text(*download)), request.release.sha256_hex))
            problems.emplace_back("digest");
        // The event named after the token has to exist already while the swap runs. The success
        // test checks the other end: once the install is over, the same name can no longer be
        // opened.
        auto other = h.objects->open_event("Korvel-" + request.token);
        if (!other) {
            problems.emplace_back("event not live");
        } else {
            // A zero timeout polls without blocking. A result of timed_out means the event exists
            // and nobody has signalled it yet.
            auto waited = (*other)->wait(std::chrono::milliseconds(0));
            if (!waited || *waited != platform::WaitResult::timed_out) problems.emplace_back("event signalled");
        }
        // The token must be exactly 32 lower-case hex digits; npos from find_first_not_of means no
        // other character was found.
        if (request.token.size() != 32 || request.token.find_first_not_of("0123456789abcdef") != std::string::npos)
            problems.emplace_back("token");
        // The flag must be up during the swap; expect_untouched and the success test check that it
        // is down again later.
        if (!h.state.installing) problems.emplace_back("not installing");
        auto exe = platform::to_host_path(request.exe_path);
        auto backup = platform::to_host_path(request.backup_path);
        // The program moves aside first, which frees its name for the download. If that first
        // rename fails, the || skips the second, so the download does not overwrite a program that
        // has no backup.
        if (::rename(exe->c_str(), backup->c_str()) != 0 || ::rename(download->c_str(), exe->c_str()) != 0)
            return fail("stand-in swap failed");
        return {};
    }

    // After every failure the running program is as it was and nothing of the install remains.
    void expect_untouched(const std::string& label) {
        EXPECT_EQ(testing::read_text(h.exe_host), test::kOldProgram) << label;
        EXPECT_EQ(::access(h.exe_host.c_str(), X_OK), 0) << label;
        EXPECT_TRUE(h.leftovers().empty()) << label;
        // A running download or an installing flag left set would outlive the failed install in
        // the shared state, so both must be back to rest.
        EXPECT_FALSE(h.state.running_download.get()) << label;
        EXPECT_FALSE(h.state.installing) << label;
        // A failed or cancelled install must not ask the process to exit.
        EXPECT_TRUE(h.exit_codes.empty()) << label;
    }

    // The phases in order, runs of download progress counted once.
    std::vector<std::string> phases() const {
        // Neighbouring equal steps fold into one, but a step that comes back later is listed
        // again: download, download, retry, download gives download, retry, download.
        std::vector<std::string> out;
        for (const auto& e : h.events()) {
            std::string step;
            if (const auto* phase = e.if_contains("phase"))
                step = phase->as_string();
            else if (e.contains("downloadCancelled"))
                step = "cancelled";
            // Tested last on purpose: the first event carries both the phase "download" and the
            // downloadId, and it should count as "start".
            if (e.contains("downloadId")) step = "start";
            if (out.empty() || out.back() != step) out.push_back(step);
        }
        return out;
    }
    // Returns the id from the first event that has one, or nullopt while no such event has been
    // sent. Tests that cancel need it, as the id is made during the install.
    std::optional<std::string> download_id() const {
        for (const auto& e : h.events())
            if (const auto* id = e.if_contains("downloadId")) return std::string(id->as_string());
        return std::nullopt;
    }
};

class UpdateInstallTest : public ::testing::Test {
protected:
    // A reference to the server shared by the tests, so replies and hit counts carry over until
    // serve clears them.
    fixtures::FixtureServer& server = update_server().server;
    const fixtures::ReleaseSite& site = update_server().site;
    const std::string asset = test::program_bytes(kAssetSize);
    const std::string asset_url = fixtures::asset_url(site, "v0.8.36");

    // Besides the framework's call before each test, the loops call this by hand so that each case
    // starts with the good asset and a hit count of zero.
    void SetUp() override { serve(false); }

    // Clearing comes first because it removes replies set by serve_asset and resets the counts
    // that asset_requests reads. With through_storage set, the asset is reached by a redirect to
    // the storage route.
    void serve(bool through_storage) {
        server.clear();
        fixtures::serve_releases(
            server, update_server().signer, site,
            {.releases = {{.tag = "v0.8.36", .asset = asset}}, .assets_through_storage = through_storage});
    }
    // Digest and size are computed from the very bytes being served, so an install fails on them
    // only when a test changes the reply or the offer.
    app::AvailableUpdate offered() const { return {asset_url, fixtures::sha256_hex(asset), asset.size(), {0, 8, 36}}; }
    std::size_t asset_requests() const { return server.hits(asset_url); }
    // Replaces the reply for the asset alone; the release pages from serve stay in place. The
    // reply is taken by value, so setting the content type leaves the caller's case table
    // unchanged.
    void serve_asset(Reply reply) {
        reply.content_type = "application/octet-stream";
        server.set(asset_url, std::move(reply));
    }
};

TEST_F(UpdateInstallTest, CompleteDownloadIsProvedSwappedKeptAndEndsTheProcess) {
    Install run(offered());
    const std::string backups = run.h.data_root_host + "/Backups";
    std::filesystem::create_directories(backups);
    // Seeded so that the later check shows a replacement: the file must end up holding the program
    // just swapped out, not this text.
    testing::write_text(backups + "/previous.exe.bak", "an older copy");

    auto installed = install_update(run.context, "0.8.36", false);
    ASSERT_TRUE(installed) << installed.error().full_text();
    ASSERT_EQ(run.swaps.size(), 1u);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
    EXPECT_EQ(testing::read_text(run.h.exe_host), asset);
    EXPECT_EQ(testing::read_text(backups + "/previous.exe.bak"), test::kOldProgram);
    EXPECT_TRUE(run.h.leftovers().empty());
    EXPECT_EQ(run.h.exit_codes, std::vector<int>{0});
    // The installing flag was already down when the exit was requested.
    EXPECT_EQ(run.h.exit_saw_installing, std::vector<bool>{false});
    EXPECT_FALSE(run.h.objects->open_event("Korvel-" + run.swaps[0].token)) << "the event handle is closed";

    const std::string id = run.download_id().value_or("");
    // The file name is built from the same id that the first event announced, which ties the
    // download on disk to the id used for cancelling.
    EXPECT_EQ(run.swaps[0].download_path,
              platform::from_host_path(run.h.folder_host + "/" + download_name("Korvel-Launcher", id)));
    EXPECT_EQ(run.swaps[0].backup_path,
              platform::from_host_path(run.h.folder_host + "/" +
                                       versioned_backup_name("Korvel-Launcher", "0.8.35", run.swaps[0].token)));
    const auto events = run.h.events();
    ASSERT_GE(events.size(), 4u);
    EXPECT_EQ(events[0].at("progress"), 0);
    EXPECT_EQ(events[0].at("phase"), "download");
    std::int64_t last = 0;
    // Skips the starting event and the closing verify and install events. Writing i + 2 < size
    // avoids subtracting from an unsigned size; with four events the loop visits index 1 only.
    for (std::size_t i = 1; i + 2 < events.size(); ++i) {
        EXPECT_EQ(events[i].at("phase"), "download");
        const auto progress = events[i].at("progress").as_int64();
        // Progress must rise strictly, so two events with the same percentage fail here. It stops
        // at 99 while downloading, since 100 belongs to the verify and install phases.
        EXPECT_GT(progress, last);
        EXPECT_LE(progress, 99);
        EXPECT_GT(events[i].at("speed").as_uint64(), 0u);
        EXPECT_TRUE(events[i].at("eta").is_number());
        last = progress;
    }
    EXPECT_EQ(last, 99);
    // The third event from the end is the last one of the download, when nothing is left to wait
    // for.
    EXPECT_EQ(events[events.size() - 3].at("eta"), 0);
    // Compares the whole object, so a leftover speed or eta field in the verify event would fail
    // the test.
    EXPECT_EQ(json::value(events[events.size() - 2]), json::parse(R"({"progress":100,"phase":"verify"})").value());
    EXPECT_EQ(json::value(events.back()), json::parse(R"({"progress":100,"phase":"install"})").value());
    EXPECT_EQ(asset_requests(), 1u);
    EXPECT_TRUE(run.h.reports().empty());
}

TEST_F(UpdateInstallTest, AssetThroughTheStorageRedirectAndAnUpperCaseDigestBothInstall) {
    serve(true);
    app::AvailableUpdate release = offered();
    // Only the letter case of the digest differs from the normal offer, so this install succeeds
    // only if digests are compared without regard to case.
    release.sha256_hex = upper(release.sha256_hex);
    Install run(release);
    auto installed = install_update(run.context, "0.8.36", false);
    ASSERT_TRUE(installed) << installed.error().full_text();
    EXPECT_EQ(testing::read_text(run.h.exe_host), asset);
    // One hit on the storage route shows the bytes really came through the redirect.
    EXPECT_EQ(server.hits(fixtures::storage_route("v0.8.36")), 1u);
    EXPECT_EQ(run.problems, std::vector<std::string>{});
}

TEST_F(UpdateInstallTest, AServerErrorOrACutBodyRetriesOnceIntoAnEmptiedFile) {
    struct Case {
        std::string name;
        Reply first;
        std::vector<std::string> phases;
    };
    // The 503 case has no download step before its retry because no part of the asset arrived. The
    // dropped case shows one, since 100'000 bytes came in first.
    const Case cases[] = {
        {"503", Reply{.status = 503, .body = "busy"}, {"start", "retry", "download", "verify", "install"}},
        {"dropped mid-body",
         Reply{.body = asset, .drop_after = 100'000},
         {"start", "download", "retry", "download", "verify", "install"}},
    };
    for (const auto& c : cases) {
        SetUp();
        Install run(offered());
        serve_asset(c.first);
        // The good reply is put in place during the pause, so the first attempt meets the fault
        // and the second does not.
        run.h.during_sleep = [&] { serve_asset(Reply{.body = asset}); };
        auto installed = install_update(run.context, "0.8.36", false);
        ASSERT_TRUE(installed) << c.name << ": " << installed.error().full_text();
        EXPECT_EQ(asset_requests(), 2u) << c.name;
        EXPECT_EQ(run.h.slept, std::vector<std::chrono::milliseconds>{std::chrono::seconds(2)}) << c.name;
        // In the dropped case, appending the second body to the first part would give 400'000
        // bytes instead of 300'000, and this comparison would fail.
        EXPECT_EQ(testing::read_text(run.h.exe_host), asset) << c.name;
        EXPECT_EQ(run.phases(), c.phases) << c.name;
        bool retry_seen = false;
        for (const auto& e : run.h.events())
            if (e.at("phase") == "retry") {
                retry_seen = true;
                // Progress falls back to 0 on a retry because the second attempt starts from the
                // beginning.
                EXPECT_EQ(json::value(e), json::parse(R"({"progress":0,"phase":"retry"})").value());
            }
        EXPECT_TRUE(retry_seen) << c.name;
    }
}

TEST_F(UpdateInstallTest, FailuresLeaveTheRunningProgramAsItWas) {
    struct Case {
        std::string name;
        std::function<void(Install&)> arrange;
        std::string text;
        // Asset requests expected: 0 when the install stops before asking for the file, 1 when the
        // failure is final, 2 when the single retry was used up as well.
        std::size_t requests;
    };
    // Same length as the real asset but different content, so it passes the size check and is
    // caught by the digest.
    const std::string wrong = test::program_bytes(kAssetSize, 'w');
    const Case cases[] = {
        {"404", [&](Install&) { serve_asset(Reply{.status = 404}); }, kDownloadFailed, 1},
        {"503 twice", [&](Install&) { serve_asset(Reply{.status = 503}); }, kDownloadFailed, 2},
        {"dropped twice", [&](Install&) { serve_asset(Reply{.body = asset, .drop_after = 1000}); }, kInterruptedTwice,
         2},
        {"short body twice", [&](Install&) { serve_asset(Reply{.body = asset.substr(0, kAssetSize - 1)}); },
         kInterruptedTwice, 2},
        {"body larger than the release",
         [&](Install&) { serve_asset(Reply{.body = asset + std::string(200'000, 'x')}); }, kSizeMismatch, 1},
        {"wrong bytes", [&](Install&) { serve_asset(Reply{.body = wrong}); }, kDigestMismatch, 1},
        {"write fails", [](Install& run) { run.h.files.fail_write(2, platform::testing::scripted_error()); },
         kWriteFailed, 1},
        {"flush fails", [](Install& run) { run.h.files.fail_flush(platform::testing::scripted_error()); },
         "Не удалось сохранить обновление на диск: Сбой, заданный тестом", 1},
        {"free space unknown", [](Install& run) { run.h.files.fail_free_space(platform::testing::scripted_error()); },
         kFreeSpaceUnknown, 0},
        {"download not created", [](Install& run) { run.h.files.fail_create(platform::testing::scripted_error()); },
         "Не удалось создать файл обновления: Сбой, заданный тестом", 0},
        {"swap fails",
         [](Install& run) {
             // Fails without renaming anything, so what is checked afterwards is the clean-up of
             // the finished download.
             run.context.swap = [](const SwapRequest&) -> Result<void> { return fail("Сбой замены"); };
         },
         "Сбой замены", 1},
    };
    for (const auto& c : cases) {
        SetUp();
        Install run(offered());
        c.arrange(run);
        // Goes through handle_install rather than install_update because it is the handler that
        // turns an error into an installError event and a report.
        handle_install(run.context, "0.8.36", false);
        const auto events = run.h.events();
        ASSERT_FALSE(events.empty()) << c.name;
        EXPECT_EQ(std::string(events.back().at("installError").as_string()), c.text) << c.name;
        // Each case has a fresh Install, so its report is the first one again.
        EXPECT_EQ(events.back().at("eventId"), "report-1") << c.name;
        EXPECT_EQ(run.h.reports(), std::vector<std::string>{"UpdateInstall"}) << c.name;
        EXPECT_EQ(asset_requests(), c.requests) << c.name;
        run.expect_untouched(c.name);
    }
}

TEST_F(UpdateInstallTest, AnErrorCarriesANullEventIdWhileReportsAreNotBuilt) {
    Install run(offered());
    // With no callback there is no report id to send, yet the eventId key must still be present,
    // holding null.
    run.context.record_report = nullptr;
    serve_asset(Reply{.status = 404});
    handle_install(run.context, "0.8.36", false);
    ASSERT_FALSE(run.h.events().empty());
    EXPECT_TRUE(run.h.events().back().at("eventId").is_null());
}

TEST_F(UpdateInstallTest, AnInstallKilledMidDownloadChangesNothingAndTheNextOneSucceeds) {
    Install run(offered());
    // The server sends the first 100'000 bytes and then holds the rest, which keeps the child
    // inside its download until it is killed.
    serve_asset(Reply{.body = asset, .hold_after = 100'000});
    // The child works on its own copy of memory, so the parent's state and events stay as before
    // and the same run can install again below. The files on disk are shared. The child leaves
    // through _exit, which keeps it from returning into the test runner or running destructors.
    const pid_t child = ::fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        (void)install_update(run.context, "0.8.36", false);
        ::_exit(0);
    }
    ASSERT_TRUE(server.wait_for_hits(asset_url, 1));
    // Wait until the held part of the body is on disk, so the kill lands mid-download.
    for (int i = 0; i < 3000; ++i) {
        // Starts false on each poll. The loop makes at most 3000 polls with 10 ms pauses, about 30
        // seconds, before the check after it decides.
        bool written = false;
        for (const auto& name : run.h.leftovers())
            written = written || std::filesystem::file_size(run.h.folder_host + "/" + name) >= 100'000;
        if (written) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ASSERT_EQ(run.h.leftovers().size(), 1u);
    // SIGKILL cannot be caught, so the child gets no chance to tidy up.
    ASSERT_EQ(::kill(child, SIGKILL), 0);
    int status = 0;
    ASSERT_EQ(::waitpid(child, &status, 0), child);
    EXPECT_TRUE(WIFSIGNALED(status));
    // Ends the held reply before the next install uses the server.
    server.release_all();
    EXPECT_EQ(testing::read_text(run.h.exe_host), test::kOldProgram);
    EXPECT_EQ(::access(run.h.exe_host.c_str(), X_OK), 0);

    serve_asset(Reply{.body = asset});
    auto installed = install_update(run.context, "0.8.36", false);
    ASSERT_TRUE(installed) << installed.error().full_text();
    EXPECT_EQ(testing::read_text(run.h.exe_host), asset);
}

TEST_F(UpdateInstallTest, TheRetryRuleRetriesOnlyFailuresASecondTryCanMend) {
    using portal::HttpFailure;
    struct Case {
        HttpFailure kind;
        bool retries;
    };
    // This rule judges failed requests only. A 503 answer and a body cut short are still tried a
    // second time, as the retry test shows, although status and receive are false here.
    const Case cases[] = {
        {HttpFailure::timeout, true},  {HttpFailure::connect, true},   {HttpFailure::send, true},
        {HttpFailure::tls, false},     {HttpFailure::insecure, false}, {HttpFailure::invalid_url, false},
        {HttpFailure::receive, false}, {HttpFailure::status, false},   {HttpFailure::too_large, false},
        {HttpFailure::stopped, false}, {HttpFailure::other, false},
    };
    for (const auto& c : cases) EXPECT_EQ(retries_request_failure(c.kind), c.retries) << static_cast<int>(c.kind);
}

TEST_F(UpdateInstallTest, ARedirectToPlainHttpIsNotRetried) {
    Install run(offered());
    // Only the scheme is wrong: the host is the one normal storage redirects use. A second try
    // would meet the same redirect, so one request is expected.
    serve_asset(Reply{.location = "http://" + std::string(fixtures::kReleaseStorageHost) + "/x"});
    auto result = install_update(run.context, "0.8.36", false);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().message, kDownloadFailed);
    EXPECT_EQ(asset_requests(), 1u);
    run.expect_untouched("http redirect");
}

TEST_F(UpdateInstallTest, FreeSpaceMustCoverTheSizeAndEightMebibytes) {
    const std::uint64_t needed = asset.size() + kFreeSpaceMargin;
    {
        Install run(offered());
        // Exactly the needed amount is enough; the limit is inclusive.
        run.h.files.set_free_space(needed);
        EXPECT_TRUE(install_update(run.context, "0.8.36", false));
    }
    {
        Install run(offered());
        // Clears the hit left by the install in the block above, otherwise the check for zero
        // requests would count it.
        SetUp();
        run.h.files.set_free_space(needed - 1);
        auto result = install_update(run.context, "0.8.36", false);
        ASSERT_FALSE(result);
        // One byte is missing, and the text rounds up to a whole megabyte, so it asks for 1.
        EXPECT_EQ(result.error().message, "Недостаточно места для обновления. Освободите не менее 1 МБ.");
        EXPECT_EQ(asset_requests(), 0u);
        run.expect_untouched("one byte short");
    }
    // The shortfall is size plus margin minus free space, rounded up. 10 bytes and 8 MiB give 9, 1
    // MiB and 8 MiB are exactly 9, and one byte more gives 10.
    EXPECT_EQ(free_space_refusal(10, 0), "Недостаточно места для обновления. Освободите не менее 9 МБ.");
    EXPECT_EQ(free_space_refusal(1024 * 1024, 0), "Недостаточно места для обновления. Освободите не менее 9 МБ.");
    EXPECT_EQ(free_space_refusal(1024 * 1024 + 1, 0), "Недостаточно места для обновления. Освободите не менее 10 МБ.");
}

TEST_F(UpdateInstallTest, CancelStopsTheDownloadOnlyForItsOwnId) {
    struct Case {
        std::string name;
        Reply reply;
        bool use_upper_case;
        bool wrong_id;
    };
    // The first case cancels after part of the body has arrived, the second before any of it has.
    // The third must run on to a complete install.
    const Case cases[] = {
        {"mid-body, upper-case id", Reply{.body = asset, .hold_after = 100'000}, true, false},
        {"silent server", Reply{.body = asset, .hold = true}, false, false},
        {"wrong id", Reply{.body = asset, .hold_after = 100'000}, false, true},
    };
    for (const auto& c : cases) {
        SetUp();
        Install run(offered());
        serve_asset(c.reply);
        // Runs on its own thread because the held reply blocks the install while the test sends
        // the cancel.
        std::thread install([&] { handle_install(run.context, "0.8.36", false); });
        ASSERT_TRUE(server.wait_for_hits(asset_url, 1)) << c.name;
        // The id exists only once this event has been sent, so reading it without the wait could
        // find nothing.
        ASSERT_TRUE(run.h.wait_for_event("downloadId")) << c.name;
        const std::string id = run.download_id().value();
        // Text that is no id must be ignored. The wrong-id case proves it, since that install
        // still completes after this call.
        cancel_download(run.h.state, "not a uuid");
        if (c.wrong_id)
            cancel_download(run.h.state, "0f8fad5b-d9cb-469f-a165-70867728950e");
        else
            cancel_download(run.h.state, c.use_upper_case ? upper(id) : id);
        // Nothing stops the download in this case, so the server has to let go before join or the
        // test would hang. In the other cases the server still holds during join, which shows that
        // cancelling does not depend on further bytes.
        if (c.wrong_id) server.release_all();
        install.join();
        if (c.wrong_id) {
            EXPECT_EQ(run.h.exit_codes, std::vector<int>{0}) << c.name;
            EXPECT_EQ(testing::read_text(run.h.exe_host), asset) << c.name;
            server.release_all();
            continue;
        }
        server.release_all();
        EXPECT_EQ(json::value(run.h.events().back()), json::parse(R"({"downloadCancelled":true})").value()) << c.name;
        // A cancel is the user's choice and not a failure, so nothing is reported.
        EXPECT_TRUE(run.h.reports().empty()) << c.name;
        run.expect_untouched(c.name);
    }
}

TEST_F(UpdateInstallTest, CancelDuringThePauseBeforeTheSecondAttemptSendsNoSecondRequest) {
    Install run(offered());
    serve_asset(Reply{.status = 503});
    run.h.during_sleep = [&] {
        const auto id = run.download_id().value();
        // The id is sent in braces here, a form the cancel must also accept.
        cancel_download(run.h.state, "{" + id + "}");
    };
    // A cancelled install returns success, so callers cannot tell from the result alone that a
    // swap took place.
    ASSERT_TRUE(install_update(run.context, "0.8.36", false));
    EXPECT_EQ(asset_requests(), 1u);
    EXPECT_EQ(run.phases(), (std::vector<std::string>{"start", "retry", "cancelled"}));
    run.expect_untouched("pause");
}

TEST_F(UpdateInstallTest, StaleDownloadsOlderThanADayGoWhenTheNextInstallStarts) {
    Install run(offered());
    const std::string folder = run.h.folder_host;
    const auto name = [](const char* id) { return download_name("Korvel-Launcher", id); };
    // The one entry that meets every condition for removal. Each of the others differs in one
    // respect: age, file type, name stem or letter case of the id.
    const std::string two_days = folder + "/" + name("0f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string an_hour = folder + "/" + name("1f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string a_folder = folder + "/" + name("2f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string a_link = folder + "/" + name("3f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string other_stem = folder + "/" + download_name("Other", "4f8fad5b-d9cb-469f-a165-70867728950e");
    const std::string upper_id = folder + "/" + name("5F8FAD5B-D9CB-469F-A165-70867728950E");
    for (const auto& file : {two_days, an_hour, other_stem, upper_id}) testing::write_text(file, "old");
    std::filesystem::create_directory(a_folder);
    ASSERT_EQ(::symlink(two_days.c_str(), a_link.c_str()), 0);
    const auto age = [](const std::string& path, long seconds) {
        const timeval now{static_cast<time_t>(::time(nullptr) - seconds), 0};
        const timeval times[2] = {now, now};
        // lutimes stamps the link itself; utimes would follow it and change the target's time
        // instead.
        ASSERT_EQ(::lutimes(path.c_str(), times), 0);
    };
    for (const auto& path : {two_days, a_folder, a_link, other_stem, upper_id}) age(path, 2 * 86'400);
    age(an_hour, 3600);
    // The install is made to fail, which shows that old downloads are removed at its start and not
    // as part of a success.
    serve_asset(Reply{.status = 404});
    ASSERT_FALSE(install_update(run.context, "0.8.36", false));
    EXPECT_FALSE(std::filesystem::exists(two_days));
    for (const auto& kept : {an_hour, a_folder, other_stem, upper_id})
        EXPECT_TRUE(std::filesystem::exists(kept)) << kept;
    // Checked with is_symlink because exists follows the link, and its target has just been
    // deleted.
    EXPECT_TRUE(std::filesystem::is_symlink(a_link));
}

TEST_F(UpdateInstallTest, OnlyARegularExeCanBeReplaced) {
    struct Case {
        std::string name;
        std::function<std::string(const std::string& folder)> program; // host path of the "running" program
        bool accepted;
    };
    // The extension matches in either letter case, and a link is judged by what it points to: a
    // regular file is accepted, a folder is refused even when the link's name ends in .exe.
    const Case cases[] = {
        {"upper-case extension",
         [](const std::string& f) {
             testing::write_text(f + "/Korvel-Launcher.EXE", test::kOldProgram);
             return f + "/Korvel-Launcher.EXE";
         },
         true},
        {"link to a regular exe",
         [](const std::string& f) {
             testing::write_text(f + "/real.exe", test::kOldProgram);
             (void)::symlink((f + "/real.exe").c_str(), (f + "/Linked.exe").c_str());
             return f + "/Linked.exe";
         },
         true},
        {"no exe extension",
         [](const std::string& f) {
             testing::write_text(f + "/Korvel-Launcher", test::kOldProgram);
             return f + "/Korvel-Launcher";
         },
         false},
        {"a folder named .exe",
         [](const std::string& f) {
             std::filesystem::create_directory(f + "/Folder.exe");
             return f + "/Folder.exe";
         },
         false},
        {"a link to a folder",
         [](const std::string& f) {
             std::filesystem::create_directory(f + "/target");
             (void)::symlink((f + "/target").c_str(), (f + "/Dir.exe").c_str());
             return f + "/Dir.exe";
         },
         false},
    };
    for (const auto& c : cases) {
        SetUp();
        Install run(offered());
        std::filesystem::remove(run.h.exe_host);
        // The context was built before this assignment, so the case relies on the path being
        // looked up when the install runs.
        run.h.exe_host = c.program(run.h.folder_host);
        // Reports success without renaming, since only the acceptance of the program path is
        // tested here.
        run.context.swap = [](const SwapRequest&) -> Result<void> { return {}; };
        auto result = install_update(run.context, "0.8.36", false);
        EXPECT_EQ(result.has_value(), c.accepted) << c.name;
        if (!c.accepted) {
            ASSERT_FALSE(result) << c.name;
            EXPECT_EQ(result.error().message, kNotLocalExe) << c.name;
            EXPECT_EQ(asset_requests(), 0u) << c.name;
        }
        EXPECT_FALSE(run.h.state.installing) << c.name;
    }
}

TEST_F(UpdateInstallTest, WithoutADataRootNoPreviousCopyIsKept) {
    Install run(offered());
    // An empty path joined with "Backups" would become a relative path, and so land in the current
    // directory.
    run.context.data_root = [] { return std::filesystem::path(); };
    const auto cwd = std::filesystem::current_path();
    // Moves into the test's own folder so that such a stray directory would show up where the
    // check below looks.
    std::filesystem::current_path(run.h.dir.path());
    auto installed = install_update(run.context, "0.8.36", false);
    // Restored before the assertion, because a failing ASSERT returns at once and would leave
    // later tests in the wrong directory.
    std::filesystem::current_path(cwd);
    ASSERT_TRUE(installed);
    EXPECT_FALSE(std::filesystem::exists(run.h.dir.path() / "Backups"));
    EXPECT_FALSE(std::filesystem::exists(run.h.data_root_host + "/Backups"));
    ASSERT_EQ(run.swaps.size(), 1u);
    // With nowhere to keep a previous copy, the backup stays where the swap put it.
    EXPECT_TRUE(std::filesystem::exists(*platform::to_host_path(run.swaps[0].backup_path)));
}

TEST_F(UpdateInstallTest, RefusalsComeBeforeAnyDownload) {
    const fixtures::ReleaseSigner& signer = update_server().signer;
    struct Case {
        std::string name;
        std::function<void(Install&)> arrange;
        std::string version;
        // Passed as the last argument of install_update. When true, the release is fetched again
        // and the launch status is consulted before the download.
        bool after;
        std::string text;
    };
    const Case cases[] = {
        {"self-check run", [](Install& run) { run.context.preview = true; }, "0.8.36", false, kPreviewRefused},
        {"nothing offered", [](Install& run) { run.h.state.available_update.set(std::nullopt); }, "0.8.36", false,
         kNothingOffered},
        {"version changed", [](Install&) {}, "0.8.37", false, kVersionChanged},
        {"version not readable", [](Install&) {}, "0.8", false, kVersionChanged},
        {"after: fetch fails", [&](Install&) { server.remove(fixtures::release_tag_route(site, "v0.8.36")); }, "0.8.36",
         true, kReleaseFetchFailed},
        {"after: release changed",
         [&](Install&) {
             // Still a signed v0.8.36, but built from other bytes, so it no longer matches the
             // stored offer although the version is the same.
             server.set(fixtures::release_tag_route(site, "v0.8.36"),
                        Reply{.body = json::stringify(
                                  fixtures::release_record(signer, site, {.tag = "v0.8.36", .asset = "other"})),
                              .content_type = "application/json"});
         },
         "0.8.36", true, kReleaseChanged},
        {"after: game running",
         [](Install& run) {
             run.context.launch_status = [] {
                 return json::parse(R"({"game": "GTA5.exe", "pending": null, "waitId": null})")->as_object();
             };
         },
         "0.8.36", true, kGameRunning},
        {"after: launch pending",
         [](Install& run) {
             // The game name is empty here: a pending launch on its own is enough to refuse.
             run.context.launch_status = [] {
                 return json::parse(R"({"game": "", "pending": "Korvel RP", "waitId": "x"})")->as_object();
             };
         },
         "0.8.36", true, kGameRunning},
    };
    for (const auto& c : cases) {
        SetUp();
        Install run(offered());
        c.arrange(run);
        auto result = install_update(run.context, c.version, c.after);
        ASSERT_FALSE(result) << c.name;
        EXPECT_EQ(result.error().message, c.text) << c.name;
        // Counts the asset only; cases with the after flag may still have read the release page.
        EXPECT_EQ(asset_requests(), 0u) << c.name;
        run.expect_untouched(c.name);
    }
    // After the game, with the game gone and the release the same, it installs.
    SetUp();
    Install run(offered());
    auto installed = install_update(run.context, "0.8.36", true);
    ASSERT_TRUE(installed) << installed.error().full_text();
    EXPECT_EQ(testing::read_text(run.h.exe_host), asset);
}

} // namespace
} // namespace korvel::updates
