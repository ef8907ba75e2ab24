/*
 * Tests events and mutexes that live as files in a shared folder and behave like Windows named
 * objects across processes. The fixture makes one implementation in this process and starts helper
 * programs on the same folder, driven by text commands, so each side can create, wait for and
 * signal what the other holds. The cases cover lifetime, signalling, ownership and the checks on
 * the folder. An object exists only while somebody holds it, so a test must keep its handles and
 * helpers alive until its last check.
 */
#include "platform/services.hpp"
#include "platform/testing/fakes.hpp"
#include "testing/temp_dir.hpp"
#include "unit/platform/child_process.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <filesystem>
#include <future>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace korvel::platform {
namespace {

using korvel::testing::ScriptedChild;
using korvel::testing::TempDir;
using namespace std::chrono_literals;

class NamedObjectsTest : public ::testing::Test {
protected:
    // The order of these members matters: each is built from the one before it, and destruction
    // runs backwards, so the implementation goes before its temporary folder does.
    TempDir dir;
    std::string objects_dir = dir / "objects";
    std::unique_ptr<NamedObjects> objects = make_file_named_objects(objects_dir);

    // Held by pointer because a ScriptedChild can be neither copied nor moved, and resetting the
    // pointer ends the process at a chosen moment.
    [[nodiscard]] std::unique_ptr<ScriptedChild> child() const {
        return std::make_unique<ScriptedChild>(std::vector<std::string>{KORVEL_OBJECT_HELPER, objects_dir});
    }
    // Looks through a separate implementation, so the answer comes from the folder and not from
    // state inside the fixture's own. The handle it opens is dropped on return, so the probe does
    // not keep the object alive.
    [[nodiscard]] bool event_exists(const std::string& name) const {
        auto other = make_file_named_objects(objects_dir);
        return other->open_event(name).has_value();
    }
};

TEST_F(NamedObjectsTest, SecondProcessSeesAlreadyExisted) {
    auto made = objects->create_event("Local\\Korvel-Community-false", EventReset::automatic, false);
    ASSERT_TRUE(made) << made.error().full_text();
    EXPECT_FALSE(made->already_existed);
    auto other = child();
    EXPECT_EQ(other->ask("create-event Local\\Korvel-Community-false auto"), "existed=1");
    // "Local\" is where unprefixed names live too.
    EXPECT_EQ(other->ask("create-event Korvel-Community-false auto"), "existed=1");
    EXPECT_EQ(other->ask("create-event Korvel-Community-true auto"), "existed=0");
    // The reverse direction: the helper made this one and still holds it, so this process finds it
    // existing.
    auto again = objects->create_event("Korvel-Community-true", EventReset::automatic, false);
    ASSERT_TRUE(again);
    EXPECT_TRUE(again->already_existed);
    // Names are case-sensitive.
    EXPECT_FALSE(objects->create_event("korvel-community-true", EventReset::automatic, false)->already_existed);
}

TEST_F(NamedObjectsTest, SignalWakesWaiterInAnotherProcess) {
    auto made = objects->create_event("Korvel-0123456789abcdef0123456789abcdef", EventReset::manual, false);
    ASSERT_TRUE(made);
    auto waiter = child();
    ASSERT_EQ(waiter->ask("open-event Korvel-0123456789abcdef0123456789abcdef"), "opened");
    EXPECT_EQ(waiter->ask("wait 0"), "timed_out");
    // Sent without reading the answer, since ask would block here until the event is set. It does
    // not matter whether the helper is already asleep when the signal comes, because a manual
    // event stays set.
    waiter->send("wait 60000");
    ASSERT_TRUE(made->handle->set());
    EXPECT_EQ(waiter->read_line(), "signaled");
    // Manual reset: it stays set for everyone until reset.
    EXPECT_EQ(waiter->ask("wait 0"), "signaled");
    EXPECT_EQ(made->handle->wait(0ms), WaitResult::signaled);
    ASSERT_TRUE(made->handle->reset());
    EXPECT_EQ(waiter->ask("wait 0"), "timed_out");
    // And the other way round.
    auto wait = std::async(std::launch::async, [&] { return made->handle->wait(60s); });
    EXPECT_EQ(waiter->ask("set"), "ok");
    EXPECT_EQ(wait.get(), WaitResult::signaled);
}

TEST_F(NamedObjectsTest, AutoResetEventWakesOneWaitPerSignal) {
    auto made = objects->create_event("Local\\Korvel-Community-false", EventReset::automatic, false);
    ASSERT_TRUE(made);
    auto a = child();
    auto b = child();
    ASSERT_EQ(a->ask("open-event Local\\Korvel-Community-false"), "opened");
    ASSERT_EQ(b->ask("open-event Local\\Korvel-Community-false"), "opened");
    a->send("wait 60000");
    b->send("wait 60000");
    ASSERT_TRUE(made->handle->set());
    // Exactly one of the two wakes for the one signal; the signal is used up by it.
    pollfd fds[2] = {{a->read_fd(), POLLIN, 0}, {b->read_fd(), POLLIN, 0}};
    // Waits until either helper has answered, because which of the two takes the signal is not
    // fixed.
    ASSERT_EQ(::poll(fds, 2, 20000) > 0, true);
    ScriptedChild* first = (fds[0].revents & POLLIN) ? a.get() : b.get();
    ScriptedChild* second = first == a.get() ? b.get() : a.get();
    EXPECT_EQ(first->read_line(), "signaled");
    // The signal is consumed by the first waiter, so this process gets nothing and the other
    // helper must still be waiting.
    EXPECT_EQ(made->handle->wait(0ms), WaitResult::timed_out);
    EXPECT_FALSE(second->has_output_now());
    ASSERT_TRUE(made->handle->set());
    EXPECT_EQ(second->read_line(), "signaled");
    EXPECT_EQ(made->handle->wait(0ms), WaitResult::timed_out);
}

TEST_F(NamedObjectsTest, AutoResetEventReleasesOneThreadPerSignal) {
    auto made = objects->create_event("threads", EventReset::automatic, false);
    ASSERT_TRUE(made);
    std::atomic<int> woken{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < 3; ++i)
        threads.emplace_back([&] {
            // The threads share one handle, so waits inside a single process are tested here,
            // apart from the waits between processes above.
            if (made->handle->wait(60s) == WaitResult::signaled) ++woken;
        });
    // Each set releases exactly one waiter, whether or not it was already asleep.
    for (int i = 1; i <= 3; ++i) {
        // The next signal is sent only after the count has reached i, so two signals cannot
        // overlap and each one can be matched to one waiter.
        ASSERT_TRUE(made->handle->set());
        const auto deadline = std::chrono::steady_clock::now() + 30s;
        while (woken.load() < i && std::chrono::steady_clock::now() < deadline) std::this_thread::yield();
        EXPECT_EQ(woken.load(), i);
    }
    for (auto& t : threads) t.join();
    // Three signals met three waits, so nothing may be left over.
    EXPECT_EQ(made->handle->wait(0ms), WaitResult::timed_out);
}

TEST_F(NamedObjectsTest, KillOfOnlyHolderMakesTheObjectVanish) {
    auto holder = child();
    ASSERT_EQ(holder->ask("create-event Korvel-Community-false auto"), "existed=0");
    ASSERT_EQ(holder->ask("create-mutex Local\\Korvel-Launcher-Connect"), "existed=0");
    EXPECT_TRUE(event_exists("Korvel-Community-false"));
    holder->kill9();
    // A kill takes effect a little later. Waiting for the process to end makes sure its files are
    // closed, and with them its hold on the objects, before the checks.
    holder->reap();
    EXPECT_FALSE(event_exists("Korvel-Community-false"));
    EXPECT_FALSE(objects->open_mutex("Local\\Korvel-Launcher-Connect").has_value());
    auto fresh = objects->create_event("Korvel-Community-false", EventReset::automatic, false);
    ASSERT_TRUE(fresh);
    EXPECT_FALSE(fresh->already_existed);
    // The new event starts unset and inherits nothing from the one that vanished.
    EXPECT_EQ(fresh->handle->wait(0ms), WaitResult::timed_out);
}

TEST_F(NamedObjectsTest, ClosingTheLastHandleRemovesTheObject) {
    {
        // The inner scope ends the life of the only handle, and the event is looked up on both
        // sides of that moment.
        auto made = objects->create_event("gone", EventReset::manual, true);
        ASSERT_TRUE(made);
        EXPECT_TRUE(event_exists("gone"));
    }
    EXPECT_FALSE(event_exists("gone"));
    // Nothing is left in the folder but its lock.
    std::vector<std::string> left;
    for (const auto& e : std::filesystem::directory_iterator(objects_dir)) left.push_back(e.path().filename());
    EXPECT_EQ(left, std::vector<std::string>{".lock"});
}

// A forked child shares the parent's open file, and flock locks belong to that open file: a child closing its copy
// of a handle (a failed start that runs destructors, a helper that forks without exec) must not end the parent's.
TEST_F(NamedObjectsTest, AForkedChildClosingItsCopyLeavesTheParentsObjectAlive) {
    struct Case {
        const char* name;
        bool mutex;
    };
    for (const Case& c : {Case{"Korvel-Community-false", false}, Case{"Local\\Korvel-Launcher-Connect", true}}) {
        SCOPED_TRACE(c.name);
        std::unique_ptr<Event> event;
        std::unique_ptr<Mutex> mutex;
        if (c.mutex) {
            auto made = objects->create_mutex(c.name);
            ASSERT_TRUE(made) << made.error().full_text();
            mutex = std::move(made->handle);
        } else {
            auto made = objects->create_event(c.name, EventReset::automatic, false);
            ASSERT_TRUE(made) << made.error().full_text();
            event = std::move(made->handle);
        }
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Closes the copies by hand, since _exit runs no destructors and the case under test
            // would otherwise not happen.
            event.reset();
            mutex.reset();
            ::_exit(0);
        }
        int status = 0;
        // The parent's hold is checked only after the child is known to have closed its copies and
        // ended normally.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Another process still finds the object this one holds.
        auto other = child();
        EXPECT_EQ(
            other->ask(std::string(c.mutex ? "create-mutex " : "create-event ") + c.name + (c.mutex ? "" : " auto")),
            "existed=1");
        // The helper has opened the object as well, so it must be gone before the parent's handles
        // are dropped. Otherwise it would keep the object alive and the last two checks would
        // fail.
        other.reset();
        event.reset();
        mutex.reset();
        EXPECT_FALSE(objects->open_event("Korvel-Community-false").has_value());
        EXPECT_FALSE(objects->open_mutex("Local\\Korvel-Launcher-Connect").has_value());
    }
}

