// A download the app's own page starts (a blob of korvel://localhost through <a download>) is saved in the XDG
// download folder under a safe name, never over an existing file.
#include "host/webkit_application.hpp"
#include "host/window.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

namespace korvel::host {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

TEST(WebKitDownloads, OwnBlobsAreSavedInTheDownloadFolderUnderSafeFreeNames) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-display";
    korvel::testing::TempDir temp;
    const fs::path downloads = temp.path() / "Загрузки";
    fs::create_directories(temp.path() / "config");
    std::ofstream(temp.path() / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    // Read once by GLib, at its first question, which comes after this.
    setenv("XDG_CONFIG_HOME", (temp.path() / "config").c_str(), 1);

    auto created = create_webkit_application({"com.halvorn.korvel-launcher.download-test", "Korvel Launcher"});
    ASSERT_TRUE(created) << created.error().full_text();
    auto app = std::move(*created);
    app->set_page_resolver([](std::string_view path) -> std::optional<PageAsset> {
        if (path != "/" && path != "/index.html") return std::nullopt;
        return PageAsset{"/index.html", read_text(fs::path(KORVEL_DOWNLOAD_PAGE))};
    });
    app->set_setup_hook([&](Application& application) -> Result<void> {
        WindowOptions options;
        options.label = "main";
        options.url = "index.html";
        options.inner_size = {640, 480};
        // The product's filter allows web pages only; the download must not depend on it.
        options.navigation_filter = [](std::string_view url) { return url.starts_with("korvel://localhost/"); };
        auto window = application.create_window(std::move(options));
        if (!window) return std::unexpected(window.error());
        return {};
    });

    std::jthread watcher([&](std::stop_token stop) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) {
            std::set<std::string> names;
            std::error_code error;
            for (const auto& entry : fs::directory_iterator(downloads, error)) names.insert(entry.path().filename());
            if (names.size() >= 3) break;
            std::this_thread::sleep_for(50ms);
        }
        std::this_thread::sleep_for(300ms); // let the last write finish before the process winds down
        (void)app->run_on_main([&] { app->exit(0); });
    });
    const auto ended = app->run();
    ASSERT_TRUE(ended);

    std::set<std::string> names;
    for (const auto& entry : fs::directory_iterator(downloads)) names.insert(entry.path().filename());
    ASSERT_EQ(names.size(), 3u);
    EXPECT_TRUE(names.contains("Korvel-history-2026-12-01.json"));
    EXPECT_TRUE(names.contains("Korvel-history-2026-12-01 (1).json"));
    // The hostile name ("../../.evil\n.json") stays one plain, visible file in the folder, whatever WebKit
    // suggested for it.
    for (const auto& name : names) {
        EXPECT_FALSE(name.starts_with(".")) << name;
        EXPECT_EQ(name.find('\n'), std::string::npos) << name;
    }
    std::size_t outside = 0;
    for (const auto& entry : fs::recursive_directory_iterator(temp.path()))
        if (entry.is_regular_file() && entry.path().parent_path() != downloads &&
            entry.path().filename() != "user-dirs.dirs")
            ++outside;
    EXPECT_EQ(outside, 0u);
    EXPECT_EQ(read_text(downloads / "Korvel-history-2026-12-01.json"), R"({"n":1})");
    EXPECT_EQ(read_text(downloads / "Korvel-history-2026-12-01 (1).json"), R"({"n":2})");
}

} // namespace
} // namespace korvel::host
