/*
 * Drives the calls that turn a failure into a stored report: a page error message, a failed
 * launch, a panic without a position and an unclean exit. Apart from the direct checks of
 * launch_error_kind, the tests look at the result on disk, by counting the queue's files or
 * parsing the single one there. Recording depends on consent, so a test builds its service with
 * make_on, or calls set_consent itself, before it expects a file.
 */
#include "unit/reports/reporting_fixture.hpp"

namespace korvel::reports {
namespace {

using testing::read_text;

class FaultTest : public testing::ReportingTest {
protected:
    // The one report in the queue, or none.
    std::optional<Report> only_report() {
        // Two files give nullopt just as zero do, so a call that stored twice fails a caller that
        // expects a report instead of passing on the first file.
        const auto files = queue();
        if (files.size() != 1) return std::nullopt;
        return parse_stored_report(read_text(files[0]));
    }
};

TEST_F(FaultTest, PageFaultMessagesBecomeScriptReports) {
    // An empty kind means the message must be dropped. The frames stand in stored order, which is
    // the reverse of the message's order.
    struct Case {
        const char* argument;
        std::optional<KindName> kind;
        std::vector<Position> frames;
    };
    const std::vector<Case> cases = {
        {"error|", KindName::ScriptError, {}},
        {"promise|ui/app.js:1:2", KindName::UnhandledRejection, {{"ui/app.js", 1, 2}}},
        {"error|ui/screens/servers.js:12:5,ui/core/dom.js:+3:4",
         KindName::ScriptError,
         {{"ui/core/dom.js", 3, 4}, {"ui/screens/servers.js", 12, 5}}},
        // Only the first six pieces are read; the innermost call ends up last.
        {"error|ui/app.js:1:1,ui/app.js:2:1,ui/app.js:3:1,ui/app.js:4:1,ui/app.js:5:1,ui/app.js:6:1,ui/app.js:7:1",
         KindName::ScriptError,
         {{"ui/app.js", 6, 1},
          {"ui/app.js", 5, 1},
          {"ui/app.js", 4, 1},
          {"ui/app.js", 3, 1},
          {"ui/app.js", 2, 1},
          {"ui/app.js", 1, 1}}},
        {"error|ui/domain/fault.js:1:1,ui/main.js:3:4", KindName::ScriptError, {{"ui/main.js", 3, 4}}},
        {"error|ui/app.js:1,ui/app.js:x:1,ui/app.js:1:4294967296,ui/app.js:4294967295:2:9",
         KindName::ScriptError,
         {{"ui/app.js", 4294967295u, 2}}},
        {"warning|ui/app.js:1:2", std::nullopt, {}},
        {"ui/app.js:1:2", std::nullopt, {}},
        {"Error|", std::nullopt, {}},
    };
    for (const auto& c : cases) {
        // A new service per case keeps the cases apart: its change of consent empties the queue,
        // so only_report sees what this message stored.
        auto& r = make_on();
        r.record_js_error(c.argument);
        const auto report = only_report();
        // Must stop the test on a mismatch, because the lines below dereference both optionals.
        ASSERT_EQ(report.has_value(), c.kind.has_value()) << c.argument;
        if (!report) continue;
        EXPECT_EQ(report->kind.name, *c.kind) << c.argument;
        EXPECT_EQ(report->frames, c.frames) << c.argument;
    }
}

TEST_F(FaultTest, FailedLaunchesAreBlamedOnTheirSide) {
    struct Case {
        const char* message;
        const char* error;
        std::optional<Kind> kind;
    };
    // The message gives the edition after its colon and the error text gives the part. A missing
    // or lower-case edition becomes Unknown, and an unrecognised text becomes Other. A game that
    // is already running or starting gives no kind, so it is no failure to report.
    const std::vector<Case> cases = {
        {"server3:Enhanced", "Не найдена папка RAGE MP", Kind::connection(Edition::Enhanced, ConnectionPart::Client)},
        {"server3:Enhanced", "Файлы выбранной версии GTA V не найдены. Проверьте папку в настройках.",
         Kind::connection(Edition::Enhanced, ConnectionPart::GameFiles)},
        {"server3:Enhanced", "Обновите список серверов", Kind::connection(Edition::Enhanced, ConnectionPart::Server)},
        {"server3:Legacy", "Сервер недоступен", Kind::connection(Edition::Legacy, ConnectionPart::Other)},
        {"server3:Legacy", "ragemp_v.exe не запустился", Kind::connection(Edition::Legacy, ConnectionPart::Client)},
        {"server3", "Нет ответа", Kind::connection(Edition::Unknown, ConnectionPart::Other)},
        {"server3:enhanced", "Нет ответа", Kind::connection(Edition::Unknown, ConnectionPart::Other)},
        {"server3:Enhanced", "GTA V или RAGE MP уже запущены. Проверьте окно клиента и завершите предыдущий запуск.",
         std::nullopt},
        {"server3:Legacy", "Идёт запуск игры", std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(launch_error_kind(c.message, c.error), c.kind) << c.error;
}

TEST_F(FaultTest, AFailedLaunchAnswersTheStoredReportsId) {
    auto& r = make_on();
    const auto id = r.record_dispatch_error("server3:Enhanced", "Не найдена папка RAGE MP");
    ASSERT_TRUE(id);
    const auto report = only_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->id, *id);
    EXPECT_EQ(report->kind, Kind::connection(Edition::Enhanced, ConnectionPart::Client));
    // The caller passes no position, so the one frame names the reporting source itself, under its
    // table label.
    ASSERT_EQ(report->frames.size(), 1u);
    EXPECT_EQ(report->frames[0].file, "src/reporting.cpp");
    // This text is shorter than the one in the table above, so the match does not need the whole
    // sentence. No kind means no report, and so no id to hand back.
    EXPECT_FALSE(r.record_dispatch_error("server3:Enhanced", "GTA V или RAGE MP уже запущены."));
}

TEST_F(FaultTest, NothingIsRecordedWhileReportingIsOff) {
    // make leaves consent ungiven, which is what turns the four calls below into no-ops.
    auto& r = make();
    r.record_js_error("error|ui/app.js:1:2");
    EXPECT_FALSE(r.record_dispatch_error("server3:Enhanced", "Не найдена папка RAGE MP"));
    r.on_panic(nullptr);
    r.record_unclean_exit(std::source_location::current());
    EXPECT_TRUE(queue().empty());
}

TEST_F(FaultTest, AnUncleanExitNamesTheGuardsPositionThroughItsLabel) {
    auto config = this->config();
    // Has to be set before the Reporting is built from this config. Test sources have no label in
    // the core's table, so this locate passes the test file off as src/startup.cpp and keeps the
    // line and column.
    config.locate = [](const std::source_location& where) {
        return std::string_view(where.file_name()).ends_with("faults_test.cpp")
                   ? map_source_path("src/startup.cpp", where.line(), where.column())
                   : std::nullopt;
    };
    reporting = std::make_unique<Reporting>(config);
    ASSERT_TRUE(reporting->set_consent(true));
    // Taken once and used for both the call and the expectation, so the numbers agree wherever
    // this line moves.
    const auto where = std::source_location::current();
    reporting->record_unclean_exit(where);
    const auto report = only_report();
    ASSERT_TRUE(report);
    EXPECT_EQ(report->kind.name, KindName::UncleanExit);
    EXPECT_EQ(report->frames, (std::vector<Position>{{"src/startup.cpp", where.line(), where.column()}}));
}

} // namespace
} // namespace korvel::reports