TEST_F(NamedObjectsTest, KilledMutexOwnerLeavesItAbandoned) {
    auto made = objects->create_mutex("Local\\Korvel-Launcher-Connect");
    ASSERT_TRUE(made);
    EXPECT_FALSE(made->already_existed);
    auto owner = child();
    ASSERT_EQ(owner->ask("create-mutex Local\\Korvel-Launcher-Connect"), "existed=1");
    // Creating a mutex here does not take it. Ownership comes from this wait, which is why the
    // parent's attempt below times out.
    ASSERT_EQ(owner->ask("wait 0"), "signaled");
    EXPECT_EQ(made->handle->wait(0ms), WaitResult::timed_out);
    owner->kill9(); // not reaped yet: a dead owner that is still a zombie counts as dead
    // The long limit allows for the kill taking effect late. The abandoned result also hands over
    // ownership, so the release that follows is valid.
    EXPECT_EQ(made->handle->wait(60s), WaitResult::abandoned);
    EXPECT_TRUE(made->handle->release());
    // Abandonment is reported once. After a proper release the next wait is an ordinary success.
    EXPECT_EQ(made->handle->wait(0ms), WaitResult::signaled);
    EXPECT_TRUE(made->handle->release());
}

TEST_F(NamedObjectsTest, MutexReleaseWakesWaiterInAnotherProcess) {
    auto made = objects->create_mutex("m");
    ASSERT_TRUE(made);
    ASSERT_EQ(made->handle->wait(0ms), WaitResult::signaled);
    auto waiter = child();
    ASSERT_EQ(waiter->ask("create-mutex m"), "existed=1");
    EXPECT_EQ(waiter->ask("wait 0"), "timed_out");
    waiter->send("wait 60000");
    ASSERT_TRUE(made->handle->release());
    // This answer means that the helper now owns the mutex, so the parent is shut out until the
    // helper releases it.
    EXPECT_EQ(waiter->read_line(), "signaled");
    EXPECT_EQ(made->handle->wait(0ms), WaitResult::timed_out);
    EXPECT_EQ(waiter->ask("release"), "ok");
    EXPECT_EQ(made->handle->wait(0ms), WaitResult::signaled);
}

