/*
 * Sends text messages to game_action() on a real frame and checks what each one does to dialogs,
 * saved paths, the registry, autostart and started processes. A test prepares files and registry
 * values in world, queues the dialog's answer in app, calls act(), then reads the Result, the
 * files on disk and the "ostrel" events. Calls and events pile up in app for the whole test, so
 * later checks count earlier actions as well. The last test covers write_saved_path() alone,
 * without a frame.
 */
#include "game/game_actions.hpp"

#include "app/autostart.hpp"
#include "app/frame.hpp"
#include "host/testing/fake_host.hpp"
#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

namespace korvel::game {
namespace {

using korvel::testing::read_text;

// The real frame on the host double, whose dialogs answer what the test queued.
class GameActionsTest : public ::testing::Test {
protected:
    void SetUp() override { make({}); }
    // May run twice in one test, since SetUp() has already called it with no extra arguments. It
    // replaces the arguments, the mode and the frame, while world, state and app keep what they
    // hold.
    void make(std::vector<std::string> extra) {
        args = {"/opt/korvel/Korvel-Launcher.exe"};
        args.insert(args.end(), extra.begin(), extra.end());
        mode = app::RunMode::from_arguments(args);
        // The task runner calls its task on the spot, so work handed to it is finished by the time
        // act() returns and no test has to wait.
        frame = std::make_unique<app::Frame>(
            state, owners, app, world.services(), mode, args, [](std::function<void()> task) { task(); },
            std::filesystem::temp_directory_path());
        // app outlives the frame, so on a second make() the window is already there and must not
        // be created again.
        if (!app.window("main")) {
            host::WindowOptions window;
            window.label = "main";
            ASSERT_TRUE(app.create_window(window));
        }
    }
    Result<void> act(std::string_view message) { return game_action(*frame, message, seams); }
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        // Events of other names, and events without a payload, are left out, so an empty list does
        // not prove that nothing at all was emitted.
        for (const auto& event : app.events())
            if (event.name == "ostrel" && event.payload) out.push_back(json::stringify(*event.payload));
        return out;
    }
    // The titles of the dialogs shown so far.
    std::vector<std::string> dialog_titles() const {
        std::vector<std::string> out;
        for (const auto& call : app.calls_to("app"))
            if (call.op.starts_with("pick")) out.push_back(call.detail);
        return out;
    }
    // Counts picks on every call target, whereas dialog_titles() looks at "app" alone.
    int dialogs() const {
        int n = 0;
        for (const auto& call : app.calls())
            if (call.op.starts_with("pick")) ++n;
        return n;
    }
    // Reads the file itself through its path on this machine, so a check sees what was really
    // written and not a cached value.
    std::string saved(std::string_view name) const {
        return read_text(world.host(std::string(testing::kDataRoot) + "\\" + std::string(name)));
    }
    testing::GameWorld world;
    app::State state{app::StartupFlags{.terms_accepted = true}};
    app::Owners owners;
    host::testing::FakeApplication app;
    std::vector<std::string> args;
    app::RunMode mode;
    // Declared after world, state, owners and app, and therefore destroyed before them, because
    // the frame is built from all four.
    std::unique_ptr<app::Frame> frame;
    ActionSeams seams;
};

TEST_F(GameActionsTest, ASelfCheckRunRefusesEveryActionBeforeAnyDialogOrWrite) {
    make({"--preview"});
    // The fake registry lives in a JSON file, so comparing its whole text finds a change to any
    // value, not just to the expected ones.
    const auto before = read_text(world.dir / "registry/HKCU.json");
    for (const char* message : {"autoOn", "autoOff", "pickGame", "pickRage", "choose", "official"}) {
        // With an answer waiting, an action that did open a dialog would get a folder and carry
        // on, instead of looking like a harmless cancel.
        app.queue_dialog_answer(world.host("D:\\"));
        auto refused = act(message);
        ASSERT_FALSE(refused) << message;
        EXPECT_EQ(refused.error().message, "Предпросмотр") << message;
    }
    EXPECT_EQ(dialogs(), 0);
    EXPECT_EQ(read_text(world.dir / "registry/HKCU.json"), before);
    EXPECT_TRUE(events().empty());
    // Even an unknown message gets the self-check refusal, so the mode is tested before the
    // message is looked at.
    EXPECT_EQ(act("other").error().message, "Предпросмотр");
}

TEST_F(GameActionsTest, ACancelledDialogSendsNothingAndSucceeds) {
    // No answer is queued, which the fake treats as a cancelled dialog. Cancelling is a success,
    // unlike the unknown message below.
    for (const char* message : {"pickGame", "pickRage", "choose"}) EXPECT_TRUE(act(message)) << message;
    EXPECT_EQ(dialogs(), 3);
    EXPECT_TRUE(events().empty());
    EXPECT_EQ(act("nonsense").error().message, "Неизвестная команда");
}

TEST_F(GameActionsTest, PickGameTakesAFolderWithAGameAndKeepsTheOldChoiceOtherwise) {
    world.save("game-directory.txt", "C:\\Old");
    world.folder("D:\\Empty");
    app.queue_dialog_answer(world.host("D:\\Empty"));
    auto refused = act("pickGame");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "В локальной папке не найдена GTA V");
    // The folder is checked before anything is saved, so a refused choice leaves the earlier one
    // in the file.
    EXPECT_EQ(saved("game-directory.txt"), "C:\\Old");

