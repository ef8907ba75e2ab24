// The `population` command over real TLS against the fixture server's population routes.
#include "portal/population.hpp"

#include "integration/portal/test_sites.hpp"
#include "korvel/build_settings.hpp"
#include "unit/app/frame_fixture.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace korvel::portal {
namespace {

using fixtures::Reply;

// The name mixes Latin and Cyrillic letters so that the answer cases can change the case of one
// alphabet at a time. SetUp lists server2 under this same name, which makes a body built with the
// defaults match the listed entry.
const std::string kName = "Korvel | Юг";

// Splices its arguments into the JSON as they are, with no escaping. Readings must be
// comma-separated objects without the surrounding brackets, and a broken reading reaches the
// parser unchanged, which the strict cases rely on.
std::string body_with(const std::string& readings, const std::string& name = kName, int id = 2) {
    return R"({"server":{"serverId":)" + std::to_string(id) + R"(,"name":")" + name + R"("},"chartData":[)" + readings +
           "]}";
}

// Two readings one hour apart. They come back as 1797760800000 and 1797764400000 milliseconds, a
// difference of 3,600,000.
const std::string kTwo = R"({"timestamp":"2026-12-20T10:00:00Z","players":5},)"
                         R"({"timestamp":"2026-12-20T11:00:00Z","players":6})";

class PopulationTest : public app::testing::FrameTest {
protected:
    void SetUp() override {
        // The fixture server is shared through test::sites(), so replies and recorded requests
        // from an earlier test are cleared before the project routes are installed. In the
        // opposite order the clearing would undo the setup.
        site().clear();
        fixtures::serve_project_site(site());
        // Acceptance is on from the start because the command refuses even a valid request without
        // it, as the argument test shows by switching it off.
        make_frame({}, app::StartupFlags{.terms_accepted = true});
        // server7 is listed so that "server+7" and "server07" can show that the identifier is
        // looked up by its text. If it were rebuilt from the parsed number 7, both would find this
        // entry.
        state->servers.set({{"server2", app::ServerEntry{.name = kName, .online = true}},
                            {"server7", app::ServerEntry{.name = "Korvel | Семь", .online = true}}});
    }
    static fixtures::FixtureServer& site() { return test::sites().site; }
    static std::string url(int id = 2) { return fixtures::population_url(id); }

