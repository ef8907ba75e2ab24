/*
 * Gives access to the process environment and answers Windows variable names with values that fit
 * this host. ProcessEnvironment does the raw reads and changes under one process-wide mutex;
 * get_impl puts defaults on top, built from the XDG folders and translated by drive_map. The XDG
 * functions work on whichever Environment they are given, so the same rules hold for another
 * implementation.
 */
#include "platform/environment.hpp"

#include "platform/environment_lock.hpp"
#include "platform/services.hpp"
#include "platform/system_error.hpp"

#include <array>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <pwd.h>
#include <unistd.h>

namespace korvel::platform {
namespace {

constexpr const char* kBadName = "Недопустимое имя переменной окружения";
constexpr const char* kSetFailed = "Не удалось изменить переменную окружения";

// Unset, empty and relative values are all treated as absent, so the folders built from them do
// not depend on the working directory.
bool is_absolute_host(const std::optional<std::string>& v) { return v && !v->empty() && v->front() == '/'; }

std::string home_of(const Environment& env) {
    if (auto home = env.get_raw("HOME"); is_absolute_host(home)) return *home;
    // A session without HOME still has a password-database entry. getpwuid_r, because detection runs on several
    // threads at once and getpwuid fills one static record.
    std::array<char, 16384> buffer{};
    passwd entry{};
    passwd* pw = nullptr;
    // getpwuid_r also returns 0 when the user has no entry and then leaves pw null. pw_dir points
    // into buffer, so it is returned as a string copy.
    if (getpwuid_r(geteuid(), &entry, buffer.data(), buffer.size(), &pw) == 0 && pw != nullptr &&
        pw->pw_dir != nullptr && pw->pw_dir[0] == '/')
        return pw->pw_dir;
    return "/";
}

// A lone slash is kept, so the root does not become an empty path: /data// gives /data, and /
// stays /.
std::string without_trailing_slash(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

std::mutex& env_lock() { return detail::environment_lock(); }

class ProcessEnvironment final : public Environment {
    std::optional<std::string> get_raw_impl(std::string_view name) const override {
        // The lock covers the copy as well as the lookup, since a later setenv or unsetenv may
        // invalidate the pointer from getenv.
        std::lock_guard lock(env_lock());
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    }
    Result<void> set_impl(std::string_view name, std::string_view value) override {
        // An equals sign would shift the border between name and value, and an inner NUL would
        // silently cut either one at c_str().
        if (name.empty() || name.find('=') != std::string_view::npos || name.find('\0') != std::string_view::npos ||
            value.find('\0') != std::string_view::npos)
            return fail(kBadName);
        std::lock_guard lock(env_lock());
        if (::setenv(std::string(name).c_str(), std::string(value).c_str(), 1) != 0)
            return std::unexpected(system_error(kSetFailed, errno));
        return {};
    }
    Result<void> unset_impl(std::string_view name) override {
        if (name.empty() || name.find('=') != std::string_view::npos) return fail(kBadName);
        std::lock_guard lock(env_lock());
        if (::unsetenv(std::string(name).c_str()) != 0) return std::unexpected(system_error(kSetFailed, errno));
        return {};
    }
};

} // namespace

std::mutex& detail::environment_lock() {
    // Created on first use, which the language makes thread-safe, so it also works for code that
    // runs during static initialisation.
    static std::mutex m;
    return m;
}

std::string xdg_data_home(const Environment& env) {
    if (auto v = env.get_raw("XDG_DATA_HOME"); is_absolute_host(v)) return without_trailing_slash(*v);
    return without_trailing_slash(home_of(env)) + "/.local/share";
}

std::string xdg_config_home(const Environment& env) {
    if (auto v = env.get_raw("XDG_CONFIG_HOME"); is_absolute_host(v)) return without_trailing_slash(*v);
    return without_trailing_slash(home_of(env)) + "/.config";
}

// Unlike the two folders above, this one has no fallback: callers must handle its absence.
std::optional<std::string> xdg_runtime_dir(const Environment& env) {
    if (auto v = env.get_raw("XDG_RUNTIME_DIR"); is_absolute_host(v)) return without_trailing_slash(*v);
    return std::nullopt;
}

DriveMap Environment::drive_map() const {
    // Resolved once up front, so the lookup answers XDG_DATA_HOME with the fallback folder even
    // when the variable is unset.
    const std::string data_home = xdg_data_home(*this);
    return DriveMap::from_lookup([&](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return data_home;
        return get_raw(name);
    });
}

// An empty variable counts as unset for the names with a default below. No lock may be held here:
// drive_map and the XDG functions read the environment again, and the mutex is not recursive.
std::optional<std::string> Environment::get_impl(std::string_view name) const {
    auto raw = get_raw_impl(name);
    if (raw && !raw->empty()) return raw;
    struct Default {
        std::string_view name;
        std::string_view value;
    };
    static constexpr std::array<Default, 4> kOnDriveC = {{
        {kProgramData, "C:\\ProgramData"},
        {kProgramFiles, "C:\\Program Files"},
        {kProgramFilesX86, "C:\\Program Files (x86)"},
        {kSystemRoot, "C:\\Windows"},
    }};
    if (name == kLocalAppData) return drive_map().from_host(xdg_data_home(*this));
    if (name == kAppData) return drive_map().from_host(xdg_config_home(*this));
    // Programs are started in the temporary folder, so it must exist: the desktop's own, not one on drive C.
    if (name == kTemp) {
        auto tmpdir = get_raw_impl("TMPDIR");
        return drive_map().from_host(tmpdir && !tmpdir->empty() && tmpdir->front() == '/' ? *tmpdir : "/tmp");
    }
    for (const auto& d : kOnDriveC)
        if (d.name == name) return std::string(d.value);
    // Other names keep the difference between unset (none) and set but empty (an empty string).
    return raw;
}

std::unique_ptr<Environment> make_process_environment() { return std::make_unique<ProcessEnvironment>(); }

} // namespace korvel::platform
