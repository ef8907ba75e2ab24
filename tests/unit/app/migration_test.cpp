/*
 * Runs the legacy command against a fake application and a temporary data folder, and follows its
 * two stages. The command itself writes the transfer page and queues one task; the window moves
 * only when the test drains that queue. Tests therefore check the answer and the files first, then
 * drain and compare the recorded window calls. Failures before queuing come back as the command's
 * error, while failures inside the task lead to the skip address or are dropped.
 */
#include "app/migration.hpp"

#include "app/navigation_filter.hpp"
#include "host/testing/fake_host.hpp"
#include "unit/app/data_root_fixture.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

using host::testing::Call;
using host::testing::FakeApplication;

// Gives each test a fake application with one window labelled "main", on top of the fixture that
// supplies the data folder and file helpers.
class LegacyCommand : public testing::LocalAppData {
public:
    LegacyCommand() {
        host::WindowOptions options;
        options.label = "main";
        options.navigation_filter = allows_navigation;
        (void)app_.create_window(std::move(options));
        // Starts every test with an empty call log, so whatever creating the window recorded
        // cannot show up in the expected lists.
        app_.clear_calls();
    }
    // Wrapped in a Result because the command accepts the outcome of the folder lookup, including
    // a failed one.
    [[nodiscard]] Result<std::string> root() const { return (host_ / "Korvel Launcher").string(); }
    [[nodiscard]] std::vector<Call> main_window_calls() const { return app_.calls_to("main"); }
    [[nodiscard]] std::string folder() const { return (host_ / "Korvel Launcher" / "Migration").string(); }

    FakeApplication app_;
};

// The refusal is a successful answer of false, not an error. An empty drain shows that no task was
// queued, and the missing folder shows that the check comes before any file work.
TEST_F(LegacyCommand, FromAnotherWindowAnswersFalseAndDoesNothing) {
    auto answer = run_legacy_command(app_, "settings", root());
    ASSERT_TRUE(answer);
    EXPECT_FALSE(*answer);
    EXPECT_EQ(app_.drain(), 0u);
    EXPECT_TRUE(app_.calls().empty());
    EXPECT_FALSE(exists("Korvel Launcher"));
}

TEST_F(LegacyCommand, WritesTheTransferPageAndOpensItAfterAnswering) {
    auto answer = run_legacy_command(app_, "main", root());
    ASSERT_TRUE(answer) << answer.error().full_text();
    EXPECT_TRUE(*answer);
    EXPECT_EQ(read("Korvel Launcher/Migration/transfer.html"), transfer_page_text());
    // The page must be the only file, so no temporary file may be left beside it.
    EXPECT_EQ(names("Korvel Launcher/Migration"), std::set<std::string>{"transfer.html"});
    // Nothing moves before the command has answered: the navigation waits for the main thread's loop.
    EXPECT_TRUE(main_window_calls().empty());

    // Mapping and navigation run in one queued task, in that order: names under .invalid never
    // resolve in public DNS, so the address works only once the host is mapped to the folder.
    EXPECT_EQ(app_.drain(), 1u);
    EXPECT_EQ(main_window_calls(), (std::vector<Call>{
                                       {"main", "map_host_to_folder", "ostrel.invalid " + folder()},
                                       {"main", "navigate", "https://ostrel.invalid/transfer.html"},
                                   }));
    EXPECT_EQ(app_.fake_window("main")->url(), "https://ostrel.invalid/transfer.html");
}

TEST_F(LegacyCommand, RewritesAnOlderTransferPage) {
    write("Korvel Launcher/Migration/transfer.html", "<p>stale</p>");
    ASSERT_TRUE(run_legacy_command(app_, "main", root()));
    EXPECT_EQ(read("Korvel Launcher/Migration/transfer.html"), transfer_page_text());
}

TEST_F(LegacyCommand, WithoutHostMappingTheWindowGoesToTheSkipAddress) {
    struct Case {
        const char* failing_op;
        std::vector<Call> expected;
    };
    // If the mapping fails, the transfer page is not tried at all; if its navigation fails, a
    // second navigation follows. Both paths end at the skip address, and the command has already
    // answered true.
    const std::vector<Case> cases{
        {"map_host_to_folder",
         {{"main", "map_host_to_folder", "ostrel.invalid " + folder()},
          {"main", "navigate", "korvel://localhost/index.html#skip"}}},
        {"navigate",
         {{"main", "map_host_to_folder", "ostrel.invalid " + folder()},
          {"main", "navigate", "https://ostrel.invalid/transfer.html"},
          {"main", "navigate", "korvel://localhost/index.html#skip"}}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.failing_op);
        // The application is shared by the cases, so the calls of the previous one must go first.
        app_.clear_calls();
        // The final 1 limits the failure to one call. In the "navigate" case the second
        // navigation, to the skip address, therefore succeeds.
        app_.fail("main", c.failing_op, "not available here", 1);
        auto answer = run_legacy_command(app_, "main", root());
        ASSERT_TRUE(answer);
        EXPECT_TRUE(*answer);
        app_.drain();
        EXPECT_EQ(main_window_calls(), c.expected);
        EXPECT_EQ(app_.fake_window("main")->url(), "korvel://localhost/index.html#skip");
    }
}

