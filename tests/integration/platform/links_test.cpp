#include "platform/services.hpp"
#include "unit/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <thread>

namespace korvel::platform {
namespace {

using korvel::testing::read_text;
using korvel::testing::TempDir;
using korvel::testing::write_text;
using namespace std::chrono_literals;

// The desktop's default https handler is a recorder program declared in a private XDG data folder, so the
// test sees exactly the argument the desktop was given.
TEST(DesktopLinks, OpensHttpsUrlInTheDefaultBrowserAsOneArgument) {
    TempDir dir;
    const std::string record = dir / "opened.txt";
    write_text(dir / "data/applications/korvel-test-browser.desktop",
               "[Desktop Entry]\nType=Application\nName=Test browser\nExec=" + std::string(KORVEL_PROCESS_HELPER) +
                   " report " + record + " %u\nMimeType=x-scheme-handler/https;\n");
    write_text(dir / "config/mimeapps.list",
               "[Default Applications]\nx-scheme-handler/https=korvel-test-browser.desktop\n");
    ::setenv("XDG_DATA_HOME", (dir / "data").c_str(), 1);
    ::setenv("XDG_DATA_DIRS", (dir / "none").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (dir / "config").c_str(), 1);
    ::setenv("XDG_CONFIG_DIRS", (dir / "none").c_str(), 1);

    auto links = make_desktop_links();
    const std::string url = "https://example.org/a?q=$(touch%20pwned);x=`id`&y='z'";
    auto opened = links->open_url(url);
    ASSERT_TRUE(opened) << opened.error().full_text();
    // The browser runs on its own; wait for its record as a safety net, never a fixed delay.
    const auto deadline = std::chrono::steady_clock::now() + 30s;
    while (read_text(record).find("\narg:https") == std::string::npos && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(10ms);
    EXPECT_NE(read_text(record).find("\narg:" + url + "\n"), std::string::npos) << read_text(record);
    EXPECT_FALSE(std::filesystem::exists(dir / "pwned"));
}

TEST(DesktopLinks, RefusesAnythingButHttps) {
    auto links = make_desktop_links();
    for (const char* bad : {"http://example.org/", "file:///etc/passwd", "javascript:alert(1)", "https://",
                            "https://a b", "https://a\nb", "", "--help"}) {
        auto r = links->open_url(bad);
        ASSERT_FALSE(r.has_value()) << bad;
        EXPECT_EQ(r.error().message, "Можно открыть только ссылку https");
    }
}

} // namespace
} // namespace korvel::platform
