// An install in a process of its own, for the tests that kill one with SIGKILL at a chosen step. Started fresh
// (never forked from a test with server threads, whose locks a forked child could inherit held).
//   install_child EXE DATA_ROOT URL DIGEST SIZE STEP MARKER [WAIT_STEP_MS WAITS]
// Reaching STEP it writes MARKER and waits to be killed; an empty STEP runs the install to its end.
//   install_child EXE DATA_ROOT --next-start
// is the first start after an interrupted update instead: its updater clears what the update left.
#include "platform/services.hpp"
#include "platform/update_files.hpp"
#include "platform/win_path.hpp"
#include "portal/http_client.hpp"
#include "updates/update_install.hpp"
#include "updates/update_swap.hpp"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <fstream>
#include <string>

using namespace korvel;

int main(int argc, char** argv) {
    const bool next_start = argc == 4 && std::string(argv[3]) == "--next-start";
    if (argc < 8 && !next_start) {
        std::fprintf(stderr, "usage: install_child EXE DATA_ROOT URL DIGEST SIZE STEP MARKER [STEP_MS WAITS]\n"
                             "       install_child EXE DATA_ROOT --next-start\n");
        return 2;
    }
    const std::string exe = argv[1];
    const std::string data_root = argv[2];

    app::State state{app::StartupFlags{}};
    auto files = platform::make_update_files();
    auto environment = platform::make_process_environment();
    auto objects = platform::make_file_named_objects(*environment);
    if (!objects) return 3;
    updates::UpdateContext context{state, {}, *files, **objects};
    context.current_exe_path = [&]() -> Result<std::string> { return platform::from_host_path(exe); };
    context.emit = [](json::object) {};
    context.data_root = [&] { return std::filesystem::path(data_root); };
    if (next_start) {
        updates::remove_update_leftovers(context);
        return 0;
    }

    const app::AvailableUpdate release{argv[3], argv[4], std::stoull(argv[5]), {0, 8, 36}};
    const std::string step = argv[6];
    const std::string marker = argv[7];
    updates::SwapTiming timing{.step = std::chrono::milliseconds(argc > 8 ? std::stoi(argv[8]) : 50),
                               .waits = argc > 9 ? std::stoi(argv[9]) : 60};
    context.sleep = [](std::chrono::milliseconds) {};
    context.swap = [&](const updates::SwapRequest& request) {
        return updates::verify_installed_update(context, request, timing);
    };
    context.checkpoint = [&](std::string_view reached) {
        if (reached != step) return;
        std::ofstream(marker) << reached;
        for (;;) ::pause();
    };
    auto done = updates::download_and_install(context, release);
    if (!done) {
        std::fprintf(stderr, "%s\n", done.error().full_text().c_str());
        return 1;
    }
    return 0;
}
