/*
 * Checks how the autostart entry is built and recognised and how registry values are read as text.
 * The parameterised tests run once on a file-backed registry and once on an in-memory double, so
 * both must agree on letter case, value types and missing keys. put() prepares a value, and
 * startup() asks autostart_state and unwraps its JSON answer. The final test covers read errors
 * and a damaged store.
 */
#include "app/autostart.hpp"
#include "platform/testing/fakes.hpp"
#include "unit/platform/temp_dir.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::app {
namespace {

using platform::Hive;
using platform::RegistryValue;
using namespace std::string_literals;

// The folder name contains a space, so without quotes the command could be split in the middle of
// the path.
constexpr const char* kExe = "Z:\\home\\u\\.local\\share\\Programs\\Korvel Launcher\\Korvel-Launcher.exe";

// Every case runs against the real file store and against the double.
class AutostartTest : public ::testing::TestWithParam<bool> {
protected:
    // Declared before the registry so that the folder outlives the file store that works inside
    // it.
    korvel::testing::TempDir dir;
    std::unique_ptr<platform::Registry> registry;
    platform::testing::FakeProcesses processes;

    void SetUp() override {
        processes.exe_path = std::string(kExe);
        // True selects the file store. Its drive lookup finds nothing, so no result depends on the
        // drives of the machine running the test.
        if (GetParam()) {
            registry = platform::make_file_registry(
                dir / "registry", dir / "autostart",
                platform::DriveMap::from_lookup([](std::string_view) { return std::optional<std::string>(); }));
        } else {
            registry = std::make_unique<platform::testing::FakeRegistry>();
        }
    }
    void put(std::string_view path, std::string_view name, const RegistryValue& value) {
        // Called repeatedly for the same key, so creating one that exists must succeed too.
        ASSERT_TRUE(registry->create_key(Hive::current_user, path));
        ASSERT_TRUE(registry->write_value(Hive::current_user, path, name, value));
    }
    bool startup() {
        auto state = autostart_state(*registry, processes);
        EXPECT_TRUE(state) << state.error().full_text();
        return state->at("desktop").at("startup").as_bool();
    }
};

TEST_P(AutostartTest, CommandQuotesTheRunningExecutable) {
    EXPECT_EQ(autostart_command(processes), "\""s + kExe + "\" --tray");
    // A failure to find the executable's path is passed on unchanged by both functions, rather
    // than being read as "startup is off".
    processes.exe_path = std::unexpected(Error{"Системная ошибка 5", {}});
    EXPECT_EQ(autostart_command(processes).error().message, "Системная ошибка 5");
    EXPECT_EQ(autostart_state(*registry, processes).error().message, "Системная ошибка 5");
}

TEST_P(AutostartTest, StartupOnlyForExactlyThisCopysCommand) {
    EXPECT_FALSE(startup()); // no Run key at all
    const std::string exact = "\""s + kExe + "\" --tray";
    struct Case {
        std::string data;
        bool on;
    };
    // Apart from trailing NULs the comparison is byte for byte: a lower-case drive letter, missing
    // quotes, a missing "--tray" or one more flag each count as off.
    const Case cases[] = {
        {exact, true},
        {exact + "\0"s, true}, // a trailing NUL, as Windows writers often store
        {"\""s + "z:\\home\\u\\.local\\share\\Programs\\Korvel Launcher\\Korvel-Launcher.exe" + "\" --tray", false},
        {std::string(kExe) + " --tray", false},
        {"\""s + kExe + "\"", false},
        {exact + " --safe-mode", false},
        {"\"Z:\\other\\Korvel-Launcher.exe\" --tray", false},
        {"", false},
    };
    for (const auto& c : cases) {
        put(kAutostartKey, kAutostartValue, RegistryValue::string(c.data));
        EXPECT_EQ(startup(), c.on) << c.data;
    }
    // The value's name matches in any letter case.
    ASSERT_TRUE(registry->delete_value(Hive::current_user, kAutostartKey, kAutostartValue));
    // The usual name was deleted just before, so only this upper-case spelling can give the
    // answer.
    put(kAutostartKey, "KORVEL-COMMUNITY-LAUNCHER", RegistryValue::string(exact));
    EXPECT_TRUE(startup());
    // A value of another type never counts.
    put(kAutostartKey, kAutostartValue, RegistryValue::dword(1));
    // Names ignore case, so the number replaced the upper-case string; had both remained, the
    // exact command could still have been found.
    EXPECT_FALSE(startup());
    auto state = autostart_state(*registry, processes);
    EXPECT_EQ(json::stringify(*state), R"({"desktop":{"startup":false}})");
}

TEST_P(AutostartTest, ReadsStringTypesOnly) {
    const std::string key = "Software\\RAGE-MP";
    // Both trailing NULs must go, leaving "C:\Games\GTA V".
    put(key, "sz", RegistryValue::string("C:\\Games\\GTA V\0\0"s));
    put(key, "expand", RegistryValue::expand_string("%LOCALAPPDATA%\\x"));
    // Items are joined with a newline and an empty one keeps its place, so a, nothing, b reads as
    // "a\n\nb".
    put(key, "multi", RegistryValue::multi_string({"a", "", "b"}));
    put(key, "dword", RegistryValue::dword(22631));
    put(key, "qword", RegistryValue::qword(1));
    put(key, "binary", RegistryValue::binary({'a', 0}));
    // An empty name addresses the key's default value.
    put(key, "", RegistryValue::string("default"));
    const std::map<std::string, std::optional<std::string>> want = {
        {"sz", "C:\\Games\\GTA V"}, {"expand", "%LOCALAPPDATA%\\x"}, {"multi", "a\n\nb"}, {"dword", std::nullopt},
        {"qword", std::nullopt},    {"binary", std::nullopt},        {"", "default"},     {"missing", std::nullopt},
    };
    // The key was written as "Software\RAGE-MP" and is read in lower case, so key paths ignore
    // letter case as well.
    for (const auto& [name, text] : want)
        EXPECT_EQ(read_registry_string(*registry, Hive::current_user, "software\\rage-mp", name), text) << name;
    EXPECT_EQ(read_registry_string(*registry, Hive::current_user, "Software\\Missing", "sz"), std::nullopt);
    // The value exists only under the current user; the other hive is not searched in its place or
    // filled from it.
    EXPECT_EQ(read_registry_string(*registry, Hive::local_machine, key, "sz"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(Stores, AutostartTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "FileStore" : "Double"; });

TEST(ReadRegistryString, AnyErrorReadsAsNone) {
    platform::testing::FakeRegistry reg;
    reg.put(Hive::current_user, "K", "v", RegistryValue::string("x"));
    // The value is still stored, so the empty answer comes from the failed read and not from a
    // missing name.
    reg.fail_read(Hive::current_user, "K", "v");
    EXPECT_EQ(read_registry_string(reg, Hive::current_user, "K", "v"), std::nullopt);
    reg.put(Hive::local_machine, "K", "v", RegistryValue::string("x"));
    reg.deny_key(Hive::local_machine, "K");
    EXPECT_EQ(read_registry_string(reg, Hive::local_machine, "K", "v"), std::nullopt);

    // A damaged hive on disk reads as none and stays as it was.
    korvel::testing::TempDir dir;
    // JSON cut off in the middle, as an interrupted write could leave it. The comparison at the
    // end shows that reading neither repairs nor replaces the file.
    korvel::testing::write_text(dir / "HKCU.json", "{\"keys\": {\"K\": ");
    auto store = platform::make_file_registry(
        dir.path(), dir / "autostart",
        platform::DriveMap::from_lookup([](std::string_view) { return std::optional<std::string>(); }));
    EXPECT_EQ(read_registry_string(*store, Hive::current_user, "K", "v"), std::nullopt);
    EXPECT_EQ(korvel::testing::read_text(dir / "HKCU.json"), "{\"keys\": {\"K\": ");
}

} // namespace
} // namespace korvel::app