TEST_F(LegacyCommand, FailedSkipNavigationIsIgnored) {
    // No count is given for these failures, so the fallback navigation fails too. The two calls
    // are the mapping and that single fallback; it is not retried.
    app_.fail("main", "map_host_to_folder", "not available here");
    app_.fail("main", "navigate", "gone");
    ASSERT_TRUE(run_legacy_command(app_, "main", root()));
    app_.drain(); // nothing to report and nothing thrown
    EXPECT_EQ(main_window_calls().size(), 2u);
}

// This application never had a main window. The task is still queued and run, which shows that the
// window is looked up when the task runs and not when the command is called.
TEST_F(LegacyCommand, WindowGoneByTheTimeOfTheNavigationMeansNothingHappens) {
    FakeApplication empty;
    ASSERT_TRUE(run_legacy_command(empty, "main", root()));
    EXPECT_EQ(empty.drain(), 1u);
    EXPECT_TRUE(empty.calls_to("main").empty());
}

TEST_F(LegacyCommand, FileErrorsFailTheCommandAndNavigateNothing) {
    // A file under the folder's name makes creating the folder fail.
    write("Korvel Launcher/Migration", "a file where the folder belongs");
    auto answer = run_legacy_command(app_, "main", root());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Не удалось создать папку переноса настроек");
    EXPECT_EQ(app_.drain(), 0u);

    fs::remove(host("Korvel Launcher/Migration"));
    // A non-empty folder in the page's place cannot be overwritten by a file, so this time the
    // folder step succeeds and the write fails.
    make_folder("Korvel Launcher/Migration/transfer.html/occupied");
    answer = run_legacy_command(app_, "main", root());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Не удалось записать страницу переноса настроек");
    // The failed write must not leave a partial or temporary file behind.
    EXPECT_EQ(names("Korvel Launcher/Migration"), std::set<std::string>{"transfer.html"});
    EXPECT_EQ(app_.drain(), 0u);

    // A failed folder lookup passes through with its own message instead of being replaced by one
    // about the migration.
    answer = run_legacy_command(app_, "main", Result<std::string>(fail("Не удалось найти папку данных лаунчера")));
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Не удалось найти папку данных лаунчера");
}

// When the task cannot be queued, nothing would ever open the page, so the command fails rather
// than answering true. Its message describes the failed opening, not the queue's reason.
TEST_F(LegacyCommand, QueueRefusedAfterTheApplicationEndedFailsTheCommand) {
    app_.fail("app", "run_on_main", "Приложение завершает работу");
    auto answer = run_legacy_command(app_, "main", root());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().message, "Не удалось открыть страницу переноса настроек");
}

TEST(TransferPage, HasTheFixedStructureAndReturnsToTheStartPage) {
    const std::string page = transfer_page_text();
    // The policy lets the page run its inline script and load nothing else.
    EXPECT_TRUE(page.starts_with("<!doctype html>\n<meta charset=\"utf-8\">\n"
                                 "<meta http-equiv=\"Content-Security-Policy\" content=\"default-src 'none'; "
                                 "script-src 'unsafe-inline'\">\n<script>\n"));
    EXPECT_TRUE(page.ends_with("</script>\n"));
    EXPECT_NE(page.find("\"motion minimize check intro covers tint accent season scheme glass scale alerts rotate "
                        "tray ping launchMode edition favorites server lastServer playHistory readItems failures\""),
              std::string::npos);
    // The settings travel in the URL fragment, so the JSON has to be percent-encoded: {} becomes
    // %7B%7D, the form checked against the filter below.
    EXPECT_NE(page.find("location.replace(\"korvel://localhost/index.html#settings=\" + "
                        "encodeURIComponent(JSON.stringify(data)));"),
              std::string::npos);
    EXPECT_EQ(transfer_page_url(), "https://ostrel.invalid/transfer.html");
    EXPECT_EQ(skip_url(), "korvel://localhost/index.html#skip");
    // The three destinations of the migration are the ones the main window lets through.
    EXPECT_TRUE(allows_navigation(transfer_page_url()));
    EXPECT_TRUE(allows_navigation(skip_url()));
    EXPECT_TRUE(allows_navigation("korvel://localhost/index.html#settings=%7B%7D"));
}

} // namespace
} // namespace korvel::app
