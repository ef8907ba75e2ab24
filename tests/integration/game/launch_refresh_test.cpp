/*
 * Runs the launch form with the portal's refresh against a local fixture web server, and checks
 * when a stored server address is reused and when it is fetched again. The web server is shared by
 * the whole process, while the world, the state and the clock are new for each test. Two tests
 * seed an entry of a chosen age; the other two start without one, which forces a refresh. The
 * outcome is read from the home page's hit count, the recorded events and the list of started
 * processes.
 */
#include "game/launch.hpp"

#include "fixtures/server/fixture_server.hpp"
#include "fixtures/server/project_site.hpp"
#include "host/testing/fake_host.hpp"
#include "korvel/build_settings.hpp"
#include "portal/site_data.hpp"
#include "portal/site_reader.hpp"
#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

namespace korvel::game {
namespace {

using namespace std::chrono_literals;

fixtures::FixtureServer& site() {
    // Started, and its mapping exported, before the web client's first request, which reads it once.
    static auto* server = [] {
        auto* s = new fixtures::FixtureServer();
        s->export_environment();
        return s;
    }();
    // The server is held by pointer and not deleted, so it stays up until the process ends.
    return *server;
}

// The launch form with the portal's real refresh against the fixture site.
class LaunchRefreshTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The server outlives a test, so the old replies and counts go before the site is served
        // again: home_hits is expected to count this test's requests alone.
        site().clear();
        fixtures::serve_project_site(site());
        world.write("C:\\RAGEMP\\ragemp_v.exe", "");
        world.enhanced("D:\\Mine");
        world.save("game-directory.txt", "D:\\Mine");
        world.processes.processes = {{1, "systemd"}};
    }

    // server3 as an earlier refresh left it, `age` ago.
    void known(std::chrono::seconds age, bool online = true) {
        // The age comes from a stamp set in the past; the manual clock is not moved.
        state.servers.with([&](auto& servers) {
            servers["server3"] = app::ServerEntry{"s3." + std::string(settings::kSiteHost), "Korvel | Восток",
                                                  clock.now() - age, 22005, online};
        });
    }

    Result<void> launch() {
        LaunchContext context{state, world.services(), false, clock, [] { return Result<std::string>("w-1"); }};
        return launch_form(context, app, refresh, "server3:Enhanced");
    }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        // Events keep the order they were sent in, which the list-first test relies on.
        for (const auto& event : app.events())
            if (event.name == "ostrel" && event.payload) out.push_back(json::stringify(*event.payload));
        return out;
    }
    std::size_t home_hits() const { return site().hits((portal::site_base_url() + "/")); }

    testing::GameWorld world;
    app::State state{app::StartupFlags{.terms_accepted = true}};
    // The portal stamps entries with the process's steady clock; this one starts at its present.
    ManualClock clock{std::chrono::steady_clock::now()};
    host::testing::FakeApplication app;
    ListRefresh refresh = [](app::State& s) { return portal::refresh_portal(s, false); };
};

TEST_F(LaunchRefreshTest, AnAddressOf100SecondsIsUsedWithoutARequest) {
    // This age and the 120 s below bracket the limit: 100 s is still used, 120 s is refreshed.
    known(100s);
    ASSERT_TRUE(launch());
    EXPECT_EQ(home_hits(), 0u);
    ASSERT_EQ(events().size(), 1u);
    EXPECT_TRUE(events()[0].starts_with(R"({"game":"","pending":"Korvel | Восток","waitId":"w-1")"));
}

TEST_F(LaunchRefreshTest, AnAddressOf120SecondsIsRefreshedAndTheListGoesOutFirst) {
    known(120s);
    ASSERT_TRUE(launch());
    EXPECT_EQ(home_hits(), 1u);
    const auto sent = events();
    ASSERT_EQ(sent.size(), 2u);
    EXPECT_TRUE(sent[0].starts_with(R"({"list":[)")) << sent[0];
    EXPECT_TRUE(sent[1].starts_with(R"({"game":"","pending":"Korvel | Восток")")) << sent[1];
}

TEST_F(LaunchRefreshTest, AFailingRefreshKeepsItsCause) {
    site().set((portal::site_base_url() + "/"), fixtures::Reply{.status = 503, .body = "down"});
    auto failed = launch();
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Не удалось обновить адрес сервера. Проверьте соединение и повторите попытку.");
    // The message is a general one for the player, so the failed request must survive in the
    // causes.
    EXPECT_FALSE(failed.error().causes.empty());
    EXPECT_TRUE(world.processes.started.empty());
}

TEST_F(LaunchRefreshTest, AServerOfflineAfterTheRefreshIsRefused) {
    // The fixture site lists server4 offline.
    state.servers.set({});
    LaunchContext context{state, world.services(), false, clock, [] { return Result<std::string>("w-1"); }};
    auto failed = launch_form(context, app, refresh, "server4:Enhanced");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Сервер недоступен. Обновите список.");
    // One hit shows that the refusal follows a refresh and does not come from the empty list.
    EXPECT_EQ(home_hits(), 1u);
    EXPECT_TRUE(world.processes.started.empty());
}

} // namespace
} // namespace korvel::game