TEST_F(NamedObjectsTest, MutexIsRecursiveAndOwnedByOneThread) {
    auto made = objects->create_mutex("r");
    ASSERT_TRUE(made);
    auto& m = *made->handle;
    ASSERT_EQ(m.wait(0ms), WaitResult::signaled);
    // The owner may take it again without blocking, and each successful wait needs its own
    // release.
    ASSERT_EQ(m.wait(0ms), WaitResult::signaled);
    // Another thread using the same handle neither gets the mutex nor may release it: ownership
    // belongs to the thread, not to the handle or the process.
    std::thread([&] {
        EXPECT_EQ(m.wait(0ms), WaitResult::timed_out);
        EXPECT_FALSE(m.release().has_value());
    }).join();
    ASSERT_TRUE(m.release());
    // After two waits and one release the count is still one, so other threads stay shut out. The
    // second release frees the mutex, and a third one fails because nobody owns it.
    std::thread([&] { EXPECT_EQ(m.wait(0ms), WaitResult::timed_out); }).join();
    ASSERT_TRUE(m.release());
    EXPECT_FALSE(m.release().has_value());
    // A thread that ended while owning leaves the mutex abandoned, as on Windows.
    std::thread([&] { EXPECT_EQ(m.wait(0ms), WaitResult::signaled); }).join();
    EXPECT_EQ(m.wait(60s), WaitResult::abandoned);
    ASSERT_TRUE(m.release());
}

