// A download the app's own page starts (a blob of korvel://localhost through <a download>) is saved in the XDG
// download folder under a safe name, never over an existing file, and the window hears how each one ended.
#include "host/webkit_application.hpp"
#include "host/window.hpp"
#include "testing/temp_dir.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>
#include <vector>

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

// Points GLib's download folder at `downloads` (through a user-dirs.dirs of the test's own), loads the download
// page, whose three downloads start on their own, and answers how each ended, as the window heard it.
std::vector<PageDownload> run_page_downloads(const fs::path& config, const fs::path& downloads) {
    fs::create_directories(config);
    std::ofstream(config / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
    setenv("XDG_CONFIG_HOME", config.c_str(), 1);
    g_reload_user_special_dirs_cache();

    std::vector<PageDownload> ended;
    auto created = create_webkit_application({"com.halvorn.korvel-launcher.download-test", "Korvel Launcher"});
    EXPECT_TRUE(created) << created.error().full_text();
    if (!created) return ended;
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
        options.on_download = [&](const PageDownload& download) {
            ended.push_back(download);
            if (ended.size() == 3) application.exit(0);
        };
        auto window = application.create_window(std::move(options));
        if (!window) return std::unexpected(window.error());
        return {};
    });
    // A safety net only: the third download's end ends the run.
    std::jthread watchdog([&](std::stop_token stop) {
        const auto deadline = std::chrono::steady_clock::now() + 60s;
        while (!stop.stop_requested() && std::chrono::steady_clock::now() < deadline) std::this_thread::sleep_for(50ms);
        if (!stop.stop_requested()) (void)app->run_on_main([&] { app->exit(1); });
    });
    const auto code = app->run();
    watchdog.request_stop();
    EXPECT_TRUE(code);
    return ended;
}

TEST(WebKitDownloads, OwnBlobsAreSavedInTheDownloadFolderUnderSafeFreeNamesAndEachOneIsReported) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-display";
    korvel::testing::TempDir temp;
    const fs::path downloads = temp.path() / "Загрузки";
    const auto ended = run_page_downloads(temp.path() / "config", downloads);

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

    // Each one reported with the very file it was written to, once it was whole.
    ASSERT_EQ(ended.size(), 3u);
    std::set<std::string> reported;
    for (const auto& download : ended) {
        EXPECT_TRUE(download.outcome) << download.file;
        EXPECT_EQ(download.file.parent_path(), downloads);
        reported.insert(download.file.filename());
        EXPECT_TRUE(fs::exists(download.file)) << download.file;
    }
    EXPECT_EQ(reported, names);
}

TEST(WebKitDownloads, ADownloadThatCannotBeWrittenIsReportedAsNotSaved) {
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "needs a display: run under scripts/with-display";
    korvel::testing::TempDir temp;
    // The download folder's place holds a file, so no folder can be made there (this holds for root too).
    const fs::path downloads = temp.path() / "Загрузки";
    std::ofstream(downloads) << "не папка";
    const auto ended = run_page_downloads(temp.path() / "config", downloads);
    ASSERT_EQ(ended.size(), 3u);
    for (const auto& download : ended) {
        ASSERT_FALSE(download.outcome) << download.file;
        EXPECT_EQ(download.outcome.error().message, "Файл не сохранён");
        EXPECT_EQ(download.file.parent_path(), downloads);
    }
    EXPECT_EQ(ended[0].file.filename(), "Korvel-history-2026-12-01.json");
    EXPECT_EQ(read_text(downloads), "не папка");
}

} // namespace
} // namespace korvel::host
