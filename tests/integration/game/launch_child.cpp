// One launch attempt in a process of its own, for the test that kills it at each registry change:
//   launch_child DIR start|fail-start
// DIR holds drives c and d (the game, the client) and the registry store; the client's start answers success, or
// fails so the values are restored. Exit code 0 launched, 1 refused or failed.
#include "game/launch.hpp"
#include "korvel/build_settings.hpp"
#include "platform/services.hpp"
#include "platform/testing/fakes.hpp"

#include <cstdio>
#include <string>

using namespace korvel;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: launch_child DIR start|fail-start\n");
        return 2;
    }
    const std::string dir = argv[1];
    platform::testing::FakeEnvironment environment;
    environment.variables["KORVEL_DRIVE_C"] = dir + "/c";
    environment.variables["KORVEL_DRIVE_D"] = dir + "/d";
    environment.variables["LOCALAPPDATA"] = "C:\\Users\\u\\AppData\\Local";
    environment.variables["ProgramData"] = "C:\\ProgramData";
    environment.variables["ProgramFiles"] = "C:\\Program Files";
    auto registry = platform::make_file_registry(dir + "/registry", dir + "/autostart", environment.drive_map());
    platform::testing::FakeNamedObjects objects;
    platform::testing::FakeProcesses processes;
    platform::testing::FakeLinks links;
    processes.processes = {{1, "systemd"}};
    if (std::string(argv[2]) == "fail-start") processes.start_failures[1] = platform::testing::scripted_error();

    app::State state{app::StartupFlags{.terms_accepted = true}};
    ManualClock clock;
    state.servers.with([&](auto& servers) {
        servers["server3"] =
            app::ServerEntry{"s3." + std::string(settings::kSiteHost), "Korvel 3", clock.now(), 22005, true};
    });
    game::LaunchContext context{state, {environment, *registry, objects, processes, links}, false, clock, [] {
                                    return Result<std::string>("wait-1");
                                }};
    auto launched = game::connect_to_server(context, "server3:Legacy");
    if (!launched) {
        if (processes.start_failures.empty()) std::fprintf(stderr, "%s\n", launched.error().full_text().c_str());
        return 1;
    }
    return 0;
}
