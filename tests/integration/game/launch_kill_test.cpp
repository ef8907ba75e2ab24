// The launch's client values under SIGKILL: a real launch process is cut at each change of the registry store in
// turn, and the store must hold either the values from before or the whole launch set, never a mix; the next
// attempt then runs cleanly and leaves nothing of the cut one behind.
#include "korvel/build_settings.hpp"
#include "platform/registry_document.hpp"
#include "platform/services.hpp"
#include "platform/testing/fakes.hpp"
#include "testing/kill_points.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>

namespace korvel::game {
namespace {

namespace fs = std::filesystem;
using korvel::testing::write_text;
using platform::Hive;
using platform::RegistryValue;

constexpr std::string_view kRage = "Software\\RAGE-MP";
const std::vector<std::string> kNames = {"launch.type", "launch.ip",   "launch.port", "launch.password",
                                         "rage_path",   "game_v_path", "type"};
using Values = std::map<std::string, std::optional<RegistryValue>>;

class LaunchKillTest : public ::testing::Test {
protected:
    void SetUp() override {
        write_text(dir / "c/RAGEMP/ragemp_v.exe", "");
        write_text(dir / "d/Epic/GTAV/GTA5.exe", "");
        write_text(dir / "c/ProgramData/Epic/EpicGamesLauncher/Data/Manifests/a.item",
                   R"({"InstallLocation": "D:\\Epic\\GTAV"})");
        auto store = registry();
        // The client's own settings before the launch: one of another type, one foreign text, the rest absent.
        ASSERT_TRUE(store->update_values(Hive::current_user, kRage,
                                         std::vector<platform::ValueChange>{
                                             {"launch.port", RegistryValue::dword(22005)},
                                             {"launch.ip", RegistryValue::string("old.example")},
                                             {"type", RegistryValue::string("steam")},
                                         }));
        old_values = values();
    }

    std::unique_ptr<platform::Registry> registry() const {
        platform::testing::FakeEnvironment environment;
        return platform::make_file_registry(dir / "registry", dir / "autostart", environment.drive_map());
    }
    Values values() const {
        Values out;
        auto store = registry();
        for (const auto& name : kNames) {
            auto read = store->read_value(Hive::current_user, kRage, name);
            out[name] = read ? *read : std::nullopt;
        }
        return out;
    }
    static Values launch_set() {
        Values out;
        const std::map<std::string, std::string> data = {{"launch.type", "connect"},
                                                         {"launch.ip", "s3." + std::string(settings::kSiteHost)},
                                                         {"launch.port", "22005"},
                                                         {"launch.password", ""},
                                                         {"rage_path", "C:\\RAGEMP"},
                                                         {"game_v_path", "D:\\Epic\\GTAV"},
                                                         {"type", "egs"}};
        for (const auto& [name, text] : data) out[name] = RegistryValue::string(text);
        return out;
    }
    void put_back_old_values() const {
        std::vector<platform::ValueChange> changes;
        for (const auto& [name, value] : old_values) changes.push_back({name, value});
        ASSERT_TRUE(registry()->update_values(Hive::current_user, kRage, changes));
        ASSERT_EQ(values(), old_values);
    }
    // The store's files: each hive's document and lock, nothing else.
    std::set<std::string> registry_files() const {
        std::set<std::string> names;
        for (const auto& entry : fs::directory_iterator(dir / "registry")) names.insert(entry.path().filename());
        return names;
    }
    std::vector<std::string> child(const char* mode) const { return {LAUNCH_CHILD, dir.path().string(), mode}; }

    korvel::testing::TempDir dir;
    korvel::testing::TempDir scratch;
    korvel::testing::KillPoints points{dir / "registry", scratch / "kill.log"};
    Values old_values;
};

TEST_F(LaunchKillTest, ACutLaunchLeavesTheOldValuesOrTheWholeSetAndTheNextAttemptCleansUp) {
    const auto environment = korvel::testing::own_environment();
    for (const char* mode : {"start", "fail-start"}) {
        SCOPED_TRACE(mode);
        put_back_old_values();
        const auto listed = points.list(child(mode), environment, dir.path());
        // The launch's update (and the restore's, when the start fails): lock, temporary file, write, rename.
        ASSERT_GE(listed.size(), std::string_view(mode) == "start" ? 3u : 6u);
        ASSERT_EQ(values(), std::string_view(mode) == "start" ? launch_set() : old_values);
        for (long at = 1; at <= static_cast<long>(listed.size()); ++at) {
            SCOPED_TRACE(listed[at - 1].call + " " + listed[at - 1].path);
            put_back_old_values();
            const auto run = points.cut(child(mode), environment, dir.path(), at);
            ASSERT_TRUE(run.killed) << "the cut is at a call the listing saw";
            const Values after_cut = values();
            EXPECT_TRUE(after_cut == old_values || after_cut == launch_set()) << "a mix of old and new values";

            // The next attempt: it goes through, or (start failing again) puts back what the cut left.
            const auto next = korvel::testing::run_program(child(mode), environment, dir.path());
            EXPECT_EQ(next.exit_code, std::string_view(mode) == "start" ? 0 : 1);
            EXPECT_EQ(values(), std::string_view(mode) == "start" ? launch_set() : after_cut);
            for (const auto& name : registry_files())
                EXPECT_TRUE(name == "HKCU.json" || name.ends_with(".lock")) << "a leftover: " << name;
        }
    }
}

} // namespace
} // namespace korvel::game
