#pragma once
// The real Korvel-Launcher.exe in a self-check run, in a temporary desktop (XDG folders, LOCALAPPDATA, registry,
// named objects, a C: drive with both game editions and the multiplayer client) against the fixture site.
#include "fixtures/server/connect_relay.hpp"
#include "fixtures/server/fixture_server.hpp"
#include "fixtures/server/project_site.hpp"
#include "fixtures/server/release_feed.hpp"
#include "fixtures/server/self_check_scenario.hpp"
#include "fixtures/server/sentry_ingest.hpp"
#include "launcher_run.hpp"
#include "unit/game/brand_archive.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <cairo.h>

#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <vector>

namespace e2e {

namespace fs = std::filesystem;
namespace json = boost::json;
using namespace launcher_test;
using namespace std::chrono_literals;

inline std::string windows_form(const fs::path& host) {
    std::string out = "Z:";
    for (const char c : host.string()) out += c == '/' ? '\\' : c;
    return out;
}

struct Capture {
    int width = 0;
    int height = 0;
    bool flat = true;
    double luminance = 0;     // mean of 0.2126 R + 0.7152 G + 0.0722 B, 0 to 255
    std::uint32_t ground = 0; // the most frequent colour of the top rows' right half: the window's background
};

// Size, brightness, the background colour and whether every pixel is the same colour; nothing when the file is
// no PNG.
inline std::optional<Capture> read_capture(const fs::path& file) {
    std::unique_ptr<cairo_surface_t, decltype(&cairo_surface_destroy)> surface(
        cairo_image_surface_create_from_png(file.c_str()), &cairo_surface_destroy);
    if (cairo_surface_status(surface.get()) != CAIRO_STATUS_SUCCESS) return std::nullopt;
    cairo_surface_flush(surface.get());
    Capture out{cairo_image_surface_get_width(surface.get()), cairo_image_surface_get_height(surface.get()), true};
    const int stride = cairo_image_surface_get_stride(surface.get());
    const unsigned char* data = cairo_image_surface_get_data(surface.get());
    const auto pixel = [&](int x, int y) { return *reinterpret_cast<const std::uint32_t*>(data + y * stride + x * 4); };
    const std::uint32_t first = pixel(0, 0) & 0xFFFFFF;
    std::map<std::uint32_t, std::size_t> top;
    double sum = 0;
    for (int y = 0; y < out.height; ++y)
        for (int x = 0; x < out.width; ++x) {
            const std::uint32_t rgb = pixel(x, y) & 0xFFFFFF;
            if (rgb != first) out.flat = false;
            if (y < 8 && x >= out.width / 2) ++top[rgb];
            sum += 0.2126 * (rgb >> 16) + 0.7152 * ((rgb >> 8) & 0xFF) + 0.0722 * (rgb & 0xFF);
        }
    const auto pixels = static_cast<double>(out.width) * out.height;
    out.luminance = pixels > 0 ? sum / pixels : 0;
    const auto most = [](const std::map<std::uint32_t, std::size_t>& of) {
        const auto at =
            std::max_element(of.begin(), of.end(), [](const auto& a, const auto& b) { return a.second < b.second; });
        return at == of.end() ? 0u : at->first;
    };
    out.ground = most(top);
    return out;
}

class SelfCheckRun : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvel-e2e-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        for (const auto& dir : {data(), config(), temp(), work(), objects(), runtime(), registry(), drive_c()})
            fs::create_directories(dir);
        for (const auto& dir : {objects(), runtime()})
            fs::permissions(dir, fs::perms::owner_all, fs::perm_options::replace);
        site = std::make_unique<korvel::fixtures::FixtureServer>();
        scenario = korvel::fixtures::serve_self_check_scenario(*site, signer);
        sentry = std::make_unique<korvel::fixtures::SentryIngest>(*site);
        relay = std::make_unique<korvel::fixtures::ConnectRelay>(site->hosts(), site->port());

