// Delivery to Sentry over real TLS: the fixture server's ingestion route reads every envelope strictly.
#include "fixtures/server/sentry_ingest.hpp"
#include "reports/reporting.hpp"
#include "reports/sentry.hpp"
#include "reports/sentry_transport.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <limits>
#include <set>

namespace korvel::reports {
namespace {

using fixtures::SentryAnswer;
using namespace std::chrono_literals;

// A fixed clock in Unix seconds, falling on midnight UTC, so that the timestamp, the auth header
// and the retry time can be compared exactly.
constexpr std::uint64_t kNow = 1'796'083'200;

// The server is started once per suite and shared, while every test gets its own ingest on it.
// Tests set the ingest's answer, send reports, then compare the returned code with what the ingest
// recorded.
class DeliveryTest : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        server = new fixtures::FixtureServer();
        server->export_environment();
    }
    static void TearDownTestSuite() {
        delete server;
        server = nullptr;
    }
    void SetUp() override {
        server->clear();
        // A test may point the connect-to variable elsewhere, so the environment is set again each
        // time. The ingest is created after clear(), so that clearing cannot remove what it sets
        // up on the server.
        server->export_environment();
        ingest = std::make_unique<fixtures::SentryIngest>(*server);
    }

    // The id has dashes here but is sent without them. A report without frames has no stacktrace
    // in its event, and one without a build has no windows_build tag.
    static Report report(Kind kind, std::vector<Position> frames = {}, std::optional<std::uint32_t> build = 26100) {
        return {"0f8fad5b-d9cb-469f-a165-70867728950e", kNow, kind, {0, 8, 35}, build, std::move(frames)};
    }

    // Follows a report through both steps, building the event and posting it. The result is
    // kDelivered, kRefused or a code that asks for a retry, which can be a number of seconds to
    // wait.
    int send(const Report& r, const std::string& dsn = fixtures::fixture_sentry_dsn()) {
        const auto event = build_sentry_event(r);
        EXPECT_TRUE(event);
        return send_event(dsn, *event, kNow);
    }

    static inline fixtures::FixtureServer* server = nullptr;
    std::unique_ptr<fixtures::SentryIngest> ingest;
};

TEST_F(DeliveryTest, MapsTheServicesAnswersToDeliveryCodes) {
    struct Case {
        int status;
        std::optional<std::string> retry_after;
        int code;
    };
    // 2xx is delivered; 400, 413 and 422 are refused for good. Only 429 heeds the retry value: "1"
    // is raised to 2 while "+30" stays 30, text, an empty value or none gives 300, and a number
    // too large for int is capped. The other statuses give 120, even 503 with "10".
    const std::vector<Case> cases = {
        {200, {}, kDelivered},
        {202, {}, kDelivered},
        {400, {}, kRefused},
        {413, {}, kRefused},
        {422, {}, kRefused},
        {429, "1", 2},
        {429, "+30", 30},
        {429, "abc", 300},
        {429, "", 300},
        {429, {}, 300},
        {429, "99999999999999999999999", std::numeric_limits<int>::max()},
        {500, {}, 120},
        {404, {}, 120},
        {503, "10", 120},
    };
    for (const auto& c : cases) {
        ingest->answer({c.status, c.retry_after});
        EXPECT_EQ(send(report({KindName::News})), c.code) << c.status << " " << c.retry_after.value_or("-");
    }
    // The error statuses are scripted answers, not complaints about the envelope: the ingest found
    // nothing wrong with any of them and recorded all 14 events, whatever it replied.
    EXPECT_EQ(ingest->refusals(), std::vector<std::string>{});
    EXPECT_EQ(ingest->events().size(), cases.size());
}

