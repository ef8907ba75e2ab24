// The install download of a 100 MB asset (write, fsync, read-back hash) beside `curl -o` then `sha256sum`, both
// against one loopback TLS fixture server in the same run. Prints each best time and their ratio.
#include "fixtures/releases/release_signer.hpp"
#include "fixtures/server/fixture_server.hpp"
#include "platform/services.hpp"
#include "platform/update_files.hpp"
#include "platform/win_path.hpp"
#include "testing/temp_dir.hpp"
#include "updates/update_install.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

using namespace korvel;
using Clock = std::chrono::steady_clock;

constexpr std::size_t kAssetSize = 100 * 1000 * 1000;
// The best of these rounds is printed, which leaves out rounds slowed by other work on the
// machine.
constexpr int kRounds = 3;

double seconds_since(Clock::time_point start) { return std::chrono::duration<double>(Clock::now() - start).count(); }

double install_download(const fixtures::FixtureServer&, const app::AvailableUpdate& release) {
    testing::TempDir dir;
    const std::string exe = dir / "Korvel-Launcher.exe";
    testing::write_text(exe, "old program");
    ::chmod(exe.c_str(), 0755);
    app::State state{app::StartupFlags{}};
    auto files = platform::make_update_files();
    auto objects = platform::make_file_named_objects(dir / "objects");
    updates::UpdateContext context{state, {}, *files, *objects};
    // Captures exe by reference, which holds because exe is declared before context and outlives
    // it.
    context.current_exe_path = [&]() -> Result<std::string> { return platform::from_host_path(exe); };
    context.emit = [](json::object) {};
    // Reports success without replacing anything, so the figure covers the download and its checks
    // but no program swap.
    context.swap = [](const updates::SwapRequest&) -> Result<void> { return {}; };
    const auto start = Clock::now();
    auto done = updates::download_and_install(context, release);
    const double took = seconds_since(start);
    if (!done) {
        std::fprintf(stderr, "install download failed: %s\n", done.error().full_text().c_str());
        std::exit(1);
    }
    return took;
}

// The counterpart in shell commands; its time includes starting the shell and both programs.
double curl_then_sha256sum(const fixtures::FixtureServer& server, const std::string& host, const std::string& url) {
    testing::TempDir dir;
    // Sends connections for the site's host to the local port while the URL keeps its host name,
    // so the certificate is still checked against that name, with the fixture's CA.
    const std::string mapping = host + ":443:127.0.0.1:" + std::to_string(server.port());
    // The && makes a failed download fail the whole command. The digest is discarded: only the
    // time of computing it counts here.
    const std::string command = "curl -sS -o '" + (dir / "asset") + "' --cacert '" + server.ca_file().string() +
                                "' --connect-to '" + mapping + "' '" + url + "' && sha256sum '" + (dir / "asset") +
                                "' >/dev/null";
    const auto start = Clock::now();
    if (std::system(command.c_str()) != 0) {
        std::fprintf(stderr, "curl or sha256sum failed\n");
        std::exit(1);
    }
    return seconds_since(start);
}

} // namespace

int main() {
    fixtures::FixtureServer server;
    // Done before the first download, so the client under test sees the fixture's settings.
    server.export_environment();
    const auto site = fixtures::default_release_site();
    std::string asset(kAssetSize, '\0');
    // The index is 64 bits wide, so the product does not wrap at this size, and the cast keeps
    // bits 13 to 20. Index 1 gives 324027, whose low byte is 187. The content varies but is the
    // same on every run.
    for (std::size_t i = 0; i < asset.size(); ++i) asset[i] = static_cast<char>((i * 2654435761u) >> 13);
    const std::string url = fixtures::asset_url(site, "v0.8.36");
    server.set(url, fixtures::Reply{.body = asset, .content_type = "application/octet-stream"});
    // Hash and size come from the very bytes being served, and the version matches the tag in the
    // URL; the three must change together.
    const app::AvailableUpdate release{url, fixtures::sha256_hex(asset), asset.size(), {0, 8, 36}};

    // Larger than any real run, so the first round always replaces it.
    double ours = 1e9;
    double theirs = 1e9;
    for (int round = 0; round < kRounds; ++round) {
        // The two sides alternate, so slow drifts in machine load touch both rather than one.
        ours = std::min(ours, install_download(server, release));
        theirs = std::min(theirs, curl_then_sha256sum(server, site.web_host, url));
    }
    std::printf("install download (write, fsync, read-back hash): %.3f s\n", ours);
    std::printf("curl -o then sha256sum:                          %.3f s\n", theirs);
    // Below 1 the install download was faster: 0.9 s against 1.2 s prints 0.75.
    std::printf("ratio: %.2f\n", ours / theirs);
    return 0;
}
