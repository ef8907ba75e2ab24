#pragma once
// The fixture servers of one test process. The web client reads the connect-to mapping and the CA file once, so
// both servers start, and the environment is set, before the first request.
#include "fixtures/server/fixture_server.hpp"
#include "fixtures/server/project_site.hpp"

#include <cstdlib>
#include <string>

namespace korvel::test {

// Served by a server whose certificate comes from a CA the client does not trust.
inline constexpr const char* kRogueHost = "rogue.korvel.example.com";
// Mapped to the main server, whose certificate does not name it.
inline constexpr const char* kMismatchHost = "mismatch.example.org";

struct TestSites {
    fixtures::FixtureServer site;
    fixtures::FixtureServer rogue{fixtures::ServerOptions{.hosts = {kRogueHost}, .ca_name = "Unknown Test CA"}};

    TestSites() {
        const std::string mapping = site.connect_to() + "," + rogue.connect_to() + "," + kMismatchHost +
                                    ":443:127.0.0.1:" + std::to_string(site.port());
        setenv("KORVEL_TEST_CONNECT_TO", mapping.c_str(), 1);
        setenv("KORVEL_TEST_CA_FILE", site.ca_file().c_str(), 1);
    }
};

// Lives for the whole process, like the web client that talks to it.
inline TestSites& sites() {
    static TestSites* instance = new TestSites();
    return *instance;
}

} // namespace korvel::test
