/*
 * Exercises two actions on running programs, bringing the client's window to the front and asking
 * the game to close, against a fake process table and window list. A case starts from the same
 * working world, may break something in it, and compares the error text, where an empty string
 * means success. Both actions refuse a running copy whose image path differs from the installed
 * file.
 */
#include "game/close_focus.hpp"

#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::game {
namespace {

using platform::TopWindow;
using testing::GameWorld;

// The client at its standard place and a Legacy game found by Rockstar's record, both running.
class CloseFocusTest : public ::testing::Test {
protected:
    // Must run before a case's setup, which overwrites or removes what is laid down here.
    static void prepare(GameWorld& w) {
        w.write("C:\\RAGEMP\\ragemp_v.exe", "");
        w.legacy("D:\\GTA");
        w.set_string(platform::Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
                     "D:\\GTA");
        w.processes.processes = {{1, "systemd"}, {50, "ragemp_v.exe"}, {60, "GTA5.exe"}};
        // The image path as the process table gives it: the host form of the same files.
        w.processes.image_paths[50] = w.drives().from_host(w.host("C:\\RAGEMP\\ragemp_v.exe"));
        w.processes.image_paths[60] = w.drives().from_host(w.host("D:\\GTA\\GTA5.exe"));
        // The fields are the window's number, then visible, minimised and owned, as the row with
        // windows 501 to 503 shows.
        w.windows.windows[50] = {{500, true, false, false}};
        w.windows.windows[60] = {{600, true, false, false}};
    }
};

TEST_F(CloseFocusTest, FocusChecksTheClientThenTakesItsFirstVisibleUnownedWindow) {
    struct Case {
        const char* name;
        std::function<void(GameWorld&)> setup;
        std::string error; // empty: focused
        // Actions that succeeded, with the window's number; a refused focus must leave this empty.
        std::vector<std::pair<std::string, std::uint32_t>> done;
    };
    const std::vector<Case> cases{
        {"the client's window", {}, "", {{"front", 500}}},
        {"a minimised window counts; hidden and owned ones do not",
         [](GameWorld& w) {
             // 501 is hidden and 502 has an owner; 503 is minimised but visible, so it is taken.
             w.windows.windows[50] = {{501, false, false, false}, {502, true, false, true}, {503, true, true, false}};
         },
         "",
         {{"front", 503}}},
        {"a failed action tries the next window",
         [](GameWorld& w) {
             // 504 refuses, so 505 gets the action and is the one recorded.
             w.windows.windows[50] = {{504, true, false, false}, {505, true, false, false}};
             w.windows.failing = {504};
         },
         "",
         {{"front", 505}}},
        {"no client runs",
         [](GameWorld& w) {
             // Pid 1 stays because scan_game_processes treats an empty list as a failed read, not
             // as nothing running.
             w.processes.processes = {{1, "systemd"}};
         },
         "RAGE MP уже закрыт",
         {}},
        {"no client found",
         [](GameWorld& w) { std::filesystem::remove(w.host("C:\\RAGEMP\\ragemp_v.exe")); },
         "Укажите ragemp_v.exe в настройках",
         {}},
        {"image unreadable",
         [](GameWorld& w) { w.processes.image_paths.erase(50); },
         "Не удалось проверить процесс RAGE MP",
         {}},
        {"another copy",
         [](GameWorld& w) {
             // Both copies exist and the pid is right; the image path alone gives the difference
             // away.
             w.write("D:\\Copy\\ragemp_v.exe", "");
             w.processes.image_paths[50] = "D:\\Copy\\ragemp_v.exe";
         },
         "Открыта другая копия RAGE MP",
         {}},
        {"hidden windows only",
         [](GameWorld& w) {
             w.windows.windows[50] = {{506, false, false, false}};
         },
         "Окно RAGE MP недоступно. Проверьте клиент через Alt+Tab.",
         {}},
    };
    for (const auto& c : cases) {
        GameWorld world;
        prepare(world);
        // Rows with {} hold an empty function, and calling one would throw.
        if (c.setup) c.setup(world);
        const auto focused = focus_rage_client(world.services(), false);
        EXPECT_EQ(focused ? std::string() : focused.error().message, c.error) << c.name;
        EXPECT_EQ(world.windows.done, c.done) << c.name;
    }
}

TEST_F(CloseFocusTest, CloseChecksTheNumberTheRunningGameAndItsPath) {
    struct Case {
        const char* name;
        // Text, since close_game parses it itself: "+60" is 60, "6x" and "" fail as numbers, while
        // 0 and 61 are numbers that do not match the running game, pid 60.
        std::string pid;
        std::function<void(GameWorld&)> setup;
        std::string error;
    };
    const std::vector<Case> cases{
        {"the running game", "60", {}, ""},
        {"a leading plus", "+60", {}, ""},
        {"not a number", "6x", {}, "invalid digit found in string"},
        {"empty", "", {}, "cannot parse integer from empty string"},
        {"zero", "0", {}, "Состояние игры изменилось. Проверьте окно GTA V."},
        {"a replaced pid", "61", {}, "Состояние игры изменилось. Проверьте окно GTA V."},
        {"no installation of the running edition", [] { return std::string("60"); }(),
         [](GameWorld& w) { std::filesystem::remove(w.host("D:\\GTA\\GTA5.exe")); },
         "Проверьте путь GTA V в настройках"},
        {"a second copy elsewhere", "60",
         [](GameWorld& w) {
             // The pid matches, so the path is what stops the request.
             w.write("D:\\Other\\GTA5.exe", "");
             w.processes.image_paths[60] = "D:\\Other\\GTA5.exe";
         },
         "Путь запущенной игры отличается. Выйдите через меню GTA V."},
        {"image unreadable", "60", [](GameWorld& w) { w.processes.image_paths.erase(60); },
         "Нет доступа к окну GTA V. Выйдите через меню игры."},
        {"no window takes the request", "60", [](GameWorld& w) { w.windows.failing = {600}; },
         "Окно GTA V недоступно. Выйдите через меню игры."},
    };
    for (const auto& c : cases) {
        GameWorld world;
        prepare(world);
        if (c.setup) c.setup(world);
        const auto closed = close_game(world.services(), false, c.pid);
        EXPECT_EQ(closed ? std::string() : closed.error().message, c.error) << c.name;
    }
    // Both actions succeed in this world without the flag, as the first row of each table shows,
    // so the refusal comes from the preview flag alone.
    GameWorld preview;
    prepare(preview);
    EXPECT_EQ(close_game(preview.services(), true, "60").error().message, "Предпросмотр");
    EXPECT_EQ(focus_rage_client(preview.services(), true).error().message, "Предпросмотр");
}

} // namespace
} // namespace korvel::game