TEST_F(DeliveryTest, SendsExactlyTheEventsAttributes) {
    // Twelve frames, numbered by line, are more than an event carries, so the line numbers show
    // which ones were kept.
    std::vector<Position> frames;
    for (std::uint32_t i = 1; i <= 12; ++i) frames.push_back({"ui/app.js", i, 2});
    ASSERT_EQ(send(report(Kind::connection(Edition::Enhanced, ConnectionPart::Server), frames)), kDelivered);
    const auto events = ingest->events();
    ASSERT_EQ(events.size(), 1u);
    const auto& event = events[0].event;
    std::set<std::string> keys;
    for (const auto& member : event) keys.insert(std::string(member.key()));
    // The whole set is compared, not just the presence of some keys, so any attribute added to the
    // event fails here until it is listed on purpose.
    EXPECT_EQ(keys, (std::set<std::string>{"event_id", "timestamp", "release", "platform", "environment", "level",
                                           "exception", "tags"}));
    EXPECT_EQ(event.at("event_id").as_string(), "0f8fad5bd9cb469fa16570867728950e");
    EXPECT_EQ(event.at("timestamp").as_string(), "2026-12-01T00:00:00Z");
    EXPECT_EQ(event.at("release").as_string(), "korvel-launcher@0.8.35");
    EXPECT_EQ(event.at("platform").as_string(), "native");
    EXPECT_EQ(event.at("environment").as_string(), "production");
    EXPECT_EQ(event.at("level").as_string(), "error");
    // Comparing the serialized text also fixes the order of the tags and the build number being a
    // string.
    EXPECT_EQ(boost::json::serialize(event.at("tags")),
              R"({"component":"core","stage":"launch","edition":"Enhanced","cause":"Server","windows_build":"26100"})");
    const auto& values = event.at("exception").at("values").as_array();
    ASSERT_EQ(values.size(), 1u);
    EXPECT_EQ(values[0].at("type").as_string(), "Connection.Server");
    EXPECT_EQ(values[0].at("value").as_string(), "Connection.Server");
    const auto& sent = values[0].at("stacktrace").at("frames").as_array();
    ASSERT_EQ(sent.size(), 8u);
    EXPECT_EQ(boost::json::serialize(sent[7]), R"({"filename":"ui/app.js","lineno":8,"colno":2,"in_app":true})");
    EXPECT_EQ(events[0].content_type, "application/x-sentry-envelope");
    EXPECT_EQ(events[0].auth, "Sentry sentry_version=7, sentry_key=" + std::string(fixtures::kSentryKey) +
                                  ", sentry_timestamp=" + std::to_string(kNow));
}

TEST_F(DeliveryTest, EachKindCarriesItsLevelStageAndPlatform) {
    struct Case {
        Kind kind;
        std::optional<std::uint32_t> build;
        const char* level;
        const char* platform;
        const char* environment;
        const char* tags;
        const char* value;
    };
    // Only the first case has a build, and only its tags contain windows_build. The two script
    // kinds switch to the javascript platform and the webview component, and SentryTest alone uses
    // the verification environment and a value other than its kind's name.
    const std::vector<Case> cases = {
        {{KindName::UncleanExit},
         26100,
         "warning",
         "native",
         "production",
         R"({"component":"core","stage":"previous_session","windows_build":"26100"})",
         "UncleanExit"},
        {{KindName::ScriptError},
         std::nullopt,
         "error",
         "javascript",
         "production",
         R"({"component":"webview","stage":"interface"})",
         "ScriptError"},
        {{KindName::UnhandledRejection},
         std::nullopt,
         "error",
         "javascript",
         "production",
         R"({"component":"webview","stage":"interface"})",
         "UnhandledRejection"},
        {{KindName::SentryTest},
         std::nullopt,
         "error",
         "native",
         "verification",
         R"({"component":"core","stage":"runtime"})",
         "Sentry test error - Korvel Launcher"},
        {{KindName::ReleaseCheck},
         std::nullopt,
         "error",
         "native",
         "production",
         R"({"component":"core","stage":"update"})",
         "ReleaseCheck"},
        {{KindName::DevBlog},
         std::nullopt,
         "error",
         "native",
         "production",
         R"({"component":"core","stage":"feeds"})",
         "DevBlog"},
    };
    for (const auto& c : cases) ASSERT_EQ(send(report(c.kind, {}, c.build)), kDelivered);
    const auto events = ingest->events();
    ASSERT_EQ(events.size(), cases.size());
    // Events are matched to cases by index, which works because the sends run one after another
    // and the ingest keeps the order of arrival.
    for (std::size_t i = 0; i < cases.size(); ++i) {
        const auto& event = events[i].event;
        const auto& c = cases[i];
        EXPECT_EQ(event.at("level").as_string(), c.level) << c.value;
        EXPECT_EQ(event.at("platform").as_string(), c.platform) << c.value;
        EXPECT_EQ(event.at("environment").as_string(), c.environment) << c.value;
        EXPECT_EQ(boost::json::serialize(event.at("tags")), c.tags) << c.value;
        const auto& exception = event.at("exception").at("values").at(0).as_object();
        EXPECT_EQ(exception.at("value").as_string(), c.value);
        // Without frames the key must be absent altogether, not present with an empty list.
        EXPECT_FALSE(exception.contains("stacktrace")) << c.value;
    }
}

TEST_F(DeliveryTest, ARedirectIsAnAnswerAndNotFollowed) {
    // Replaces the ingest's answer at its own URL with a plain redirect. The target is on the same
    // https host, so nothing but the client's choice keeps it from being requested.
    server->set(
        fixtures::fixture_sentry_url(),
        fixtures::Reply{.status = 302, .location = "https://" + std::string(fixtures::kSentryHost) + "/elsewhere"});
    EXPECT_EQ(send(report({KindName::News})), kRetryUnknown);
    EXPECT_EQ(server->hits("https://" + std::string(fixtures::kSentryHost) + "/elsewhere"), 0u);
}

