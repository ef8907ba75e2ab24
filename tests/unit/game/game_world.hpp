/*
 * Tests lay out folders, files and registry values by Windows path, then hand services() to the
 * code they check. File helpers turn each path into a host path through host(), using the drive
 * map built from the environment, so test and tested code look in the same place. Setup problems
 * are reported as test failures from inside the helpers.
 */
#pragma once
// A desktop for detection tests: drives C and D in a temporary folder, a real registry store beside them, the
// known folders set as on Windows, and process and object doubles.
#include "platform/registry.hpp"
#include "platform/services.hpp"
#include "platform/testing/fakes.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <string_view>
#include <sys/stat.h>

namespace korvel::game::testing {

inline constexpr std::string_view kLocalAppData = "C:\\Users\\u\\AppData\\Local";
// Repeats kLocalAppData as its beginning, and the two must change together: LOCALAPPDATA is set
// from one, while save() writes below the other.
inline constexpr std::string_view kDataRoot = "C:\\Users\\u\\AppData\\Local\\Korvel Launcher";

class GameWorld {
public:
    GameWorld() {
        environment.variables["KORVEL_DRIVE_C"] = dir / "c";
        environment.variables["KORVEL_DRIVE_D"] = dir / "d";
        environment.variables["LOCALAPPDATA"] = kLocalAppData;
        environment.variables["ProgramData"] = "C:\\ProgramData";
        environment.variables["ProgramFiles"] = "C:\\Program Files";
        std::filesystem::create_directories(dir / "c");
        std::filesystem::create_directories(dir / "d");
        // drive_map() is built from the environment, so the drive variables above must be set
        // before this.
        registry = platform::make_file_registry(dir / "registry", dir / "autostart", environment.drive_map());
    }

    // The registry stays owned by this world and the windows double goes out as a pointer, so the
    // world must outlive the result.
    [[nodiscard]] platform::Services services() {
        return {environment, *registry, objects, processes, links, &windows};
    }
    [[nodiscard]] platform::DriveMap drives() const { return environment.drive_map(); }

    // A path that doesn't map fails the test but still yields an empty string, so the caller
    // carries on.
    [[nodiscard]] std::string host(std::string_view windows_path) const {
        auto path = drives().to_host(windows_path);
        EXPECT_TRUE(path) << windows_path;
        return path.value_or(std::string());
    }

    void write(std::string_view windows_path, const std::string& bytes) {
        korvel::testing::write_text(host(windows_path), bytes);
    }
    void folder(std::string_view windows_path) { std::filesystem::create_directories(host(windows_path)); }
    // An installation: the folder with empty executables of these names.
    void install(std::string_view dir, std::initializer_list<std::string_view> executables) {
        folder(dir);
        for (const auto exe : executables) write(std::string(dir) + "\\" + std::string(exe), "");
    }
    // GTA5.exe alone makes a folder Legacy. With GTA5_Enhanced.exe beside it, the folder counts as
    // Enhanced.
    void legacy(std::string_view dir) { install(dir, {"GTA5.exe"}); }
    void enhanced(std::string_view dir) { install(dir, {"GTA5_Enhanced.exe"}); }
    // Opening a pipe to read blocks until a writer comes, so code that opens it like a plain file
    // would hang.
    void pipe_at(std::string_view windows_path) {
        const auto path = host(windows_path);
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << path;
    }

    void set_string(platform::Hive hive, std::string_view key, std::string_view name, std::string_view text) {
        set_value(hive, key, name, platform::RegistryValue::string(text));
    }
    void set_value(platform::Hive hive, std::string_view key, std::string_view name,
                   const platform::RegistryValue& value) {
        // Runs before each write, also for a key that exists already, as when two values go under
        // one key. A failed assertion leaves this helper only, not the calling test.
        ASSERT_TRUE(registry->create_key(hive, key));
        ASSERT_TRUE(registry->write_value(hive, key, name, value));
    }
    // A file of the data root ("game-directory.txt", ...).
    void save(std::string_view name, const std::string& text) {
        write(std::string(kDataRoot) + "\\" + std::string(name), text);
    }

    // Declared first and so destroyed last, after the registry whose store lies inside it.
    korvel::testing::TempDir dir;
    platform::testing::FakeEnvironment environment;
    std::unique_ptr<platform::Registry> registry;
    platform::testing::FakeNamedObjects objects;
    platform::testing::FakeProcesses processes;
    platform::testing::FakeLinks links;
    platform::testing::FakeWindows windows;
};

} // namespace korvel::game::testing
