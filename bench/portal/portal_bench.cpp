// The web client against the curl command on one 12 MiB file over loopback TLS, and the site reader on pages of
// 1 MiB and 12 MiB. Run by hand: build/<preset>/bench/portal/portal_bench (needs a build with test hooks on).
#include "fixtures/server/fixture_server.hpp"
#include "fixtures/server/project_site.hpp"
#include "korvel/build_settings.hpp"
#include "portal/http_client.hpp"
#include "portal/site_data.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <string>

namespace {

using namespace korvel;

constexpr std::size_t kBigFile = 12 * 1024 * 1024;

fixtures::FixtureServer& server() {
    static fixtures::FixtureServer* instance = [] {
        auto* s = new fixtures::FixtureServer();
        s->export_environment();
        // The server runs until the process ends; its CA folder goes with it.
        static const std::filesystem::path folder = s->ca_file().parent_path();
        std::atexit([] {
            std::error_code ignored;
            std::filesystem::remove_all(folder, ignored);
        });
        s->set(fixtures::site_url("/big.bin"),
               fixtures::Reply{.body = std::string(kBigFile, 'b'), .content_type = "application/octet-stream"});
        return s;
    }();
    return *instance;
}

void BM_ClientFetch12MiB(benchmark::State& state) {
    server();
    const std::string url = fixtures::site_url("/big.bin");
    for (auto _ : state) {
        auto body = portal::read_body_limited({.url = url}, portal::kTextLimit);
        if (!body || body->body.size() != kBigFile) state.SkipWithError("fetch failed");
        benchmark::DoNotOptimize(body);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_ClientFetch12MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// The same file with the curl command: a new process, connection and handshake each time, body to /dev/null.
void BM_CurlCommandFetch12MiB(benchmark::State& state) {
    auto& s = server();
    const std::string command = "curl --silent --show-error --fail --http1.1 -o /dev/null --cacert '" +
                                s.ca_file().string() + "' --connect-to '" + std::string(settings::kSiteHost) +
                                ":443:127.0.0.1:" + std::to_string(s.port()) + "' '" + fixtures::site_url("/big.bin") +
                                "'";
    for (auto _ : state)
        if (std::system(command.c_str()) != 0) state.SkipWithError("curl failed");
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kBigFile));
}
BENCHMARK(BM_CurlCommandFetch12MiB)->Unit(benchmark::kMillisecond)->UseRealTime();

// A home page grown to about `bytes` with further servers and news items like the site's own.
std::string home_page_of(std::size_t bytes) {
    boost::json::object values = fixtures::project_site_home_values();
    auto& servers = values["servers"].as_array();
    auto& news = values["news"].as_object()["data"].as_array();
    const boost::json::object server_template = servers.at(0).as_object();
    const boost::json::object news_template = news.at(0).as_object();
    std::string page = fixtures::next_data_page(values, "Korvel");
    for (int id = 1000; page.size() < bytes; id += 64) {
        for (int i = 0; i < 64; ++i) {
            boost::json::object server = server_template, item = news_template;
            server["id"] = id + i;
            item["id"] = id + i;
            item["alias"] = "novost-" + std::to_string(id + i);
            servers.push_back(std::move(server));
            news.push_back(std::move(item));
        }
        page = fixtures::next_data_page(values, "Korvel");
    }
    return page;
}

void BM_ReadHomePage(benchmark::State& state) {
    const std::string page = home_page_of(static_cast<std::size_t>(state.range(0)));
    app::State app_state{app::StartupFlags{}};
    for (auto _ : state) {
        auto values = portal::extract_page_data(page);
        if (!values) state.SkipWithError("page data");
        auto lists = portal::read_portal_values(*values, false, app_state, std::chrono::steady_clock::now());
        if (!lists) state.SkipWithError("lists");
        benchmark::DoNotOptimize(lists);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * page.size()));
    state.counters["page_bytes"] = static_cast<double>(page.size());
}
BENCHMARK(BM_ReadHomePage)->Arg(1 << 20)->Arg(12 << 20)->Unit(benchmark::kMillisecond);

} // namespace