    // The defaults form a request that succeeds, so a test overrides only the argument it is
    // about. The 1500 ms limit is well below the 5 second delay of the stalled reply, which
    // therefore ends as an error instead of being waited out.
    Result<json::value> ask(std::string_view server = "server2", std::string_view range = "24h",
                            std::string_view window = "main") {
        return population_command(*frame, window, server, range, std::chrono::milliseconds(1500));
    }
    // Folds success and failure into one string, so a table needs a single expected column. The
    // "error: " prefix keeps a message from being mistaken for JSON.
    static std::string outcome(const Result<json::value>& result) {
        return result ? json::stringify(*result) : "error: " + result.error().message;
    }
};

// Most cases spoil one argument of an otherwise valid call, and the message tells which check
// refused it. The hit count at the end covers all of them, so a check moved behind the request
// would fail here even with the right message.
TEST_F(PopulationTest, ArgumentsAreCheckedBeforeAnyRequest) {
    struct Case {
        const char* what;
        std::string window;
        std::string server;
        std::string range;
        std::string error;
    };
    // Two messages separate syntax from lookup. 4294967296 is 2^32, one more than a 32-bit
    // unsigned number holds, so it is a malformed number, while "server+7" and "server07" parse as
    // numbers and fail only because no entry has that exact key.
    const std::vector<Case> cases = {
        {"another window", "settings", "server2", "24h", "Недоступно до принятия соглашения"},
        {"no prefix", "main", "2", "24h", "Некорректный номер сервера"},
        {"nothing after the prefix", "main", "server", "24h", "Некорректный номер сервера"},
        {"a minus", "main", "server-3", "24h", "Некорректный номер сервера"},
        {"a letter", "main", "server12a", "24h", "Некорректный номер сервера"},
        {"a lone plus", "main", "server+", "24h", "Некорректный номер сервера"},
        {"overflow", "main", "server4294967296", "24h", "Некорректный номер сервера"},
        {"plus sign, looked up unchanged", "main", "server+7", "24h", "Неизвестный сервер"},
        {"leading zero, looked up unchanged", "main", "server07", "24h", "Неизвестный сервер"},
        {"not listed", "main", "server9", "24h", "Неизвестный сервер"},
        {"unknown range", "main", "server2", "1h", "История онлайна недоступна"},
    };
    for (const auto& c : cases) {
        const auto result = ask(c.server, c.range, c.window);
        ASSERT_FALSE(result) << c.what;
        EXPECT_EQ(result.error().message, c.error) << c.what;
    }
    state->terms_accepted.store(false);
    EXPECT_EQ(ask().error().message, "Недоступно до принятия соглашения");
    state->terms_accepted.store(true);
    // Acceptance is restored first, which leaves the empty list as the only reason to refuse the
    // default request.
    state->servers.set({});
    EXPECT_EQ(ask().error().message, "Неизвестный сервер");
    EXPECT_EQ(site().total_hits(), 0u);
}

// Asks for the three ranges in a fixed order, because the request log is later read by position.
TEST_F(PopulationTest, TheFixtureSeriesComeBackAscendingForEachRange) {
    // Count times step spans each range: 96 quarter hours make 24 hours, 168 hours make 7 days,
    // and 30 days make the last. Steps are in milliseconds, the unit of the returned "time".
    const struct {
        const char* range;
        std::size_t count;
        std::int64_t step;
    } ranges[] = {{"24h", 96, 15 * 60 * 1000}, {"7d", 168, 3600 * 1000}, {"30d", 30, 86400 * 1000}};
    for (const auto& r : ranges) {
        const auto result = ask("server2", r.range);
        ASSERT_TRUE(result) << r.range << ": " << result.error().full_text();
        const auto& samples = result->as_array();
        ASSERT_EQ(samples.size(), r.count) << r.range;
        // Comparing each sample with the one before it for an exact step proves ascending order
        // and also rules out gaps and repeated times.
        for (std::size_t i = 1; i < samples.size(); ++i)
            EXPECT_EQ(samples[i].at("time").to_number<std::int64_t>() -
                          samples[i - 1].at("time").to_number<std::int64_t>(),
                      r.step)
                << r.range;
        for (const auto& sample : samples) EXPECT_LE(sample.at("players").to_number<std::int64_t>(), 1000);
    }
    // Exactly three requests means one per question. Index 0 is therefore the 24h request and
    // index 1 the 7d one, whose query has to carry the range.
    const auto requests = site().requests();
    ASSERT_EQ(requests.size(), 3u);
    EXPECT_EQ(requests[0].host, std::string(settings::kPopulationHost));
    EXPECT_EQ(requests[0].path, "/api/servers/korvel/2");
    EXPECT_EQ(requests[1].query, "range=7d");
    // The offline server is not tracked: the service answers 404.
    state->servers.set({{"server4", app::ServerEntry{.name = "Korvel | Запад"}}});
    // server4 is in the list, so the lookup passes and the refusal comes from the service's
    // answer. An unlisted server would give "Неизвестный сервер" instead.
    EXPECT_EQ(ask("server4").error().message, "История онлайна недоступна");
}

// Each case replaces the reply at the same address and asks again with the default arguments, so
// differences in outcome come from the reply alone. Unsuitable replies all end in one message,
// whatever was wrong with them.
TEST_F(PopulationTest, AnswersAreCheckedStrictly) {
    // All 4,096 readings share one timestamp and differ only in players, from 0 to 4095. The count
    // limit is reached while the result stays a single sample.
    std::string readings_4096;
    for (int i = 0; i < 4096; ++i)
        readings_4096 +=
            std::string(i ? "," : "") + R"({"timestamp":"2026-12-20T10:00:00Z","players":)" + std::to_string(i) + "}";
    const std::string one = R"({"timestamp":"2026-12-20T10:00:00Z","players":5})";
    const std::string exact = body_with(one);
    // JSON allows whitespace after the document, so trailing spaces bring the body to the exact
    // limit without changing its meaning. One more space then tests the size check and nothing
    // else.
    const std::string padded_limit = exact + std::string(kPopulationBodyLimit - exact.size(), ' ');
    const std::string ok1 = R"([{"time":1797760800000,"players":5}])";
    const std::string unavailable = "error: История онлайна недоступна";
    struct Case {
        const char* what;
        Reply reply;
        std::string expected;
    };
    // Some pairs mark a boundary. The 4,097th reading has an unusable timestamp yet still fails
    // the answer, so readings are counted before unusable ones are dropped. A repeated serverId is
    // refused, but a repeated unknown key is ignored. 13:00+03:00 is 10:00Z, so the two readings
    // collide and the first, with 5 players, stays.
    const std::vector<Case> cases = {
        {"latin letters in another case", Reply{.body = body_with(one, "KORVEL | Юг")}, ok1},
        {"a cyrillic letter in another case", Reply{.body = body_with(one, "Korvel | юг")}, unavailable},
        {"another server id", Reply{.body = body_with(one, kName, 3)}, unavailable},
        {"exactly 524 288 bytes", Reply{.body = padded_limit}, ok1},
        {"524 289 bytes", Reply{.body = padded_limit + " "}, unavailable},
        {"4 096 readings", Reply{.body = body_with(readings_4096)}, "4096 kept as one time"},
        {"4 097 readings", Reply{.body = body_with(readings_4096 + R"(,{"timestamp":"x"})")}, unavailable},
        {"players null, missing and 1000001 are left out",
         Reply{.body = body_with(R"({"timestamp":"2026-12-20T08:00:00Z","players":null},)"
                                 R"({"timestamp":"2026-12-20T09:00:00Z"},)"
                                 R"({"timestamp":"2026-12-20T09:30:00Z","players":1000001},)" +
                                 one)},
         ok1},
        {"players -1", Reply{.body = body_with(R"({"timestamp":"2026-12-20T10:00:00Z","players":-1})")}, unavailable},
        {"players 12.5", Reply{.body = body_with(R"({"timestamp":"2026-12-20T10:00:00Z","players":12.5})")},
         unavailable},
        {"players 1e2", Reply{.body = body_with(R"({"timestamp":"2026-12-20T10:00:00Z","players":1e2})")}, unavailable},
        {"a repeated listed key",
         Reply{.body = R"({"server":{"serverId":2,"name":"Korvel | Юг","serverId":2},"chartData":[)" + one + "]}"},
         unavailable},
        {"a repeated unknown key",
         Reply{.body = R"({"server":{"serverId":2,"name":"Korvel | Юг","x":1,"x":2},"chartData":[)" + one + "]}"}, ok1},
        {"trailing text", Reply{.body = body_with(one) + "]"}, unavailable},
        {"+03:00 and Z at the same instant, equal times keep the first",
         Reply{.body = body_with(R"({"timestamp":"2026-12-20T13:00:00+03:00","players":5},)"
                                 R"({"timestamp":"2026-12-20T10:00:00Z","players":9})")},
         ok1},
        {"nothing usable left", Reply{.body = body_with(R"({"timestamp":"soon","players":1})")}, unavailable},
        {"404", Reply{.status = 404, .body = "{}"}, unavailable},
        {"500", Reply{.status = 500, .body = body_with(one)}, unavailable},
        {"a stall", Reply{.body = body_with(one), .delay = std::chrono::seconds(5)}, unavailable},
    };
    for (const auto& c : cases) {
        site().set(url(), c.reply);
        const auto result = ask();
        // The expected text of this case is a description, so the result is compared here instead.
        // Equal times keep the first reading, which is the one with 0 players.
        if (std::string(c.what) == "4 096 readings") {
            ASSERT_TRUE(result) << c.what;
            EXPECT_EQ(json::stringify(*result), R"([{"time":1797760800000,"players":0}])") << c.what;
            continue;
        }
        EXPECT_EQ(outcome(result), c.expected) << c.what;
    }
    site().release_all();
}

// The redirect target serves data that is valid for this server, so the failure can't be blamed on
// the body.
TEST_F(PopulationTest, ARedirectElsewhereFailsEvenWithValidDataThere) {
    const std::string elsewhere = "https://" + std::string(settings::kSiteHost) + "/population/2";
    site().set(elsewhere, Reply{.body = body_with(kTwo), .content_type = "application/json"});
    site().set(url(), Reply{.location = elsewhere});
    EXPECT_EQ(outcome(ask()), "error: История онлайна недоступна");
    // The one hit shows that the redirect was followed and the answer refused afterwards, rather
    // than the client stopping at the redirect itself.
    EXPECT_EQ(site().hits(elsewhere), 1u);
    // Control step: the same body served from the proper address is accepted, which leaves the
    // changed address as the cause of the failure above.
    site().set(url(), Reply{.body = body_with(kTwo)});
    EXPECT_EQ(outcome(ask()), R"([{"time":1797760800000,"players":5},{"time":1797764400000,"players":6}])");
}

} // namespace
} // namespace korvel::portal