    // The folder keeps its drive, so the one the client is configured for is the same entry and is active.
    world.set_string(platform::Hive::current_user, "Software\\RAGE-MP", "game_v_path", "D:\\Mine");
    world.enhanced("D:\\Mine");
    app.queue_dialog_answer(world.host("D:\\Mine"));
    ASSERT_TRUE(act("pickGame"));
    EXPECT_EQ(saved("game-directory.txt"), "D:\\Mine");
    const auto sent = events();
    // One event after two picks: the refused one sent nothing.
    ASSERT_EQ(sent.size(), 1u);
    // The platform is empty because no "type" value was set beside game_v_path. The entry is
    // active because the picked folder equals the configured one.
    EXPECT_EQ(sent[0], R"({"games":[{"dir":"D:\\Mine","edition":"Enhanced","platform":"","active":true}]})");
    EXPECT_EQ(dialog_titles(), (std::vector<std::string>{"Папка GTA V", "Папка GTA V"}));
}

TEST_F(GameActionsTest, APickedPathOutsideEveryDriveIsStoredOnDriveZ) {
    const korvel::testing::TempDir outside;
    const auto folder = outside.path() / "GTA";
    std::filesystem::create_directories(folder);
    // An empty file is enough, since a game is recognised by the name of its executable and not by
    // its contents.
    korvel::testing::write_text((folder / "GTA5.exe").string(), "");
    app.queue_dialog_answer(folder);
    ASSERT_TRUE(act("pickGame"));
    // The expected text comes from the same drive map, and the next line pins the letter on its
    // own. Here the folder lies under none of the world's own drives.
    EXPECT_EQ(saved("game-directory.txt"), world.drives().from_host(folder.string()));
    EXPECT_TRUE(saved("game-directory.txt").starts_with("Z:\\"));
}

TEST_F(GameActionsTest, PickRageAcceptsTheClientInAnyLetterCaseOnly) {
    // The file exists, so the refusal below is about its name and not about a missing file.
    world.write("D:\\Rage\\ragemp.exe", "");
    app.queue_dialog_answer(world.host("D:\\Rage\\ragemp.exe"));
    auto refused = act("pickRage");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Выберите локальный ragemp_v.exe");

    world.write("D:\\Rage\\RAGEMP_V.EXE", "");
    app.queue_dialog_answer(world.host("D:\\Rage\\RAGEMP_V.EXE"));
    ASSERT_TRUE(act("pickRage"));
    // The name is compared without regard to case, but the path is saved in the spelling that was
    // picked.
    EXPECT_EQ(saved("rage-client.txt"), "D:\\Rage\\RAGEMP_V.EXE");
    const auto sent = events();
    ASSERT_EQ(sent.size(), 1u);
    EXPECT_NE(sent[0].find(R"("rage":true)"), std::string::npos) << sent[0];
    EXPECT_EQ(dialog_titles(), (std::vector<std::string>{"Выберите ragemp_v.exe", "Выберите ragemp_v.exe"}));
}

