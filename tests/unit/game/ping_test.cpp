/*
 * Checks which servers may be pinged and that no lock is held meanwhile. ping_server() looks an id
 * up in the shared server map, and only an online entry on an accepted host reaches the ping
 * service; otherwise the result is empty and nothing is asked.
 */
#include "game/ping.hpp"

#include "korvel/build_settings.hpp"
#include "platform/testing/fakes.hpp"

#include <gtest/gtest.h>

namespace korvel::game {
namespace {

const std::string kDomain(settings::kSiteHost);

// The entry is always stored as "server1", so the id column decides whether it is found. Accepted
// hosts need a label before the site domain and match by exact case.
TEST(PingServer, PingsOnlyOnlineServersOfTheListOnProjectHosts) {
    struct Row {
        const char* name;
        std::string id;
        app::ServerEntry entry;
        std::optional<std::uint64_t> ms;
    };
    const std::vector<Row> rows{
        {"a project server", "server1", {"s1." + kDomain, "Север", {}, 22005, true}, 42},
        {"an unknown id", "server9", {"s1." + kDomain, "Север", {}, 22005, true}, std::nullopt},
        {"an empty id", "", {"s1." + kDomain, "Север", {}, 22005, true}, std::nullopt},
        {"offline", "server1", {"s1." + kDomain, "Север", {}, 22005, false}, std::nullopt},
        {"a foreign host", "server1", {"s1.example.org", "Север", {}, 22005, true}, std::nullopt},
        {"the bare project domain", "server1", {kDomain, "Север", {}, 22005, true}, std::nullopt},
        {"upper case", "server1", {"S1." + kDomain, "Север", {}, 22005, true}, std::nullopt},
    };
    for (const auto& row : rows) {
        platform::testing::FakeServices fakes;
        // Every address would answer with 42, even a refused one, so an empty result can come only
        // from the checks before the ping.
        fakes.ping.replies[row.entry.address] = 42;
        app::State state{app::StartupFlags{}};
        state.servers.set({{"server1", row.entry}});
        EXPECT_EQ(ping_server(state, fakes.services(), row.id), row.ms) << row.name;
        EXPECT_EQ(fakes.ping.asked.size(), row.ms ? 1u : 0u) << row.name << ": the program ran";
    }
}

// A refresh that replaces the server map while the ping program runs must not wait for it.
class RefreshingPing final : public platform::Ping {
public:
    explicit RefreshingPing(app::State& state) : state_(state) {}

private:
    // Writes to the map on the thread that called ping_server(). If that caller still held the
    // map's lock, this would wait for its own caller.
    std::optional<std::uint64_t> echo_impl(std::string_view) override {
        state_.servers.set({});
        return 9;
    }
    app::State& state_;
};

TEST(PingServer, HoldsNoLockWhileThePingRuns) {
    platform::testing::FakeServices fakes;
    app::State state{app::StartupFlags{}};
    state.servers.set({{"server1", app::ServerEntry{"s1." + kDomain, "Север", {}, 22005, true}}});
    RefreshingPing ping(state);
    auto services = fakes.services();
    services.ping = &ping;
    // The reply still counts although its entry vanished during the ping.
    EXPECT_EQ(ping_server(state, services, "server1"), 9u);
    // Proves that the replacement really took place during the call.
    EXPECT_TRUE(state.servers.get().empty());
}

} // namespace
} // namespace korvel::game
