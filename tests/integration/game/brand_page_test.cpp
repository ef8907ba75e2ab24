// The official launcher's logo and fonts in a real web view: a fixture archive at the default place on drive C,
// served through the page scheme's lookup chain after the packed test page. Screenshots are saved beside the
// test build.
#include "app/app_context.hpp"
#include "game/brand_assets.hpp"
#include "game/client_location.hpp"
#include "host/schemes.hpp"
#include "host/webkit_application.hpp"
#include "korvel/packed/korvel_brand_test_pages.hpp"
#include "testing/temp_dir.hpp"
#include "unit/game/brand_archive.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <glib.h>

namespace korvel::game {
namespace {

constexpr std::string_view kArchive = "C:\\Program Files (x86)\\Korvel\\gui\\resources\\app.asar";
const std::string kPictureLogo = R"~(<svg xmlns="http://www.w3.org/2000/svg" width="160" height="48">)~"
                                 R"~(<rect width="160" height="48" rx="8" fill="url(#g)"/>)~"
                                 R"~(<defs><linearGradient id="g"><stop offset="0" stop-color="#FF953F"/>)~"
                                 R"~(<stop offset="1" stop-color="#ECEDF0"/></linearGradient></defs>)~"
                                 R"~(<text x="14" y="32" font-size="24" fill="#ECEDF0">KORVEL</text></svg>)~";

platform::DriveMap drives_of(const std::filesystem::path& drive_c) {
    return platform::DriveMap::from_lookup([drive_c](std::string_view name) -> std::optional<std::string> {
        if (name == "KORVEL_DRIVE_C") return drive_c.string();
        return std::nullopt;
    });
}

struct Shown {
    json::object result;
    bool captured = false;
};

// Opens the probe page with the brand lookup over `drive_c`, waits for its report and captures the window.
Shown show(const std::filesystem::path& drive_c, const std::string& screenshot) {
    const auto drives = drives_of(drive_c);
    BrandAssets brand([drives] { return load_client_theme(drives, kDefaultOfficialLauncher); });
    brand.start();

    Shown shown;
    auto created = host::create_webkit_application({"com.halvorn.korvel-launcher.brand-test", "Korvel Launcher"});
    EXPECT_TRUE(created);
    if (!created) return shown;
    auto& app = **created;
    auto context = app::generate_context();
    context.assets = brand_test_pages();
    app::apply_context(app, context, [&brand](std::string_view path) { return brand.lookup(path); });
    std::shared_ptr<host::Window> window;
    app.set_command_handler([&](const host::Invocation& call, const host::CommandResponder& responder) {
        if (call.command != "report") return false;
        if (const auto* result = json::find(call.args, "result"); result && result->is_object())
            shown.result = result->get_object();
        responder.resolve(nullptr);
        std::filesystem::create_directories(SCREENSHOT_DIR);
        auto started =
            window->capture_png(std::filesystem::path(SCREENSHOT_DIR) / (screenshot + ".png"), [&](Result<void> done) {
                shown.captured = done.has_value();
                app.exit(0);
            });
        if (!started) app.exit(1);
        return true;
    });
    app.set_setup_hook([&](host::Application& a) -> Result<void> {
        host::WindowOptions options;
        options.label = "main";
        options.url = "probe.html";
        options.inner_size = {480, 200};
        options.background = {25, 25, 28, 255};
        auto made = a.create_window(options);
        if (!made) return std::unexpected(made.error());
        window = *made;
        return {};
    });
    g_timeout_add_seconds(
        60,
        [](gpointer a) {
            static_cast<host::Application*>(a)->exit(99);
            return gboolean(G_SOURCE_REMOVE);
        },
        &app);
    auto code = app.run();
    EXPECT_TRUE(code && *code == 0) << "the page did not report";
    return shown;
}

TEST(BrandPage, TheLogoAndFontsOfTheOfficialLauncherReachThePage) {
    korvel::testing::TempDir drive_c;
    testing::Archive archive;
    archive.files[0].second = kPictureLogo;
    const auto host_archive = *drives_of(drive_c.path()).to_host(kArchive);
    std::filesystem::create_directories(std::filesystem::path(host_archive).parent_path());
    korvel::testing::write_text(host_archive, archive.bytes());

    const auto shown = show(drive_c.path(), "brand-logo");
    EXPECT_TRUE(shown.captured);
    EXPECT_EQ(shown.result.at("logo"), true);
    EXPECT_EQ(shown.result.at("width"), 160);
    EXPECT_EQ(shown.result.at("bold").at("status"), 200);
    EXPECT_EQ(shown.result.at("bold").at("text"), "bold");
    EXPECT_EQ(shown.result.at("slashed").at("status"), 200);

    // The page scheme types an answer by the asset's path; WebKit hides a custom scheme's type from fetch.
    BrandAssets brand([&] { return load_client_theme(drives_of(drive_c.path()), kDefaultOfficialLauncher); });
    const auto font = app::lookup_page_asset(
        brand_test_pages(), [&](std::string_view p) { return brand.lookup(p); }, "fonts/Gotham-Bold.woff2");
    ASSERT_TRUE(font);
    EXPECT_EQ(host::mime_type_for(font->path), "font/woff2");
}

TEST(BrandPage, WithoutTheOfficialLauncherThePageKeepsItsTextBrand) {
    korvel::testing::TempDir drive_c;
    const auto shown = show(drive_c.path(), "brand-text");
    EXPECT_TRUE(shown.captured);
    EXPECT_EQ(shown.result.at("logo"), false);
    EXPECT_NE(shown.result.at("bold").at("text"), "bold") << json::stringify(shown.result);
}

} // namespace
} // namespace korvel::game