        environment = inherited_environment();
        environment["HOME"] = (root / "home").string();
        environment["XDG_DATA_HOME"] = data().string();
        environment["XDG_CONFIG_HOME"] = config().string();
        environment["XDG_RUNTIME_DIR"] = runtime().string();
        environment["KORVEL_OBJECTS_DIR"] = objects().string();
        ::setenv("KORVEL_OBJECTS_DIR", objects().c_str(), 1); // for the events the test itself creates
        environment["KORVEL_REGISTRY_DIR"] = registry().string();
        environment["LOCALAPPDATA"] = windows_form(data());
        environment["APPDATA"] = windows_form(config());
        environment["TEMP"] = windows_form(temp());
        environment["KORVEL_TEST_CONNECT_TO"] = site->connect_to();
        environment["KORVEL_TEST_CA_FILE"] = site->ca_file().string();
        environment["KORVEL_TEST_RELEASE_KEY"] = signer.public_key_text();
        environment["KORVEL_TEST_SENTRY_DSN"] = korvel::fixtures::fixture_sentry_dsn();
        environment["KORVEL_TEST_WEBVIEW_PROXY"] = relay->proxy_url();
        environment["KORVEL_DRIVE_C"] = drive_c().string();
        place_desktop();
    }

    // Both editions and the multiplayer client as the game detection finds them: the Legacy folder through the
    // client's own settings, the Enhanced one through the Rockstar Games launcher's install record; the official
    // launcher at its default place with an interface archive of our own drawing.
    void place_desktop() {
        const auto program = [&](const fs::path& folder, const char* name) {
            fs::create_directories(drive_c() / folder);
            fs::copy_file(KORVEL_GAME_FIXTURE, drive_c() / folder / name, fs::copy_options::overwrite_existing);
        };
        program("Games/GTA V Legacy", "GTA5.exe");
        program("Games/GTA V Enhanced", "GTA5_Enhanced.exe");
        program("RAGEMP", "ragemp_v.exe");
        const auto value = [](const char* data) { return json::object{{"type", "REG_SZ"}, {"data", data}}; };
        json::object rage{{"game_v_path", value("C:\\Games\\GTA V Legacy")}, {"rage_path", value("C:\\RAGEMP")}};
        json::object user{{"keys", json::object{{"Software\\RAGE-MP", json::object{{"values", rage}}}}}};
        json::object rockstar{{"InstallFolder", value("C:\\Games\\GTA V Enhanced")}};
        json::object machine{{"keys", json::object{{"SOFTWARE\\Rockstar Games\\Grand Theft Auto V Enhanced",
                                                    json::object{{"values", rockstar}}}}}};
        std::ofstream(registry() / "HKCU.json") << json::serialize(user);
        std::ofstream(registry() / "HKLM.json") << json::serialize(machine);

        program("Program Files (x86)/Korvel", "KorvelLauncher.exe");
        korvel::game::testing::Archive archive;
        archive.files[0].second = kBrandLogo;
        // A real web font, so the brand faces load; the drawing is ours, the letters are Inter's.
        const std::string font = read_text(KORVEL_BRAND_FONT);
        for (std::size_t i = 1; i < archive.files.size(); ++i) archive.files[i].second = font;
        const auto resources = drive_c() / "Program Files (x86)/Korvel/gui/resources";
        fs::create_directories(resources);
        std::ofstream(resources / "app.asar", std::ios::binary) << archive.bytes();
    }

    // A wide mark and lettering in the two colours the brand reader recolours for the light themes.
    static constexpr std::string_view kBrandLogo =
        R"~(<svg xmlns="http://www.w3.org/2000/svg" width="212" height="48" viewBox="0 0 212 48">)~"
        R"~(<defs><linearGradient id="k" x1="0" y1="0" x2="1" y2="1"><stop offset="0" stop-color="#FF953F"/>)~"
        R"~(<stop offset="1" stop-color="#E0482B"/></linearGradient></defs>)~"
        R"~(<path d="M24 2 L44 14 L44 34 L24 46 L4 34 L4 14 Z" fill="url(#k)"/>)~"
        R"~(<path d="M17 13 H23 V22 L30 13 H37 L28 24 L37 35 H30 L23 26 V35 H17 Z" fill="#ECEDF0"/>)~"
        R"~(<text x="56" y="34" font-family="sans-serif" font-size="26" font-weight="700" fill="#ECEDF0">)~"
        R"~(KORVEL</text></svg>)~";

    // Waits for the run's end and reads its report; nothing (with the failure recorded) when either is missing.
    std::optional<json::object> finish(Started run, std::chrono::seconds limit) {
        const auto code = wait_for(run, limit);
        if (!code) {
            ADD_FAILURE() << "the run did not end in time; " << left_behind();
            return std::nullopt;
        }
        EXPECT_EQ(*code, 0) << left_behind();
        const auto file = work() / "preview-report.json";
        boost::system::error_code ec;
        const json::value report = fs::exists(file) ? json::parse(read_text(file), ec) : json::value();
        if (ec || !report.is_object()) {
            ADD_FAILURE() << "no report object; " << left_behind();
            return std::nullopt;
        }
        return report.as_object();
    }

    // Every capture is a PNG of one size, the window's, that shows something; answers them by name.
    std::map<std::string, Capture> check_captures() const {
        std::map<std::string, Capture> captures;
        std::optional<Capture> reference;
        for (const auto& entry : fs::directory_iterator(work())) {
            const auto name = entry.path().filename().string();
            if (!name.starts_with("preview-") || !name.ends_with(".png")) continue;
            const auto shot = read_capture(entry.path());
            if (!shot) {
                ADD_FAILURE() << name << " is not a PNG";
                continue;
            }
            EXPECT_FALSE(shot->flat) << name << " is a single flat colour";
            if (!reference) reference = shot;
            EXPECT_EQ(std::make_pair(shot->width, shot->height), std::make_pair(reference->width, reference->height))
                << name;
            captures.emplace(name.substr(8, name.size() - 12), *shot);
        }
        return captures;
    }
    void TearDown() override {
        relay.reset();
        sentry.reset();
        site.reset();
        std::error_code ignored;
        // A failed run keeps its folder (captures, report) for a look at what it saw; KORVEL_E2E_KEEP keeps every
        // run's.
        if (HasFailure() || std::getenv("KORVEL_E2E_KEEP") != nullptr)
            std::cout << "kept " << root.string() << "\n";
        else
            fs::remove_all(root, ignored);
    }

    fs::path data() const { return root / "home/.local/share"; }
    fs::path config() const { return root / "home/.config"; }
    fs::path temp() const { return root / "temp"; }
    fs::path work() const { return root / "work"; }
    fs::path objects() const { return root / "objects"; }
    fs::path runtime() const { return root / "runtime"; }
    fs::path registry() const { return root / "registry"; }
    fs::path drive_c() const { return root / "drive_c"; }
    fs::path capture(const std::string& name) const { return work() / ("preview-" + name + ".png"); }

    Started start_launcher(const std::vector<std::string>& args) {
        return start(REAL_LAUNCHER, args, environment, work());
    }

    // What the run left, for a failure message: every file of the working folder with its size.
    std::string left_behind() const {
        std::ostringstream out;
        out << "files in " << work() << ":";
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator(work()))
            names.push_back(entry.path().filename().string() + " (" + std::to_string(entry.file_size()) + ")");
        std::sort(names.begin(), names.end());
        for (const auto& name : names) out << " " << name;
        const auto report = work() / "preview-report.json";
        if (fs::exists(report)) out << "\nreport: " << read_text(report);
        return out.str();
    }

    // The self-check run is a gate: an "error" in its result fails the test with the run's own text and the
    // start-up steps it got through.
    static ::testing::AssertionResult passed(const json::object& report) {
        const auto* error = report.if_contains("error");
        if (!error) return ::testing::AssertionSuccess();
        auto failure = ::testing::AssertionFailure() << "the self-check run failed: " << json::serialize(*error);
        if (const auto* steps = report.if_contains("steps")) failure << " after the steps " << json::serialize(*steps);
        return failure;
    }

    fs::path root;
    Environment environment;
    korvel::fixtures::ReleaseSigner signer;
    std::unique_ptr<korvel::fixtures::FixtureServer> site;
    korvel::fixtures::SelfCheckScenario scenario;
    std::unique_ptr<korvel::fixtures::SentryIngest> sentry;
    std::unique_ptr<korvel::fixtures::ConnectRelay> relay;
};

} // namespace e2e
