// One start's profile preparation in a process of its own:
//   import_child LOCALAPPDATA   (a host path)
// Exit code 0 when the profile is ready, 1 with the error on standard error.
#include "app/data_root.hpp"

#include <cstdio>
#include <string>

using namespace korvel;

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: import_child LOCALAPPDATA\n");
        return 2;
    }
    app::DataPlaces places{platform::from_host_path(argv[1]),
                           platform::DriveMap::from_lookup([](std::string_view) { return std::nullopt; })};
    auto profile = app::prepare_webview_profile(places, false);
    if (!profile) {
        std::fprintf(stderr, "%s\n", profile.error().full_text().c_str());
        return 1;
    }
    return 0;
}
