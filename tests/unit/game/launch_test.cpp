#include "game/launch.hpp"

#include "host/testing/fake_host.hpp"
#include "korvel/build_settings.hpp"
#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

#include <functional>

namespace korvel::game {
namespace {

using namespace std::chrono_literals;
using platform::Hive;
using platform::RegistryValue;

// The launch accepts this host because it lies under the configured site host; the "foreign host"
// case below shows another domain being refused.
const std::string kHost = "s3." + std::string(settings::kSiteHost);
constexpr std::string_view kRage = "Software\\RAGE-MP";

// A desktop where a launch of server3 would succeed: an Epic "Legacy", a picked "Enhanced", the client, and a
// fresh, online entry for server3.
struct LaunchWorld {
    // Every test starts from a world that passes all checks, so a refusal can come only from what
    // the test itself changes.
    LaunchWorld() {
        world.write("C:\\RAGEMP\\ragemp_v.exe", "");
        world.legacy("D:\\Epic\\GTAV");
        // This manifest ties the Legacy folder to its store. A Legacy launch therefore writes
        // "egs" as the type, while the picked Enhanced folder has no such source.
        world.write("C:\\ProgramData\\Epic\\EpicGamesLauncher\\Data\\Manifests\\a.item",
                    R"({"InstallLocation": "D:\\Epic\\GTAV"})");
        world.enhanced("D:\\Mine");
        world.save("game-directory.txt", "D:\\Mine");
        // Differs from the "egs" a Legacy launch writes, so a test can tell a changed type from
        // one left alone or put back.
        world.set_string(Hive::current_user, kRage, "type", "steam");
        // Stored as a number on purpose: a launch writes the port as the string "22005", so a
        // restore that kept the digits but lost the value type would fail the comparison.
        world.set_value(Hive::current_user, kRage, "launch.port", RegistryValue::dword(22005));
        world.processes.processes = {{1, "systemd"}};
        put_server(0s);
    }

    // Replaces the whole entry. The age is subtracted from the manual clock, so put_server(120s)
    // looks like a list fetched two minutes ago without any waiting.
    void put_server(std::chrono::seconds age, bool online = true, std::uint16_t port = 22005,
                    std::string host = kHost) {
        state.servers.with([&](auto& servers) {
            servers["server3"] = app::ServerEntry{host, "Korvel 3", clock.now() - age, port, online};
        });
    }

    // Built anew for each call, so a change to preview counts from the next call on. The wait id
    // function reads wait_id_fails and raises the counter only when it is invoked, giving
    // "wait-1", then "wait-2".
    LaunchContext context() {
        return {state, world.services(), preview, clock, [this]() -> Result<std::string> {
                    if (wait_id_fails) return fail("Нет случайных чисел");
                    return "wait-" + std::to_string(++wait_ids);
                }};
    }

    // Passes refresh as it is at the time of the call, so tests may swap it between launches.
    Result<void> launch(std::string_view message) { return launch_form(context(), app, refresh, message); }

    // The registry documents as stored now.
    std::string documents() const {
        // Joins the raw text of all three hives. Equal results before and after a call mean that
        // no value, and no value type, changed in any of them.
        std::string out;
        for (const char* hive : {"HKCU.json", "HKLM.json", "HKCR.json"})
            out += korvel::testing::read_text(world.dir / ("registry/" + std::string(hive))) + "\n--\n";
        return out;
    }
    // A missing value and a failed read both come back as nullopt.
    std::optional<RegistryValue> value(std::string_view name) const {
        auto read = world.registry->read_value(Hive::current_user, kRage, name);
        return read ? *read : std::nullopt;
    }
    // The "ostrel" payloads since the last mark().
    std::vector<std::string> events() const {
        std::vector<std::string> out;
        const auto all = app.events();
        // Starting at the mark makes index 0 of the result the first payload sent after it. Events
        // without a payload are left out.
        for (std::size_t i = seen; i < all.size(); ++i)
            if (all[i].name == "ostrel" && all[i].payload) out.push_back(json::stringify(*all[i].payload));
        return out;
    }
    void mark() { seen = app.events().size(); }

