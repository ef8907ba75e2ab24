/*
 * Pins down the behaviour that other tests rely on in the platform fakes: the registry, named
 * objects, process starts and link opening. Each fake keeps its state in memory, can be told to
 * fail at a chosen point, and records the calls it receives, failed ones included. The checks
 * depend on order, because scripted failures and call records count from the start of a test.
 */
#include "platform/testing/fakes.hpp"

#include <gtest/gtest.h>

#include <future>

namespace korvel::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeServices;

TEST(FakeRegistry, MatchesNamesLikeTheStoreAndScriptsFailures) {
    testing::FakeRegistry reg;
    reg.put(Hive::current_user, "Software\\RAGE-MP", "game_v_path", RegistryValue::string("C:\\GTA"));
    // Key and value names differ from the stored ones only in case, and still match.
    EXPECT_EQ(**reg.read_value(Hive::current_user, "SOFTWARE\\rage-mp", "GAME_V_PATH"),
              RegistryValue::string("C:\\GTA"));
    EXPECT_FALSE(reg.read_value(Hive::current_user, "Software\\Missing", "x").has_value());
    EXPECT_FALSE(reg.read_value(Hive::local_machine, "Software", "x").has_value());

    // The second write from here fails. The failed write and the later delete both count, which
    // gives the total of three below, and the failed write stores nothing.
    reg.fail_nth_write(2);
    EXPECT_TRUE(reg.write_value(Hive::current_user, "Software\\RAGE-MP", "a", RegistryValue::string("1")));
    EXPECT_FALSE(reg.write_value(Hive::current_user, "Software\\RAGE-MP", "b", RegistryValue::string("2")));
    EXPECT_TRUE(reg.delete_value(Hive::current_user, "Software\\RAGE-MP", "a"));
    EXPECT_EQ(reg.writes(), 3);
    EXPECT_EQ(reg.peek(Hive::current_user, "Software\\RAGE-MP", "b"), std::nullopt);

    reg.fail_read(Hive::current_user, "Software\\RAGE-MP", "game_v_path");
    EXPECT_FALSE(reg.read_value(Hive::current_user, "Software\\RAGE-MP", "game_v_path").has_value());
    reg.deny_key(Hive::current_user, "Software");
    // Denying a key also covers the keys beneath it, again without regard to case.
    EXPECT_FALSE(reg.create_key(Hive::current_user, "software\\x").has_value());
    reg.damage(Hive::local_machine);
    // A damaged hive gives an error, not a plain "no", even when asked about its root.
    EXPECT_FALSE(reg.key_exists(Hive::local_machine, "").has_value());

    ASSERT_GE(reg.calls.size(), 4u);
    // Setting up with put is not recorded: indices 0 to 2 are the three reads and index 3 is the
    // first write.
    EXPECT_EQ(reg.calls[1].op, "read_value");
    EXPECT_EQ(reg.calls[3].op, "write_value");
    EXPECT_EQ(reg.calls[3].value, RegistryValue::string("1"));
}

TEST(FakeNamedObjects, BehavesLikeTheRealObjects) {
    testing::FakeNamedObjects objects;
    auto first = objects.create_event("Local\\Korvel-Community-false", EventReset::automatic, false);
    ASSERT_TRUE(first);
    EXPECT_FALSE(first->already_existed);
    // The bare name and the one with the Local prefix reach the same object.
    auto second = objects.create_event("Korvel-Community-false", EventReset::automatic, false);
    EXPECT_TRUE(second->already_existed);
    auto waiter = std::async(std::launch::async, [&] { return first->handle->wait(60s); });
    ASSERT_TRUE(second->handle->set());
    EXPECT_EQ(waiter.get(), WaitResult::signaled);
    // The waiter used up the signal of the automatic event, so a second wait finds nothing.
    EXPECT_EQ(first->handle->wait(0ms), WaitResult::timed_out);
    // The object lives as long as some handle does, so both must go before the name disappears.
    first->handle.reset();
    second->handle.reset();
    EXPECT_FALSE(objects.exists("Korvel-Community-false"));

    // Pretends that another process holds the object, which keeps it alive without a handle in
    // this test until drop_holder.
    objects.hold_elsewhere_event("Korvel-abc", EventReset::manual, false);
    EXPECT_EQ(objects.event_is_set("Korvel-abc"), false);
    ASSERT_TRUE((*objects.open_event("Korvel-abc"))->set());
    EXPECT_EQ(objects.event_is_set("Korvel-abc"), true);
    objects.drop_holder("Korvel-abc");
    EXPECT_FALSE(objects.open_event("Korvel-abc").has_value());

    objects.hold_elsewhere_mutex("Local\\Korvel-Launcher-Connect", true);
    auto mutex = objects.create_mutex("Local\\Korvel-Launcher-Connect");
    ASSERT_TRUE(mutex);
    EXPECT_TRUE(mutex->already_existed);
    EXPECT_EQ(mutex->handle->wait(0ms), WaitResult::timed_out);
    objects.abandon("Local\\Korvel-Launcher-Connect");
    // A wait that reports abandonment still grants ownership, which is why the release after it
    // succeeds.
    EXPECT_EQ(mutex->handle->wait(0ms), WaitResult::abandoned);
    EXPECT_TRUE(mutex->handle->release());

    objects.fail_create("x");
    EXPECT_FALSE(objects.create_event("x", EventReset::manual, false).has_value());
    EXPECT_EQ(objects.calls().back().op, "create_event");
}

TEST(FakeProcesses, ScriptsStartsAndRecordsThem) {
    FakeServices fakes;
    // Failures are keyed by the number of the start, counted from one: the first start works and
    // the second fails.
    fakes.processes.start_failures[2] = testing::scripted_error("Файл или папка не найдены");
    fakes.processes.next_child.exit_code = 2;
    auto services = fakes.services();
    auto ok = services.processes.start({"C:\\a.exe", {"-x"}, "C:\\", {}});
    ASSERT_TRUE(ok);
    EXPECT_EQ((*ok)->has_ended(), false);
    EXPECT_EQ((*ok)->wait(), 2);
    EXPECT_FALSE(services.processes.start({"C:\\b.exe", {}, "", {}}).has_value());
    ASSERT_EQ(fakes.processes.started.size(), 2u);
    EXPECT_EQ(fakes.processes.started[0].request.arguments, std::vector<std::string>{"-x"});
    // The failed start is recorded too, so a test can check what was attempted.
    EXPECT_EQ(fakes.processes.started[1].request.program, "C:\\b.exe");

    fakes.links.error = testing::scripted_error();
    EXPECT_FALSE(services.links.open_url("https://example.org/").has_value());
    EXPECT_EQ(fakes.links.opened, std::vector<std::string>{"https://example.org/"});
}

} // namespace
} // namespace korvel::platform
