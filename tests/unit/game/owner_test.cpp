/*
 * Runs the game owner's handlers through the real router and frame and checks the events they send
 * to the page. SetUp registers the owner first, then replaces the parts that belong elsewhere, and
 * builds the frame on those owners. Each test prepares the fake desktop, routes a message from the
 * "main" window and compares the payloads in order.
 */
#include "game/owner.hpp"

#include "app/autostart.hpp"
#include "app/frame.hpp"
#include "app/router.hpp"
#include "host/testing/fake_host.hpp"
#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

namespace korvel::game {
namespace {

using platform::Hive;

// The real frame and router on the host double, with the game owner registered as the core registers it.
class GameOwnerTest : public ::testing::Test {
protected:
    void SetUp() override {
        const std::vector<std::string> args{"/opt/korvel/Korvel-Launcher.exe"};
        mode = app::RunMode::from_arguments(args);
        register_owner(owners, app::CoreServices{services, args, mode});
        // The watch thread lives as long as the process; these frames do not, so it has tests of its own.
        ASSERT_TRUE(owners.threads.start_game_watch);
        // The assertion above proves that registration supplied the watch; clearing it before the
        // frame is built keeps a background thread from using objects that end with the test.
        owners.threads.start_game_watch = nullptr;
        // Stands in for the owner of this hook and supplies the "desktop" payload that ends the
        // ready sequence.
        owners.handshake.autostart_state = [](app::Frame& f) { return app::autostart_state(f.platform); };
        state = std::make_unique<app::State>(app::StartupFlags{.terms_accepted = true});
        // The task runner calls each task at once on the same thread, so a handler's work is done
        // when route_message() returns and the events can be compared without waiting.
        frame = std::make_unique<app::Frame>(
            *state, owners, app, services, mode, args, [](std::function<void()> task) { task(); },
            std::filesystem::temp_directory_path());
        host::WindowOptions window;
        window.label = "main";
        ASSERT_TRUE(app.create_window(window));
        host::TrayOptions tray;
        tray.id = "ostrel";
        ASSERT_TRUE(app.create_tray(tray));
    }

    std::vector<std::string> events() const {
        std::vector<std::string> out;
        for (const auto& event : app.events())
            if (event.name == "ostrel" && event.payload) out.push_back(json::stringify(*event.payload));
        return out;
    }

    testing::GameWorld world;
    platform::Services services = world.services();
    app::RunMode mode;
    app::Owners owners;
    host::testing::FakeApplication app;
    // Declared before the frame, which refers to it: members are destroyed in reverse order, so
    // the frame goes first.
    std::unique_ptr<app::State> state;
    std::unique_ptr<app::Frame> frame;
};

TEST_F(GameOwnerTest, FirstReadySendsTheSnapshotThenTheGamesThenTheDesktop) {
    world.legacy("D:\\GTA");
    // Names the folder of the installed game, which is why that game is listed with "active":true.
    world.set_string(Hive::current_user, "Software\\RAGE-MP", "game_v_path", "D:\\GTA");
    // The snapshot takes its pid 77 and the edition "Legacy" from this GTA5.exe entry.
    world.processes.processes = {{1, "systemd"}, {77, "GTA5.exe"}};
    ASSERT_TRUE(app::route_message(*frame, "main", "ready"));
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"({"pid":77,"rageRunning":false,"official":false,"rage":false,"edition":"Legacy",)"
                            R"("game":"Legacy","version":"0.8.35"})",
                            R"({"games":[{"dir":"D:\\GTA","edition":"Legacy","platform":"","active":true}]})",
                            R"({"desktop":{"startup":false}})"}));
}

// Two scans with installations added in between: the second must look at the desktop again and not
// repeat the empty first answer.
TEST_F(GameOwnerTest, ScanSendsTheGamesAndWhatIsInstalled) {
    ASSERT_TRUE(app::route_message(*frame, "main", "scan"));
    world.write("C:\\RAGEMP\\ragemp_v.exe", "");
    world.enhanced("C:\\Program Files\\Rockstar\\GTA V");
    // This key is the source of the platform "rgl". No game_v_path is set, so the game found is
    // not the active one.
    world.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
                     "C:\\Program Files\\Rockstar\\GTA V");
    ASSERT_TRUE(app::route_message(*frame, "main", "scan"));
    EXPECT_EQ(events(),
              (std::vector<std::string>{R"({"games":[],"rage":false,"official":false})",
                                        R"({"games":[{"dir":"C:\\Program Files\\Rockstar\\GTA V","edition":"Enhanced",)"
                                        R"("platform":"rgl","active":false}],"rage":true,"official":false})"}));
}

} // namespace
} // namespace korvel::game