    testing::GameWorld world;
    app::State state{app::StartupFlags{.terms_accepted = true}};
    ManualClock clock;
    host::testing::FakeApplication app;
    bool preview = false;
    bool wait_id_fails = false;
    int wait_ids = 0;
    int refreshes = 0;
    std::size_t seen = 0;
    // The default refresh only counts its calls and leaves the server entry as old as it was.
    // Tests that need a fresher address assign their own.
    ListRefresh refresh = [this](app::State&) -> Result<json::object> {
        ++refreshes;
        return json::object{{"list", json::array{}}, {"news", json::array{}}};
    };
};

class LaunchTest : public ::testing::Test, public LaunchWorld {};

// The full successful path: program, registry values, event and stored pending launch are all
// checked after one call.
TEST_F(LaunchTest, WritesTheLaunchValuesStartsTheClientAndPendsTheLaunch) {
    ASSERT_TRUE(launch("server3:Legacy")) << "";
    ASSERT_EQ(world.processes.started.size(), 1u);
    const auto& request = world.processes.started[0].request;
    EXPECT_EQ(request.program, "C:\\RAGEMP\\ragemp_v.exe");
    EXPECT_EQ(request.working_folder, "C:\\RAGEMP");
    // The client gets no arguments; server address, port and password reach it through the launch
    // values checked next.
    EXPECT_TRUE(request.arguments.empty());
    EXPECT_EQ(value("launch.type"), RegistryValue::string("connect"));
    EXPECT_EQ(value("launch.ip"), RegistryValue::string(kHost));
    // The number seeded by the fixture has become a string here, so the launch replaces the value
    // type as well as the content.
    EXPECT_EQ(value("launch.port"), RegistryValue::string("22005"));
    EXPECT_EQ(value("launch.password"), RegistryValue::string(""));
    EXPECT_EQ(value("rage_path"), RegistryValue::string("C:\\RAGEMP"));
    EXPECT_EQ(value("game_v_path"), RegistryValue::string("D:\\Epic\\GTAV"));
    EXPECT_EQ(value("type"), RegistryValue::string("egs"));
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"({"game":"","pending":"Korvel 3","waitId":"wait-1","rageRunning":true,"elapsed":0})"}));
    const auto pending = state.pending_launch.get();
    ASSERT_TRUE(pending);
    EXPECT_EQ(pending->server, "Korvel 3");
    EXPECT_EQ(pending->wait_id, "wait-1");
    EXPECT_EQ(pending->started, clock.now());
    // An entry of age zero is used as it stands, without asking for a new list.
    EXPECT_EQ(refreshes, 0);
    // Released and closed: the next attempt can take it.
    EXPECT_FALSE(world.objects.exists(kConnectMutex));
}

// Only a folder with a known store changes the type. For the picked folder the seeded "steam"
// stays, although game_v_path is rewritten.
TEST_F(LaunchTest, APickedFolderLeavesTheTypeAsItWas) {
    ASSERT_TRUE(launch("server3:Enhanced"));
    EXPECT_EQ(value("game_v_path"), RegistryValue::string("D:\\Mine"));
    EXPECT_EQ(value("type"), RegistryValue::string("steam"));
}

struct Refusal {
    const char* name;
    std::string message;
    std::function<void(LaunchWorld&)> setup;
    std::string error;
};

// Every refusal changes nothing: no registry write, no start, and no event but the refreshed list of an unknown
// server.
void expect_refused(LaunchWorld& t, const std::string& message, const std::string& error, const char* name) {
    const auto before = t.documents();
    const auto result = t.launch(message);
    ASSERT_FALSE(result) << name;
    EXPECT_EQ(result.error().message, error) << name;
    EXPECT_EQ(t.documents(), before) << name;
    EXPECT_TRUE(t.world.processes.started.empty()) << name;
    EXPECT_TRUE(t.events().empty() || message.starts_with("server4")) << name;
}