TEST_F(GameActionsTest, ChooseRunsTheBrandStepThenReloadsThePage) {
    const auto reloads = [this] {
        int n = 0;
        for (const auto& call : app.calls_to("main")) n += call.op == "reload" ? 1 : 0;
        return n;
    };
    std::vector<int> reloads_at_brand;
    // Records how many reloads had happened when the brand step ran. The 0 expected below proves
    // the order: brand assets first, then the page that shows them.
    seams.reload_brand_assets = [&](app::Frame&) { reloads_at_brand.push_back(reloads()); };
    world.write("D:\\Korvel\\KorvelLauncher.exe", "");
    app.queue_dialog_answer(world.host("D:\\Korvel\\KorvelLauncher.exe"));
    ASSERT_TRUE(act("choose"));
    EXPECT_EQ(reloads_at_brand, std::vector<int>{0});
    EXPECT_EQ(reloads(), 1);
    EXPECT_EQ(saved("client.txt"), "D:\\Korvel\\KorvelLauncher.exe");
    // The reload takes the place of an event, so none is sent.
    EXPECT_TRUE(events().empty());

    // A failed reload becomes the error of the whole action and keeps the host's own text.
    app.fail("main", "reload", "Страница не перезагрузилась");
    app.queue_dialog_answer(world.host("D:\\Korvel\\KorvelLauncher.exe"));
    auto failed = act("choose");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Страница не перезагрузилась");
}

TEST_F(GameActionsTest, OfficialNeedsTheLauncherAndStartsItInItsFolder) {
    auto refused = act("official");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Укажите KorvelLauncher.exe");

    // Found at its standard place without any client.txt having been saved.
    world.write("C:\\Program Files (x86)\\Korvel\\KorvelLauncher.exe", "");
    ASSERT_TRUE(act("official"));
    ASSERT_EQ(world.processes.started.size(), 1u);
    EXPECT_EQ(world.processes.started[0].request.working_folder, "C:\\Program Files (x86)\\Korvel");
    // The refused attempt sent nothing, so this is the only event.
    EXPECT_EQ(events(), std::vector<std::string>{R"({"started":"Выберите сервер в официальном клиенте."})"});
}

TEST_F(GameActionsTest, AutostartWritesThisCopysCommandAndRemovesOnlyIt) {
    // Autostart is kept in two places, a registry value and this desktop entry, and both are
    // checked after each step.
    const std::string entry = world.dir / "autostart/korvel-community-launcher.desktop";
    ASSERT_TRUE(act("autoOn"));
    auto value = world.registry->read_value(platform::Hive::current_user, app::kAutostartKey, app::kAutostartValue);
    // Three layers: the read succeeded, the value exists, and then its content. A missing value is
    // not an error.
    ASSERT_TRUE(value && *value);
    // The quotes are needed because the path contains a space. The path is not the first of the
    // test's arguments, which names another folder.
    EXPECT_EQ(**value, platform::RegistryValue::string("\"Z:\\opt\\Korvel Launcher\\Korvel-Launcher.exe\" --tray"));
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(events().back(), R"({"desktop":{"startup":true}})");

    // Another copy's value stays, and so does its entry.
    world.set_string(platform::Hive::current_user, app::kAutostartKey, app::kAutostartValue,
                     "\"Z:\\other\\Korvel-Launcher.exe\" --tray");
    // Nothing of this copy is registered, so the action succeeds without removing anything and
    // reports startup as off.
    ASSERT_TRUE(act("autoOff"));
    value = world.registry->read_value(platform::Hive::current_user, app::kAutostartKey, app::kAutostartValue);
    ASSERT_TRUE(value && *value);
    EXPECT_EQ(**value, platform::RegistryValue::string("\"Z:\\other\\Korvel-Launcher.exe\" --tray"));
    EXPECT_TRUE(std::filesystem::exists(entry));
    EXPECT_EQ(events().back(), R"({"desktop":{"startup":false}})");

    // Turning it on replaces the other copy's value. Otherwise the following autoOff would have
    // left that value alone and the check for its absence would fail.
    ASSERT_TRUE(act("autoOn"));
    ASSERT_TRUE(act("autoOff"));
    value = world.registry->read_value(platform::Hive::current_user, app::kAutostartKey, app::kAutostartValue);
    ASSERT_TRUE(value);
    EXPECT_FALSE(value->has_value());
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(WriteSavedPath, WritesTheTextAloneAndWhole) {
    testing::GameWorld world;
    world.save("client.txt", "C:\\old value that is longer");
    ASSERT_TRUE(write_saved_path(world.environment, "client.txt", "D:\\Путь\\KorvelLauncher.exe"));
    // Compares the complete file, so a line break added at the end or a rest of the old text would
    // show.
    EXPECT_EQ(read_text(world.host(std::string(testing::kDataRoot) + "\\client.txt")), "D:\\Путь\\KorvelLauncher.exe");
    // Nothing but the file is left in the data root.
    int files = 0;
    for (const auto& e : std::filesystem::directory_iterator(world.host(std::string(testing::kDataRoot)))) {
        (void)e;
        ++files;
    }
    EXPECT_EQ(files, 1);
}

} // namespace
} // namespace korvel::game
