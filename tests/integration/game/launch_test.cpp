/*
 * Launches the fixture program as the client through the real file registry, named objects and
 * process code, and checks what the client receives and how the connect mutex behaves when its
 * holder dies. SetUp lays out drives C and D in a temporary directory, with the client on C and
 * the game on D, where an Epic manifest points. The fixture takes its orders from a ".mode" file
 * beside its executable, so that file is written before the start. It answers by writing a report,
 * which the tests poll for.
 */
#include "game/game_status.hpp"
#include "game/launch.hpp"

#include "korvel/build_settings.hpp"
#include "platform/services.hpp"
#include "platform/testing/fakes.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <thread>

namespace korvel::game {
namespace {

using namespace std::chrono_literals;
using korvel::testing::read_text;
using korvel::testing::write_text;
using platform::Hive;

// A real launch: the file registry, the named objects and the processes of this machine, with the fixture
// program as the client.
class RealLaunchTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.variables["KORVEL_DRIVE_C"] = dir / "c";
        environment.variables["KORVEL_DRIVE_D"] = dir / "d";
        environment.variables["LOCALAPPDATA"] = "C:\\Users\\u\\AppData\\Local";
        std::filesystem::create_directories(dir / "objects");
        // Sets the mode to exactly 0700, whatever the umask left.
        std::filesystem::permissions(dir / "objects", std::filesystem::perms::owner_all);
        // The started programs read these from the environment they inherit.
        ::setenv("KORVEL_REGISTRY_DIR", (dir / "registry").c_str(), 1);
        ::setenv("KORVEL_OBJECTS_DIR", (dir / "objects").c_str(), 1);
        registry = platform::make_file_registry(dir / "registry", dir / "autostart", environment.drive_map());
        objects = platform::make_file_named_objects(dir / "objects");
        processes = platform::make_proc_processes(environment.drive_map());

        copy_fixture(dir / "c/RAGEMP/ragemp_v.exe");
        write_text(dir / "d/Epic/GTAV/GTA5.exe", "");
        // Names the folder on D that comes back in the client's report as game_v_path, with
        // type=egs.
        write_text(dir / "c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/a.item",
                   R"({"InstallLocation": "D:\\Epic\\GTAV"})");
        state.servers.with([&](auto& servers) {
            servers["server3"] =
                app::ServerEntry{"s3." + std::string(settings::kSiteHost), "Korvel 3", clock.now(), 22005, true};
        });
    }

    void TearDown() override {
        // The client is started inside connect_to_server and is not in children, so it has to be
        // found by a scan. The check for 0 matters: kill with pid 0 signals the test's own process
        // group.
        if (auto scan = scan_game_processes(*processes); scan && scan->rage_pid != 0)
            ::kill(static_cast<pid_t>(scan->rage_pid), SIGKILL);
        for (auto& child : children) {
            ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
            (void)child->wait();
        }
        ::unsetenv("KORVEL_REGISTRY_DIR");
        ::unsetenv("KORVEL_OBJECTS_DIR");
    }

    void copy_fixture(const std::string& path) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        // Without an overwrite option copy_file throws when the target exists, so a path can be
        // filled once per test.
        std::filesystem::copy_file(KORVEL_GAME_FIXTURE, path);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
    }

    static bool wait_for_file(const std::string& path) {
        // Waits at most 200 times 50 ms, ten seconds; the last look decides the answer.
        for (int i = 0; i < 200 && !std::filesystem::exists(path); ++i) std::this_thread::sleep_for(50ms);
        return std::filesystem::exists(path);
    }

    LaunchContext context() {
        // Dereferences objects without a check, so a test asserts it before calling this.
        return {state, {environment, *registry, **objects, *processes, links}, false, clock, [] {
                    return Result<std::string>("3f2504e0-4f89-41d3-9a0c-0305e82c3301");
                }};
    }

    korvel::testing::TempDir dir;
    platform::testing::FakeEnvironment environment;
    platform::testing::FakeLinks links;
    std::unique_ptr<platform::Registry> registry;
    Result<std::unique_ptr<platform::NamedObjects>> objects;
    std::unique_ptr<platform::Processes> processes;
    std::vector<std::unique_ptr<platform::ChildProcess>> children;
    app::State state{app::StartupFlags{.terms_accepted = true}};
    ManualClock clock;
};

TEST_F(RealLaunchTest, StartsTheClientInItsFolderWithTheLaunchValuesAndNoInheritedDescriptors) {
    ASSERT_TRUE(objects);
    const std::string report = dir / "client-report.txt";
    write_text(dir / "c/RAGEMP/ragemp_v.exe.mode", "report " + report + "\n");
    // Opened without close-on-exec, as a careless library would.
    const int leaked = ::open("/dev/null", O_RDONLY);
    ASSERT_GE(leaked, 0);

    auto reply = connect_to_server(context(), "server3:Legacy");
    ::close(leaked);
    ASSERT_TRUE(reply) << reply.error().full_text();
    ASSERT_TRUE(wait_for_file(report));
    // The whole text is compared, so an extra line fails the test as well. The folder is the
    // host's path, while rage_path and game_v_path keep their Windows form.
    EXPECT_EQ(read_text(report), "cwd:" + dir / "c/RAGEMP" + "\nlaunch.type=connect\nlaunch.ip=s3." +
                                     std::string(settings::kSiteHost) +
                                     "\nlaunch.port=22005\nlaunch.password=\nrage_path=C:\\RAGEMP\n"
                                     "game_v_path=D:\\Epic\\GTAV\ntype=egs\n");

    // The mutex was released at the end of the attempt, while the client still runs.
    auto mutex = (*objects)->create_mutex(kConnectMutex);
    ASSERT_TRUE(mutex);
    // A mutex still held or left open by the launcher would show up here as already existing.
    EXPECT_FALSE(mutex->already_existed);
    auto scan = scan_game_processes(*processes);
    ASSERT_TRUE(scan);
    EXPECT_NE(scan->rage_pid, 0u);
}

TEST_F(RealLaunchTest, AHolderKilledWithSigkillLeavesTheMutexAbandonedAndTheLaunchGoesOn) {
    ASSERT_TRUE(objects);
    const std::string holder = dir / "holder/Korvel-Launcher.exe";
    const std::string ready = dir / "holder-ready.txt";
    copy_fixture(holder);
    // The report doubles as the signal that the holder is up, so the first attempt below waits for
    // it.
    write_text(holder + ".mode", "hold " + std::string(kConnectMutex) + "\nreport " + ready + "\n");
    auto child = processes->start({environment.drive_map().from_host(holder), {"60"}, "", {}});
    ASSERT_TRUE(child) << child.error().full_text();
    const auto pid = (*child)->pid();
    // Handed over before the next assertion, so that TearDown ends the holder if the test stops
    // early.
    children.push_back(std::move(*child));
    ASSERT_TRUE(wait_for_file(ready));

    auto busy = connect_to_server(context(), "server3:Legacy");
    ASSERT_FALSE(busy);
    EXPECT_EQ(busy.error().message, "Идёт запуск RAGE MP");

    ::kill(static_cast<pid_t>(pid), SIGKILL);
    (void)children.back()->wait();
    // The holder is already reaped, so TearDown must not signal its pid, which the system may have
    // given to another process.
    children.clear();
    // The same call that was refused above now has to pass, with only the holder's death in
    // between.
    auto reply = connect_to_server(context(), "server3:Legacy");
    EXPECT_TRUE(reply) << (reply ? "" : reply.error().full_text());
}

} // namespace
} // namespace korvel::game