// The refusals in the order the launch checks them. Each case also carries every later case's fault, so it passes
// only when its own check comes first: the first failing check decides the error. Until "unknown server" the
// message names server4, which the list lacks, so that fault is present too.
TEST_F(LaunchTest, RefusesInOrderAndChangesNothing) {
    const std::vector<Refusal> chain{
        {"no colon", "server3", {}, "Выберите версию GTA V"},
        {"edition in other case", "server3:legacy", {}, "Неизвестная версия GTA V"},
        {"self-check run", "server4:Legacy", [](LaunchWorld& t) { t.preview = true; },
         "Запуск отключён в предпросмотре"},
        {"mutex held by another process", "server4:Legacy",
         [](LaunchWorld& t) { t.world.objects.hold_elsewhere_mutex(kConnectMutex, true); }, "Идёт запуск RAGE MP"},
        {"scan fails", "server4:Legacy",
         [](LaunchWorld& t) {
             t.world.processes.scan_error = Error{"нет /proc", {}};
         },
         "Не удалось получить состояние игры"},
        {"game runs", "server4:Legacy",
         [](LaunchWorld& t) {
             t.world.processes.processes.push_back({90, "GTA5_Enhanced.exe"});
         },
         "GTA V или RAGE MP уже запущены. Проверьте окно клиента и завершите предыдущий запуск."},
        {"no installation of the edition", "server4:Legacy",
         [](LaunchWorld& t) { std::filesystem::remove(t.world.host("D:\\Epic\\GTAV\\GTA5.exe")); },
         "Файлы выбранной версии GTA V не найдены. Проверьте папку в настройках."},
        {"unknown server", "server4:Legacy", {}, "Обновите список серверов"},
        {"no client", "server3:Legacy",
         [](LaunchWorld& t) { std::filesystem::remove(t.world.host("C:\\RAGEMP\\ragemp_v.exe")); },
         "Укажите ragemp_v.exe в настройках"},
        {"offline, port 0, a foreign host and 180 s old", "server3:Legacy",
         [](LaunchWorld& t) {
             t.put_server(180s, false, 0, "evil.example.org");
             t.refresh = {};
         },
         "Сервер недоступен. Обновите список."},
        {"random source fails", "server3:Legacy", [](LaunchWorld& t) { t.wait_id_fails = true; },
         "Нет случайных чисел"},
    };
    for (std::size_t i = 0; i < chain.size(); ++i) {
        LaunchWorld t;
        for (std::size_t later = i; later < chain.size(); ++later)
            if (chain[later].setup) chain[later].setup(t);
        expect_refused(t, chain[i].message, chain[i].error, chain[i].name);
    }
}

// The other faults each check refuses, one at a time.
TEST_F(LaunchTest, EachCheckRefusesEveryFaultItCovers) {
    const std::vector<Refusal> cases{
        {"edition with a space", "server3:Enhanced ", {}, "Неизвестная версия GTA V"},
        {"mutex cannot be created", "server3:Legacy",
         [](LaunchWorld& t) { t.world.objects.fail_create(kConnectMutex); }, "Идёт запуск RAGE MP"},
        {"client runs", "server3:Legacy",
         [](LaunchWorld& t) {
             t.world.processes.processes.push_back({91, "ragemp_v.exe"});
         },
         "GTA V или RAGE MP уже запущены. Проверьте окно клиента и завершите предыдущий запуск."},
        {"launch pending", "server3:Legacy",
         [](LaunchWorld& t) {
             t.state.pending_launch.set(app::PendingLaunch{"Korvel 1", t.clock.now(), "old"});
         },
         "GTA V или RAGE MP уже запущены. Проверьте окно клиента и завершите предыдущий запуск."},
        {"offline", "server3:Legacy", [](LaunchWorld& t) { t.put_server(0s, false); },
         "Сервер недоступен. Обновите список."},
        {"port 0", "server3:Legacy", [](LaunchWorld& t) { t.put_server(0s, true, 0); },
         "Сервер недоступен. Обновите список."},
        {"foreign host", "server3:Legacy", [](LaunchWorld& t) { t.put_server(0s, true, 22005, "evil.example.org"); },
         "Сервер недоступен. Обновите список."},
        {"180 s old without a refresh", "server3:Legacy",
         [](LaunchWorld& t) {
             t.put_server(180s);
             t.refresh = {};
         },
         "Сервер недоступен. Обновите список."},
    };
    for (const auto& c : cases) {
        LaunchWorld t;
        if (c.setup) c.setup(t);
        expect_refused(t, c.message, c.error, c.name);
    }
}

// An abandoned mutex is one whose owner ended without releasing it. Windows hands it to the next
// waiter, so a crashed launcher must not block later launches the way a live holder does.
TEST_F(LaunchTest, AnAbandonedMutexCountsAsOwned) {
    world.objects.hold_elsewhere_mutex(kConnectMutex, true);
    world.objects.abandon(kConnectMutex);
    ASSERT_TRUE(launch("server3:Legacy"));
    EXPECT_EQ(world.processes.started.size(), 1u);
}

