/*
 * Serves the flow's requests through one shared set of platform services, built on first use.
 * Folder and program paths come from the platform in Windows form and are mapped to host paths
 * through the drive map; a program to be started goes the opposite way. The event helpers turn
 * failures into null or false, so the flow treats an event it cannot reach like an absent one,
 * while folder lookups and program starts return their errors.
 */
#include "launcher/launcher_system.hpp"

#include "korvel/build_settings.hpp"
#include "platform/environment.hpp"
#include "platform/services.hpp"

#include <cstdlib>
#include <ctime>
#include <sys/stat.h>

namespace korvel::launcher::system {
namespace {

constexpr const char* kFolderNotFound = "Не найдена папка";

// Debian's interpreter, never one found on PATH.
constexpr const char* kInstallInterpreter = "/usr/bin/python3";

// The platform services, made once: the flow is one pass on one thread.
struct Platform {
    // Members are initialised in the order they are declared: the drive map needs the environment,
    // and the processes need the drive map. Reordering them would read members that are not built
    // yet.
    std::unique_ptr<platform::Environment> environment = platform::make_process_environment();
    platform::DriveMap drives = environment->drive_map();
    std::unique_ptr<platform::Processes> processes = platform::make_proc_processes(drives);
    // Kept as a Result, so a failure here leaves folders and processes usable; named_objects then
    // gives null, and no event can be opened.
    Result<std::unique_ptr<platform::NamedObjects>> objects = platform::make_file_named_objects(*environment);
};

Platform& the_platform() {
    static Platform platform;
    return platform;
}

// Fails when the variable has no value or its path has no host form. Whether the folder exists is
// not checked here.
Result<std::filesystem::path> known_folder(std::string_view variable) {
    auto& p = the_platform();
    const auto value = p.environment->get(variable);
    if (!value) return fail(kFolderNotFound, std::string(variable));
    auto host = p.drives.to_host(*value);
    if (!host) return std::unexpected(wrap(std::move(host.error()), kFolderNotFound));
    return std::filesystem::path(*host);
}

platform::NamedObjects* named_objects() {
    auto& objects = the_platform().objects;
    return objects ? objects->get() : nullptr;
}

} // namespace

Result<std::filesystem::path> local_app_data() { return known_folder(platform::kLocalAppData); }

std::string local_app_data_text() {
    return the_platform().environment->get(platform::kLocalAppData).value_or(std::string());
}

Result<std::filesystem::path> temporary_folder() {
    auto folder = known_folder(platform::kTemp);
    // The default temporary folder lives on a mapped drive that a fresh desktop has not made yet.
    if (folder) {
        // A failure to create the folder is dropped, and the path is returned all the same.
        std::error_code ignored;
        std::filesystem::create_directories(*folder, ignored);
    }
    return folder;
}

Result<std::filesystem::path> running_program() {
    auto& p = the_platform();
    auto path = p.processes->current_exe_path();
    if (!path) return std::unexpected(path.error());
    auto host = p.drives.to_host(*path);
    if (!host) return std::unexpected(host.error());
    return std::filesystem::path(*host);
}

bool is_same_program(const std::filesystem::path& self, const std::filesystem::path& installed) {
    struct stat self_info {};
    struct stat installed_info {};
    // Equal device and inode numbers mean one file, whatever links the two paths go through.
    if (::stat(self.c_str(), &self_info) == 0 && ::stat(installed.c_str(), &installed_info) == 0 &&
        self_info.st_dev == installed_info.st_dev && self_info.st_ino == installed_info.st_ino)
        return true;
    std::error_code error;
    // Covers the case where stat failed or the numbers differ, for example when nothing is
    // installed yet: weakly_canonical accepts a path whose last parts do not exist. An error on
    // either path counts as not the same program.
    const auto canonical_installed = std::filesystem::weakly_canonical(installed, error);
    if (error) return false;
    const auto canonical_self = std::filesystem::weakly_canonical(self, error);
    return !error && canonical_self == canonical_installed;
}

std::string windows_form(const std::filesystem::path& host_path) {
    return the_platform().drives.from_host(host_path.string());
}

std::filesystem::path install_interpreter() {
    if constexpr (settings::kTestHooks) {
        // Flow tests run against a recording interpreter.
        if (const char* override_path = std::getenv("KORVEL_TEST_INSTALL_INTERPRETER");
            override_path != nullptr && *override_path != '\0')
            return override_path;
    }
    return kInstallInterpreter;
}

// The result is discarded, so a start goes on even if the variable could not be set.
void set_environment(const std::string& name, const std::string& value) {
    (void)the_platform().environment->set(name, value);
}

std::uint64_t unix_time_ms() {
    struct timespec now {};
    // A failing clock or a time before 1970 gives 0. Otherwise 1700 s and 250000000 ns give
    // 1700000 + 250 = 1700250 ms.
    if (::clock_gettime(CLOCK_REALTIME, &now) != 0 || now.tv_sec < 0) return 0;
    return static_cast<std::uint64_t>(now.tv_sec) * 1000U + static_cast<std::uint64_t>(now.tv_nsec) / 1000000U;
}

long own_process_id() { return static_cast<long>(the_platform().processes->current_pid()); }

// Null stands both for a missing event and for a failure to open one; callers cannot tell them
// apart.
std::unique_ptr<platform::Event> open_event(const std::string& name) {
    auto* objects = named_objects();
    if (objects == nullptr) return nullptr;
    auto event = objects->open_event(name);
    return event ? std::move(*event) : nullptr;
}

bool signal_event(const std::string& name) {
    auto event = open_event(name);
    return event != nullptr && event->set().has_value();
}

bool is_event_live(const std::string& name) {
    auto event = open_event(name);
    if (event == nullptr) return false;
    auto state = event->wait(std::chrono::milliseconds(0));
    // The zero wait returns at once, and timed_out is the wanted answer: the event is there but
    // not set. A signalled event or a failed wait gives false.
    return state && *state == platform::WaitResult::timed_out;
}

Result<std::unique_ptr<platform::ChildProcess>> start_program(const std::filesystem::path& program,
                                                              const std::vector<std::string>& args,
                                                              const std::filesystem::path& working_folder,
                                                              const EnvironmentChanges* environment, bool detached) {
    auto& p = the_platform();
    platform::StartRequest request;
    // The program and working folder are converted to Windows form here, so callers pass host
    // paths. The arguments are handed on untouched.
    request.program = p.drives.from_host(program.string());
    request.arguments = args;
    request.working_folder = p.drives.from_host(working_folder.string());
    // Empty optionals are copied along with the values, since they mark variables to remove. A
    // null pointer leaves the list of changes empty.
    if (environment != nullptr) request.environment.assign(environment->begin(), environment->end());
    request.detached = detached;
    return p.processes->start(request);
}

} // namespace korvel::launcher::system
