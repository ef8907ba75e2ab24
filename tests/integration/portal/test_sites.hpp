#pragma once
// The fixture servers of one test process. The web client reads the connect-to mapping and the CA file once, so
// both servers start, and the environment is set, before the first request.
#include "fixtures/server/fixture_server.hpp"
#include "fixtures/server/project_site.hpp"
#include "fixtures/server/raw_tls_server.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <string>

namespace korvel::test {

// Served by a server whose certificate comes from a CA the client does not trust.
inline constexpr const char* kRogueHost = "rogue.korvel.example.com";
// Mapped to the main server, whose certificate does not name it.
inline constexpr const char* kMismatchHost = "mismatch.example.org";
// Served by a TLS server that sends whatever bytes a test gives it, from a CA the client trusts.
inline constexpr const char* kRawHost = "raw.korvel.example.com";

inline std::filesystem::path make_sites_dir() {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvel-sites-XXXXXX").string();
    if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
    return pattern;
}

struct TestSites {
    std::filesystem::path dir = make_sites_dir();
    fixtures::FixtureServer site{fixtures::ServerOptions{.dir = dir / "site"}};
    fixtures::FixtureServer rogue{
        fixtures::ServerOptions{.dir = dir / "rogue", .hosts = {kRogueHost}, .ca_name = "Unknown Test CA"}};
    fixtures::RawTlsServer raw{dir / "raw", {kRawHost}};

    TestSites() {
        const std::string mapping = site.connect_to() + "," + rogue.connect_to() + "," + raw.connect_to() + "," +
                                    kMismatchHost + ":443:127.0.0.1:" + std::to_string(site.port());
        setenv("KORVEL_TEST_CONNECT_TO", mapping.c_str(), 1);
        // The site's CA and the raw server's; the rogue server's stays unknown.
        const auto trusted = dir / "trusted.pem";
        std::ofstream bundle(trusted, std::ios::binary);
        for (const auto& ca : {site.ca_file(), raw.ca_file()}) {
            std::ifstream in(ca, std::ios::binary);
            bundle << std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
        }
        bundle.close();
        setenv("KORVEL_TEST_CA_FILE", trusted.c_str(), 1);
    }
};

inline TestSites*& sites_instance() {
    static TestSites* instance = nullptr;
    return instance;
}

// Lives for the whole process, like the web client that talks to it; only its folder goes at the end.
inline TestSites& sites() {
    static TestSites* instance = sites_instance() = new TestSites();
    return *instance;
}

class SitesFolderCleanup : public ::testing::Environment {
public:
    void TearDown() override {
        if (TestSites* instance = sites_instance()) {
            std::error_code ignored;
            std::filesystem::remove_all(instance->dir, ignored);
        }
    }
};
inline ::testing::Environment* const kSitesFolderCleanup = ::testing::AddGlobalTestEnvironment(new SitesFolderCleanup);

} // namespace korvel::test
