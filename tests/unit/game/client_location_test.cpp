/*
 * Checks how two programs are found, the RAGE MP client and the official launcher, from saved
 * choices, registry values and standard folders. Each table row fills a fresh world, and the path
 * returned is compared with the expected one. Rows that offer several valid places at once fix
 * which of them wins, while others show what makes a candidate fail. The text parser for the
 * registered command is tested alone at the end, without a disk.
 */
#include "game/client_location.hpp"

#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::game {
namespace {

using platform::Hive;
using testing::GameWorld;

constexpr std::string_view kRageKey = "Software\\RAGE-MP";
// The command sits in the key's unnamed value, hence the empty value name in the rows below.
constexpr std::string_view kHandlerKey = "rage\\shell\\open\\command";

TEST(FindRagempExe, TakesTheFirstExistingCandidateInOrder) {
    struct Case {
        const char* name;
        std::function<void(GameWorld&)> setup;
        std::optional<std::string> expected;
    };
    const std::vector<Case> cases{
        {"nothing installed", [](GameWorld&) {}, std::nullopt},
        {"the saved choice wins over every other place",
         [](GameWorld& w) {
             // Three places are valid at once, so the order alone decides. The saved text ends in
             // a newline that must not reach the path.
             w.write("D:\\Mine\\ragemp_v.exe", "");
             w.save("rage-client.txt", "D:\\Mine\\ragemp_v.exe\n");
             w.write("D:\\Rage\\ragemp_v.exe", "");
             w.set_string(Hive::current_user, kRageKey, "rage_path", "D:\\Rage");
             w.write("C:\\RAGEMP\\ragemp_v.exe", "");
         },
         "D:\\Mine\\ragemp_v.exe"},
        {"a saved choice naming another file is passed over",
         [](GameWorld& w) {
             // This file exists, so it is its name that rules it out.
             w.write("D:\\Mine\\other.exe", "");
             w.save("rage-client.txt", "D:\\Mine\\other.exe");
             w.write("C:\\RAGEMP\\ragemp_v.exe", "");
         },
         "C:\\RAGEMP\\ragemp_v.exe"},
        {"rage_path as the client folder",
         [](GameWorld& w) {
             w.write("D:\\Rage\\ragemp_v.exe", "");
             w.set_string(Hive::current_user, kRageKey, "rage_path", "D:\\Rage");
         },
         "D:\\Rage\\ragemp_v.exe"},
        {"rage_path as the full path passes after the handler",
         [](GameWorld& w) {
             // Read as a folder, this value would give D:\Rage\ragemp_v.exe\ragemp_v.exe, which
             // does not exist. The handler is tried before the value is read as a full path.
             w.write("D:\\Rage\\ragemp_v.exe", "");
             w.set_string(Hive::current_user, kRageKey, "rage_path", "D:\\Rage\\ragemp_v.exe");
             w.write("D:\\Handler\\ragemp_v.exe", "");
             w.set_string(Hive::classes_root, kHandlerKey, "", "\"D:\\Handler\\ragemp_v.exe\" \"%1\"");
         },
         "D:\\Handler\\ragemp_v.exe"},
        {"rage_path as the full path",
         [](GameWorld& w) {
             w.write("D:\\Rage\\ragemp_v.exe", "");
             w.set_string(Hive::current_user, kRageKey, "rage_path", "D:\\Rage\\ragemp_v.exe");
         },
         "D:\\Rage\\ragemp_v.exe"},
        {"a quoted handler with its argument",
         [](GameWorld& w) {
             // Outer spaces are dropped, and the quotes mark the end of a path that has spaces
             // itself.
             w.write("D:\\Program Files\\RAGE MP\\ragemp_v.exe", "");
             w.set_string(Hive::classes_root, kHandlerKey, "",
                          "  \"D:\\Program Files\\RAGE MP\\ragemp_v.exe\" \"%1\"  ");
         },
         "D:\\Program Files\\RAGE MP\\ragemp_v.exe"},
        {"an unquoted handler in capitals",
         [](GameWorld& w) {
             w.write("D:\\RAGE\\RAGEMP_V.EXE", "");
             w.set_string(Hive::classes_root, kHandlerKey, "", "D:\\RAGE\\RAGEMP_V.EXE %1");
         },
         "D:\\RAGE\\RAGEMP_V.EXE"},
        {"a handler without .exe or closing quote, then a relative one",
         [](GameWorld& w) {
             // Two bad sources in one world: an open quote gives no program, and the rage_path
             // "RAGE" is relative.
             w.write("D:\\RAGE\\ragemp_v", "");
             w.set_string(Hive::classes_root, kHandlerKey, "", "\"D:\\RAGE\\ragemp_v.exe %1");
             w.set_string(Hive::current_user, kRageKey, "rage_path", "RAGE");
         },
         std::nullopt},
        {"an unquoted handler without .exe",
         [](GameWorld& w) {
             // An unquoted program ends at ".exe"; without one there is no candidate, though the
             // file named before the space exists.
             w.write("D:\\RAGE\\ragemp_v", "");
             w.set_string(Hive::classes_root, kHandlerKey, "", "D:\\RAGE\\ragemp_v %1");
         },
         std::nullopt},
        {"a UNC rage_path never passes",
         [](GameWorld& w) { w.set_string(Hive::current_user, kRageKey, "rage_path", "\\\\server\\RAGE"); },
         std::nullopt},
        {"ProgramFiles", [](GameWorld& w) { w.write("C:\\Program Files\\RAGEMP\\ragemp_v.exe", ""); },
         "C:\\Program Files\\RAGEMP\\ragemp_v.exe"},
        {"LOCALAPPDATA before the fixed place",
         [](GameWorld& w) {
             w.write(std::string(testing::kLocalAppData) + "\\Programs\\RAGEMP\\ragemp_v.exe", "");
             w.write("C:\\RAGEMP\\ragemp_v.exe", "");
         },
         std::string(testing::kLocalAppData) + "\\Programs\\RAGEMP\\ragemp_v.exe"},
    };
    for (const auto& c : cases) {
        // Files and registry values left by one row would be candidates in the next.
        GameWorld world;
        c.setup(world);
        EXPECT_EQ(find_ragemp_exe(world.services()), c.expected) << c.name;
    }
}

TEST(OfficialLauncherPath, IsTheSavedChoiceOnlyWhenItNamesTheLauncher) {
    GameWorld world;
    // The default comes back though no launcher exists in this world, so a caller must still check
    // the file.
    EXPECT_EQ(official_launcher_path(world.services()), kDefaultOfficialLauncher);

    world.write("D:\\Korvel\\Other.exe", "");
    world.save("client.txt", "D:\\Korvel\\Other.exe");
    EXPECT_EQ(official_launcher_path(world.services()), kDefaultOfficialLauncher);

    // The name fits apart from letter case, but the file is not there yet. Creating it changes the
    // answer with no new save, so the result is not kept from the call before.
    world.save("client.txt", "D:\\Korvel\\korvellauncher.EXE");
    EXPECT_EQ(official_launcher_path(world.services()), kDefaultOfficialLauncher);
    world.write("D:\\Korvel\\korvellauncher.EXE", "");
    EXPECT_EQ(official_launcher_path(world.services()), "D:\\Korvel\\korvellauncher.EXE");
}

TEST(HandlerProgram, ReadsTheQuotedOrTheExePart) {
    EXPECT_EQ(detail::handler_program("\"C:\\a b\\x.exe\" \"%1\""), "C:\\a b\\x.exe");
    EXPECT_EQ(detail::handler_program("C:\\R\\X.ExE --url %1"), "C:\\R\\X.ExE");
    // The first ".exe" ends an unquoted program, whatever its case and whatever follows it.
    EXPECT_EQ(detail::handler_program("C:\\R\\x.exe.exe"), "C:\\R\\x.exe");
    EXPECT_EQ(detail::handler_program("\"C:\\R\\x.exe"), std::nullopt);
    EXPECT_EQ(detail::handler_program("C:\\R\\x %1"), std::nullopt);
}

} // namespace
} // namespace korvel::game
