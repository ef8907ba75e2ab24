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

// The launcher's own pages report the sidebar's logo once the page has settled it: shown after it decoded, or
// left hidden after it failed to load.
constexpr const char* kSidebarReport =
    "localStorage.setItem('intro', 'false');"
    "addEventListener('load', function check() {"
    "  const brand = document.getElementById('brand');"
    "  if (!brand.complete || (brand.naturalWidth > 0 && brand.hidden)) return setTimeout(check, 50);"
    "  setTimeout(() => window.__KORVEL__.invoke('report', {result: {width: brand.naturalWidth,"
    "    shown: !brand.hidden, box: Math.round(brand.getBoundingClientRect().width),"
    "    text: !document.getElementById('fallback').hidden}}), 300);"
    "});";

enum class Pages { probe, launcher };

// Opens the probe page (or the launcher's own pages) with the brand lookup over `drive_c`, waits for its report
// and captures the window.
Shown show(const std::filesystem::path& drive_c, const std::string& screenshot, Pages pages = Pages::probe) {
    const auto drives = drives_of(drive_c);
    BrandAssets brand([drives] { return load_client_theme(drives, kDefaultOfficialLauncher); });
    brand.start();

    Shown shown;
    auto created = host::create_webkit_application({"com.halvorn.korvel-launcher.brand-test", "Korvel Launcher"});
    EXPECT_TRUE(created);
    if (!created) return shown;
    auto& app = **created;
    auto context = app::generate_context();
    if (pages == Pages::probe) context.assets = brand_test_pages();
    app::apply_context(app, context, [&brand](std::string_view path) { return brand.lookup(path); });
    std::shared_ptr<host::Window> window;
    app.set_command_handler([&](const host::Invocation& call, const host::CommandResponder& responder) {
        // What the launcher's pages ask of the core on their way up: the terms accepted, no report offer, no older
        // settings.
        if (call.command == "agreement") {
            const auto* action = json::find(call.args, "action");
            responder.resolve(action && action->is_string() && action->as_string() == "status");
            return true;
        }
        if (call.command == "legacy") return responder.resolve(false), true;
        if (call.command == "dispatch") return responder.resolve(nullptr), true;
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
        options.url = pages == Pages::probe ? "probe.html" : "index.html";
        options.inner_size = pages == Pages::probe ? host::LogicalSize{480, 200} : host::LogicalSize{1000, 640};
        if (pages == Pages::launcher) options.init_script = kSidebarReport;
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

// The launcher's own sidebar: the official launcher's logo drawn at its natural size with the archive, the text
// brand with nothing behind the image without it.
TEST(BrandPage, TheLaunchersSidebarShowsTheLogoOnlyWhenTheOfficialLauncherHasOne) {
    korvel::testing::TempDir with;
    testing::Archive archive;
    archive.files[0].second = kPictureLogo;
    const auto host_archive = *drives_of(with.path()).to_host(kArchive);
    std::filesystem::create_directories(std::filesystem::path(host_archive).parent_path());
    korvel::testing::write_text(host_archive, archive.bytes());
    korvel::testing::TempDir without;
    const struct {
        const korvel::testing::TempDir& drive_c;
        const char* screenshot;
        bool logo;
    } cases[] = {{with, "brand-sidebar-logo", true}, {without, "brand-sidebar-text", false}};
    for (const auto& c : cases) {
        const auto shown = show(c.drive_c.path(), c.screenshot, Pages::launcher);
        EXPECT_TRUE(shown.captured) << c.screenshot;
        const auto report = json::stringify(shown.result);
        const auto* width = json::find(shown.result, "width");
        const auto* box = json::find(shown.result, "box");
        ASSERT_TRUE(width && width->is_int64() && box && box->is_int64()) << report;
        // WebKit gives an SVG picture without a view box its drawn size as the natural one, so only "drawn or
        // not" is the launcher's to decide.
        EXPECT_EQ(width->as_int64() > 0, c.logo) << c.screenshot << ": " << report;
        EXPECT_EQ(box->as_int64() > 0, c.logo) << report;
        EXPECT_EQ(shown.result.at("shown"), c.logo) << report;
        EXPECT_EQ(shown.result.at("text"), !c.logo) << report;
    }
}

} // namespace
} // namespace korvel::game
