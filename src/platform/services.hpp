#pragma once
// The bundle of desktop services the core passes around: the real Linux ones, or the test doubles.
#include "platform/environment.hpp"
#include "platform/links.hpp"
#include "platform/named_objects.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"
#include "platform/windows.hpp"

#include <memory>

namespace korvel::platform {

struct Services {
    Environment& environment;
    Registry& registry;
    NamedObjects& objects;
    Processes& processes;
    Links& links;
    // Other programs' windows; none in builds without a desktop (then no program has windows).
    Windows* windows = nullptr;
};

// The real services of this desktop, owned together.
class SystemServices {
public:
    // Locations (registry folder, objects folder, autostart folder, drives) are read from the environment now.
    [[nodiscard]] static Result<std::unique_ptr<SystemServices>> create();
    [[nodiscard]] Services services() {
        return {*environment_, *registry_, *objects_, *processes_, *links_, windows_.get()};
    }

private:
    std::unique_ptr<Environment> environment_;
    std::unique_ptr<Registry> registry_;
    std::unique_ptr<NamedObjects> objects_;
    std::unique_ptr<Processes> processes_;
    std::unique_ptr<Links> links_;
    std::unique_ptr<Windows> windows_;
};

// The single real implementations, for callers that need only one.
[[nodiscard]] std::unique_ptr<Environment> make_process_environment();
// Registry files in `registry_dir`; the Run value is mirrored into `autostart_dir` (XDG autostart folder).
[[nodiscard]] std::unique_ptr<Registry> make_file_registry(std::string registry_dir, std::string autostart_dir,
                                                           DriveMap drives);
[[nodiscard]] std::unique_ptr<Registry> make_file_registry(const Environment& env);
// Objects in `objects_dir`, checked (0700, owned by this user) at every create and open.
[[nodiscard]] std::unique_ptr<NamedObjects> make_file_named_objects(std::string objects_dir);
// KORVEL_OBJECTS_DIR, else $XDG_RUNTIME_DIR/korvel-objects, else /tmp/korvel-objects-<uid>.
[[nodiscard]] Result<std::unique_ptr<NamedObjects>> make_file_named_objects(const Environment& env);
[[nodiscard]] std::unique_ptr<Processes> make_proc_processes(DriveMap drives);
// GIO when the build has it; otherwise every open fails with a clear message.
[[nodiscard]] std::unique_ptr<Links> make_desktop_links();
// X11 windows on the display named by DISPLAY (read at each call); none in builds without a desktop.
[[nodiscard]] std::unique_ptr<Windows> make_x11_windows(const Environment& environment);

} // namespace korvel::platform
