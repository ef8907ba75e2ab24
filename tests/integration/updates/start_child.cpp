// The first start after an interrupted update, in a process of its own (a process that began after whatever left
// the files): its updater clears what the update left.
//   start_child EXE DATA_ROOT
// The named objects are those of KORVEL_OBJECTS_DIR.
#include "platform/services.hpp"
#include "platform/update_files.hpp"
#include "platform/win_path.hpp"
#include "updates/update_install.hpp"

#include <cstdio>
#include <string>

using namespace korvel;

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: start_child EXE DATA_ROOT\n");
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
    context.data_root = [&] { return std::filesystem::path(data_root); };
    updates::remove_update_leftovers(context);
    return 0;
}