// Brackets the age limit: an address 100 s old is used directly, one 120 s old is fetched again
// first.
TEST_F(LaunchTest, RefreshesAnOldAddressFirstAndEmitsTheList) {
    put_server(100s);
    ASSERT_TRUE(launch("server3:Legacy"));
    EXPECT_EQ(refreshes, 0);

    // The first launch is still pending and would make the second one fail as already running.
    state.pending_launch.set(std::nullopt);
    mark();
    put_server(120s);
    // Renews only the fetch time, which is enough for the same entry to pass the age check after
    // the refresh.
    refresh = [this](app::State& s) -> Result<json::object> {
        ++refreshes;
        s.servers.with([&](auto& servers) { servers["server3"].fetched_at = clock.now(); });
        return json::object{{"list", json::array{"server3"}}, {"news", json::array{}}};
    };
    ASSERT_TRUE(launch("server3:Legacy"));
    EXPECT_EQ(refreshes, 1);
    // The refreshed list goes out before the pending launch, and both use the same event name, so
    // their order is checked by index.
    ASSERT_EQ(events().size(), 2u);
    EXPECT_EQ(events()[0], R"({"list":["server3"],"news":[]})");
    EXPECT_TRUE(events()[1].starts_with(R"({"game":"","pending":"Korvel 3")"));
}

// A refresh that fails and one that succeeds with bad news end differently: the first reports the
// connection, the second the server's new status.
TEST_F(LaunchTest, AFailedRefreshKeepsItsCauseAndAnOfflineServerStaysRefused) {
    put_server(120s);
    refresh = [](app::State&) -> Result<json::object> { return fail("Нет соединения", "таймаут"); };
    auto failed = launch("server3:Legacy");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Не удалось обновить адрес сервера. Проверьте соединение и повторите попытку.");
    // The refresh error moves down a level: its message becomes the first cause, followed by its
    // own causes.
    EXPECT_EQ(failed.error().causes, (std::vector<std::string>{"Нет соединения", "таймаут"}));

    // The clock has not moved, so the entry is still 120 s old and this launch refreshes again.
    // The entry is then read anew, and its offline flag decides.
    refresh = [this](app::State&) -> Result<json::object> {
        put_server(0s, false);
        return json::object{{"list", json::array{}}, {"news", json::array{}}};
    };
    failed = launch("server3:Legacy");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Сервер недоступен. Обновите список.");
}

// The seven values go in as one update and come back out as one: after any failure the client's settings are
// either exactly what they were (a REG_DWORD still a REG_DWORD, absent values absent) or the whole launch set.
TEST_F(LaunchTest, TheLaunchValuesAreWrittenAndRestoredAsOneUpdate) {
    struct Case {
        const char* name;
        bool start_fails;
        int failing_write; // 0: none; 1: the launch's update; 2: the restore
        std::string error;
        bool launch_set_stays;
    };
    const Case cases[] = {
        {"the update fails", false, 1, "Запись не удалась", false},
        {"the start fails", true, 0, "Не удалось запустить RAGE MP. Проверьте доступ к файлу ragemp_v.exe.", false},
        {"the start and then the restore fail", true, 2, "Не удалось полностью восстановить настройки RAGE MP", true},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        LaunchWorld t;
        platform::testing::FakeRegistry registry;
        registry.put(Hive::current_user, kRage, "launch.port", RegistryValue::dword(22005));
        registry.put(Hive::current_user, kRage, "type", RegistryValue::string("steam"));
        if (c.start_fails)
            t.world.processes.start_failures[1] = platform::testing::scripted_error("Отказано в доступе");
        if (c.failing_write)
            registry.fail_nth_write(c.failing_write, platform::testing::scripted_error("Запись не удалась"));
        platform::Services services{t.world.environment, registry, t.world.objects, t.world.processes, t.world.links};
        LaunchContext context{t.state, services, false, t.clock, [] { return Result<std::string>("w"); }};
        auto failed = connect_to_server(context, "server3:Legacy");
        ASSERT_FALSE(failed);
        EXPECT_EQ(failed.error().message, c.error);
        const auto peek = [&](std::string_view name) { return registry.peek(Hive::current_user, kRage, name); };
        if (c.launch_set_stays) {
            EXPECT_EQ(peek("launch.type"), RegistryValue::string("connect"));
            EXPECT_EQ(peek("launch.port"), RegistryValue::string("22005"));
            EXPECT_EQ(peek("game_v_path"), RegistryValue::string("D:\\Epic\\GTAV"));
            EXPECT_EQ(peek("type"), RegistryValue::string("egs"));
        } else {
            for (const char* name : {"launch.type", "launch.ip", "launch.password", "rage_path", "game_v_path"})
                EXPECT_EQ(peek(name), std::nullopt) << name;
            EXPECT_EQ(peek("launch.port"), RegistryValue::dword(22005));
            EXPECT_EQ(peek("type"), RegistryValue::string("steam"));
        }
        int updates = 0;
        for (const auto& call : registry.calls) {
            EXPECT_NE(call.op, "write_value");
            EXPECT_NE(call.op, "delete_value");
            updates += call.op == "update_values";
        }
        EXPECT_EQ(updates, c.start_fails ? 2 : 1);
        EXPECT_FALSE(t.state.pending_launch.get().has_value());
    }
}