TEST_F(NamedObjectsTest, WaitTimesOut) {
    auto made = objects->create_event("t", EventReset::automatic, false);
    ASSERT_TRUE(made);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(made->handle->wait(30ms), WaitResult::timed_out);
    // Only the lower bound is checked, as a busy machine may take longer to wake up. The steady
    // clock keeps clock changes out of the measurement.
    EXPECT_GE(std::chrono::steady_clock::now() - start, 30ms);
}

TEST_F(NamedObjectsTest, NamesOfOtherTypesAndBadNamesAreRefused) {
    // Events and mutexes share one set of names, so a name held as a mutex can be neither created
    // nor opened as an event.
    auto mutex = objects->create_mutex("shared");
    ASSERT_TRUE(mutex);
    EXPECT_FALSE(objects->create_event("shared", EventReset::manual, false).has_value());
    EXPECT_FALSE(objects->open_event("shared").has_value());
    EXPECT_FALSE(objects->create_event("", EventReset::manual, false).has_value());
    // A prefix with nothing after it counts as an empty name.
    EXPECT_FALSE(objects->create_event("Local\\", EventReset::manual, false).has_value());
    // Separators and dots stay inside the folder.
    auto odd = objects->create_event("../../x/..", EventReset::manual, false);
    // The name is accepted, not refused, so its separators must not be taken as a path.
    ASSERT_TRUE(odd);
    EXPECT_FALSE(std::filesystem::exists(dir / "x"));
    for (const auto& e : std::filesystem::directory_iterator(objects_dir))
        EXPECT_EQ(e.path().parent_path(), objects_dir);
}

TEST_F(NamedObjectsTest, RefusesAFolderOpenToOthersOrOwnedByOthers) {
    // The folder is made by the test so that its mode can be chosen, with chmod because the mode
    // given at creation depends on the umask.
    std::filesystem::create_directories(objects_dir);
    ::chmod(objects_dir.c_str(), 0755);
    EXPECT_FALSE(objects->create_event("x", EventReset::manual, false).has_value());
    ::chmod(objects_dir.c_str(), 0700);
    // The same implementation succeeds once the mode is private, so the earlier refusal was not
    // remembered.
    EXPECT_TRUE(objects->create_event("x", EventReset::manual, false).has_value());
    if (::geteuid() == 0) {
        // Only root can hand the folder to another user.
        const std::string foreign = dir / "foreign";
        std::filesystem::create_directories(foreign);
        ::chmod(foreign.c_str(), 0700);
        ASSERT_EQ(::chown(foreign.c_str(), 65534, 65534), 0);
        auto other = make_file_named_objects(foreign);
        auto refused = other->create_event("x", EventReset::manual, false);
        ASSERT_FALSE(refused.has_value());
        EXPECT_NE(refused.error().message.find("другому пользователю"), std::string::npos);
    }
    const std::string link = dir / "link";
    std::filesystem::create_directory_symlink(objects_dir, link);
    // The folder behind the link was accepted a moment ago, so it is the link itself that is
    // refused here.
    EXPECT_FALSE(make_file_named_objects(link)->create_event("y", EventReset::manual, false).has_value());
}

TEST_F(NamedObjectsTest, FolderComesFromTheEnvironment) {
    testing::FakeEnvironment env;
    env.variables = {{"XDG_RUNTIME_DIR", dir / "run"}};
    auto from_runtime = make_file_named_objects(env);
    ASSERT_TRUE(from_runtime);
    auto held = (*from_runtime)->create_event("e", EventReset::manual, false);
    ASSERT_TRUE(held);
    // The runtime folder was not created beforehand, so the implementation has to make the missing
    // levels. The file name is the object's name after a fixed prefix.
    EXPECT_TRUE(std::filesystem::exists(dir / "run/korvel-objects/obj-e"));
    // The runtime variable stays set, which shows that the explicit folder takes precedence over
    // it.
    env.variables["KORVEL_OBJECTS_DIR"] = objects_dir;
    auto from_override = make_file_named_objects(env);
    ASSERT_TRUE(from_override);
    auto made = (*from_override)->create_event("e", EventReset::manual, false);
    ASSERT_TRUE(made);
    // The probe looks only in the explicit folder, so the event still held under the runtime
    // folder cannot satisfy it.
    EXPECT_TRUE(event_exists("e"));
}

} // namespace
} // namespace korvel::platform