// The request is cut off after 8 s: the client is given exactly that limit (the client's own tests show it keeps
// the limits it is given), and a send the service holds is answered as a retry, not before the 8 s are up.
TEST_F(DeliveryTest, ASendHeldPastEightSecondsIsCutOff) {
    const auto event = build_sentry_event(report({KindName::News}));
    ASSERT_TRUE(event);
    const auto request = sentry_request(fixtures::fixture_sentry_dsn(), *event, kNow);
    ASSERT_TRUE(request);
    EXPECT_EQ(request->timeout, 8s);

    // The reply would be a 200 if it ever came, so the retry code can only be the result of the
    // cut-off.
    ingest->answer({200, {}, /*hold=*/true});
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(send(report({KindName::News})), kRetryUnknown);
    const auto waited = std::chrono::steady_clock::now() - started;
    EXPECT_GE(waited, 8s);
    EXPECT_LT(waited, 60s); // only a safety net against a send that is never cut off
    // Lets the held reply go before the next test uses the shared server.
    ingest->release();
}

TEST_F(DeliveryTest, AClosedPortOrAnInvalidDsnSendsNothing) {
    const int probe = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // Port 0 makes the kernel pick a free port, and getsockname reads back which one. Once the
    // socket is closed nothing listens there, so a connection to that port is refused.
    ASSERT_EQ(::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    socklen_t length = sizeof address;
    ASSERT_EQ(::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length), 0);
    ::close(probe);
    const std::string closed =
        std::string(fixtures::kSentryHost) + ":443:127.0.0.1:" + std::to_string(ntohs(address.sin_port));
    setenv("KORVEL_TEST_CONNECT_TO", closed.c_str(), 1);
    EXPECT_EQ(send(report({KindName::News})), kRetryUnknown);
    // The working mapping is restored first, so that the DSN cases below cannot pass merely
    // because the server is out of reach.
    server->export_environment();

    const std::string key(fixtures::kSentryKey);
    const std::string host(fixtures::kSentryHost);
    // Each DSN has one fault: it is empty, uses http, has a key one character short, a project
    // that is not a number, no host, no project, or an extra path segment.
    for (const std::string& dsn :
         {std::string(), "http://" + key + "@" + host + "/4242", "https://" + key.substr(1) + "@" + host + "/4242",
          "https://" + key + "@" + host + "/abc", "https://" + key + "@/4242", "https://" + key + "@" + host,
          "https://" + key + "@" + host + "/42/extra"})
        EXPECT_EQ(send(report({KindName::News}), dsn), kRetryUnknown) << dsn;
    EXPECT_EQ(server->total_hits(), 0u);
}

// The whole pass over real TLS: answers taken in order, files deleted or kept.
TEST_F(DeliveryTest, APassDeletesWhatWasDeliveredOrRefusedAndStopsAtARetry) {
    korvel::testing::TempDir temp;
    const auto folder = temp.path() / "Diagnostics";
    std::filesystem::create_directories(folder);
    ReportingConfig config;
    config.diagnostics_folder = [folder] { return folder; };
    config.version = "0.8.35";
    config.unix_now = []() -> std::optional<std::uint64_t> { return kNow; };
    config.consent_text = "согласие";
    config.send = [](const json::object& event) { return send_event(fixtures::fixture_sentry_dsn(), event, kNow); };
    Reporting reporting(config);
    ASSERT_TRUE(reporting.set_consent(true));
    std::vector<std::filesystem::path> files;
    for (int i = 0; i < 4; ++i) {
        Report r = report({KindName::News}, {{"ui/app.js", static_cast<std::uint32_t>(i + 1), 1}});
        // The first character becomes 1 to 4, which gives each report its own id and therefore its
        // own file name.
        r.id[0] = static_cast<char>('1' + i);
        const auto file = folder / (r.id + ".json");
        std::ofstream(file) << to_stored_json(r);
        // Files written in a quick loop could share a time, so their ages are set to 10, 9, 8 and
        // 7 seconds. The pass takes the oldest first, which ties each file to a known answer.
        std::filesystem::last_write_time(file,
                                         std::filesystem::file_time_type::clock::now() - std::chrono::seconds(10 - i));
        files.push_back(file);
    }
    // The list is used up in order: files[0] gets 200, files[1] gets 413 and files[2] gets 500.
    ingest->answer({200}, {{200}, {413}, {500}});
    reporting.send_pending_reports();
    // Three sends for four files: the 500 ends the pass. Delivered and refused reports are
    // deleted, the one to retry stays, and files[3] stays without having been tried.
    EXPECT_EQ(ingest->events().size(), 3u);
    EXPECT_FALSE(std::filesystem::exists(files[0]));
    EXPECT_FALSE(std::filesystem::exists(files[1]));
    EXPECT_TRUE(std::filesystem::exists(files[2]));
    EXPECT_TRUE(std::filesystem::exists(files[3]));
    // The 500 maps to a wait of 120 seconds, counted from the configured clock, not the system's.
    EXPECT_EQ(reporting.retry_time(), kNow + 120);
}

} // namespace
} // namespace korvel::reports