// A stop request names the wait it means, so a late request for an earlier wait cannot end the
// current one. Each accepted call still succeeds and sends the present state.
TEST_F(LaunchTest, StopWaitEndsOnlyTheCurrentWait) {
    ASSERT_TRUE(launch("server3:Legacy"));
    mark();
    // Shows up as "elapsed":5 in the first event, while the launch is still pending. Once nothing
    // is pending, elapsed falls back to 0.
    clock.advance(5s);
    world.processes.processes.push_back({91, "ragemp_v.exe"});

    ASSERT_TRUE(stop_wait(context(), app, "old"));
    EXPECT_TRUE(state.pending_launch.get().has_value());
    ASSERT_TRUE(stop_wait(context(), app, "wait-1"));
    EXPECT_FALSE(state.pending_launch.get().has_value());
    // Repeating the request is harmless: nothing is pending any more, so the third event has no
    // "cancelled" key.
    ASSERT_TRUE(stop_wait(context(), app, "wait-1"));
    EXPECT_EQ(events(), (std::vector<std::string>{
                            R"({"game":"","pid":0,"rageRunning":true,"elapsed":5,"pending":"Korvel 3",)"
                            R"("waitId":"wait-1","timedOut":false})",
                            R"({"game":"","pid":0,"rageRunning":true,"elapsed":0,"pending":null,"waitId":null,)"
                            R"("timedOut":false,"cancelled":"wait-1"})",
                            R"({"game":"","pid":0,"rageRunning":true,"elapsed":0,"pending":null,"waitId":null,)"
                            R"("timedOut":false})"}));

    // The game started meanwhile: no "cancelled".
    state.pending_launch.set(app::PendingLaunch{"Korvel 3", clock.now(), "wait-2"});
    // With the game running the wait has reached its goal, so ending it is not reported as a
    // cancellation.
    world.processes.processes.push_back({92, "GTA5.exe"});
    mark();
    ASSERT_TRUE(stop_wait(context(), app, "wait-2"));
    ASSERT_EQ(events().size(), 1u);
    EXPECT_EQ(events()[0].find("cancelled"), std::string::npos);

    preview = true;
    auto refused = stop_wait(context(), app, "wait-2");
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, "Предпросмотр");
}

// The working folder is the part of the path before the file name. A bare file name has none and
// is refused before any start is attempted.
TEST(StartInFolder, StartsTheProgramAloneInItsFolder) {
    platform::testing::FakeProcesses processes;
    ASSERT_TRUE(start_in_folder(processes, "C:\\Official\\KorvelLauncher.exe"));
    ASSERT_EQ(processes.started.size(), 1u);
    EXPECT_EQ(processes.started[0].request.working_folder, "C:\\Official");
    EXPECT_TRUE(processes.started[0].request.arguments.empty());
    auto no_folder = start_in_folder(processes, "KorvelLauncher.exe");
    ASSERT_FALSE(no_folder);
    EXPECT_EQ(no_folder.error().message, "Нет папки");
    // The key is the number of the start. The refused call above never got that far, so the next
    // one is the second.
    processes.start_failures[2] = platform::testing::scripted_error("Файл не найден");
    auto failed = start_in_folder(processes, "C:\\Official\\KorvelLauncher.exe");
    ASSERT_FALSE(failed);
    EXPECT_EQ(failed.error().message, "Файл не найден");
}

} // namespace
} // namespace korvel::game
