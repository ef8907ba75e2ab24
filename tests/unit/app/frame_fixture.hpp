#pragma once
// A frame on the host's test double and small platform doubles, for the frame's unit tests.
#include "app/event_keys.hpp"
#include "app/frame.hpp"
#include "host/testing/fake_host.hpp"
#include "platform/environment.hpp"
#include "platform/links.hpp"
#include "platform/named_objects.hpp"
#include "platform/processes.hpp"
#include "platform/registry.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvel::app::testing {

// An auto-reset event in memory; close() makes every wait fail, as a handle that became invalid.
class MemoryEvent final : public platform::Event {
public:
    // Closing is final, since nothing clears closed_. The notify wakes waits that are already
    // blocked, and they return the error too.
    void close() {
        std::lock_guard lock(mutex_);
        closed_ = true;
        cv_.notify_all();
    }
    // Counts calls, not wakeups: two sets with no wait between them give 2 here but let only one
    // wait through.
    [[nodiscard]] int sets() const {
        std::lock_guard lock(mutex_);
        return sets_;
    }
    // Counted on entry, so a wait that is still blocked is already included.
    [[nodiscard]] int waits() const {
        std::lock_guard lock(mutex_);
        return waits_;
    }
    // Blocks until some thread waits on the event and finds it unset.
    void wait_for_waiter(int count) {
        // The count is a running total that never falls: to catch the second blocked wait, pass 2
        // even if the first has long returned. The ten seconds bound the wait, so a missing waiter
        // cannot hang the run.
        std::unique_lock lock(mutex_);
        cv_.wait_for(lock, std::chrono::seconds(10), [&] { return blocked_waits_ >= count; });
    }

private:
    Result<void> set_impl() override {
        std::lock_guard lock(mutex_);
        signaled_ = true;
        ++sets_;
        // All are woken because waiters and wait_for_waiter share one condition variable. The
        // first waiter to take the lock clears the signal and the others go back to sleep.
        cv_.notify_all();
        return {};
    }
    Result<void> reset_impl() override {
        std::lock_guard lock(mutex_);
        signaled_ = false;
        return {};
    }
    // The timeout is ignored: an unset event holds the thread until set or close, so a test must
    // do one of them before joining that thread.
    Result<platform::WaitResult> wait_impl(std::chrono::milliseconds) override {
        std::unique_lock lock(mutex_);
        ++waits_;
        // Counted under the same lock that the wait below releases. Once wait_for_waiter sees the
        // count, the thread is really waiting and a following set cannot slip past it.
        if (!signaled_ && !closed_) {
            ++blocked_waits_;
            cv_.notify_all();
        }
        cv_.wait(lock, [&] { return signaled_ || closed_; });
        // Checked before the signal, so an event that is both set and closed reports the error.
        if (closed_) return fail("Неверный дескриптор");
        // The wait that gets through uses up the signal; this is the auto-reset.
        signaled_ = false;
        return platform::WaitResult::signaled;
    }

    // Mutable so that the const counters can lock it.
    mutable std::mutex mutex_;
    std::condition_variable cv_;
    bool signaled_ = false;
    bool closed_ = false;
    int sets_ = 0;
    int waits_ = 0;
    int blocked_waits_ = 0;
};

// Only events can be created here. Opening an event fails even for a name that was created, and
// mutexes are refused, but the name is recorded first in each case.
class MemoryNamedObjects final : public platform::NamedObjects {
public:
    std::vector<std::string> touched; // every name created or opened
    bool fail_create = false;
    std::map<std::string, std::shared_ptr<MemoryEvent>> events;

private:
    // The handle shares the one event of its name, as two handles to one kernel object do.
    class Handle final : public platform::Event {
    public:
        explicit Handle(std::shared_ptr<MemoryEvent> event) : event_(std::move(event)) {}

    private:
        // Goes through the public set, reset and wait, because the overrides in MemoryEvent are
        // private.
        Result<void> set_impl() override { return event_->set(); }
        Result<void> reset_impl() override { return event_->reset(); }
        Result<platform::WaitResult> wait_impl(std::chrono::milliseconds timeout) override {
            return event_->wait(timeout);
        }
        std::shared_ptr<MemoryEvent> event_;
    };

    Result<platform::Created<platform::Event>> create_event_impl(std::string_view name, platform::EventReset,
                                                                 bool) override {
        touched.emplace_back(name);
        // Refuses after the name is recorded but before the map is touched, so a failed create
        // leaves no entry in events.
        if (fail_create) return fail("Отказано в доступе");
        // A new name gets a null pointer from operator[], which is how it is told from an existing
        // one. The reference stores the new event back in the map. The first create of a name
        // reports existed = false, the second true, with both handles on one event.
        auto& event = events[std::string(name)];
        const bool existed = event != nullptr;
        if (!event) event = std::make_shared<MemoryEvent>();
        return platform::Created<platform::Event>{std::make_unique<Handle>(event), existed};
    }
    Result<std::unique_ptr<platform::Event>> open_event_impl(std::string_view name) override {
        touched.emplace_back(name);
        return fail("нет такого объекта");
    }
    Result<platform::Created<platform::Mutex>> create_mutex_impl(std::string_view name) override {
        touched.emplace_back(name);
        return fail("не нужен кадру");
    }
    Result<std::unique_ptr<platform::Mutex>> open_mutex_impl(std::string_view name) override {
        touched.emplace_back(name);
        return fail("не нужен кадру");
    }
};

class RecordingLinks final : public platform::Links {
public:
    std::vector<std::string> opened;
    bool fail_open = false;

private:
    Result<void> open_url_impl(std::string_view url) override {
        // A refused address is not added to opened.
        if (fail_open) return fail("нет браузера");
        opened.emplace_back(url);
        return {};
    }
};

// Stores nothing: each variable reads as unset, and setting or removing one succeeds without
// effect.
class MapEnvironment final : public platform::Environment {
private:
    std::optional<std::string> get_raw_impl(std::string_view) const override { return std::nullopt; }
    Result<void> set_impl(std::string_view, std::string_view) override { return {}; }
    Result<void> unset_impl(std::string_view) override { return {}; }
};

// The frame never reads the registry or processes itself; these answer errors so nothing depends on them.
class NoRegistry final : public platform::Registry {
private:
    Result<void> create_key_impl(platform::Hive, std::string_view) override { return fail("нет реестра"); }
    Result<bool> key_exists_impl(platform::Hive, std::string_view) const override { return fail("нет реестра"); }
    Result<std::optional<platform::RegistryValue>> read_value_impl(platform::Hive, std::string_view,
                                                                   std::string_view) const override {
        return fail("нет реестра");
    }
    Result<void> write_value_impl(platform::Hive, std::string_view, std::string_view,
                                  const platform::RegistryValue&) override {
        return fail("нет реестра");
    }
    Result<bool> delete_value_impl(platform::Hive, std::string_view, std::string_view) override {
        return fail("нет реестра");
    }
    Result<std::vector<std::optional<platform::RegistryValue>>>
    update_values_impl(platform::Hive, std::string_view, std::span<const platform::ValueChange>) override {
        return fail("нет реестра");
    }
    Result<std::vector<std::string>> list_values_impl(platform::Hive, std::string_view) const override {
        return fail("нет реестра");
    }
    Result<std::vector<std::string>> list_subkeys_impl(platform::Hive, std::string_view) const override {
        return fail("нет реестра");
    }
};

class NoProcesses final : public platform::Processes {
private:
    Result<std::vector<platform::ProcessEntry>> scan_impl() const override { return fail("нет процессов"); }
    Result<std::string> image_path_impl(std::uint32_t) const override { return fail("нет процессов"); }
    Result<std::string> current_exe_path_impl() const override { return fail("нет процессов"); }
    // Returns a plain number, so unlike its neighbours it has no way to answer with an error.
    std::uint32_t current_pid_impl() const override { return 4242; }
    Result<std::unique_ptr<platform::ChildProcess>> start_impl(const platform::StartRequest&) override {
        return fail("нет процессов");
    }
};

class FrameTest : public ::testing::Test {
protected:
    // The frame's workers may use the test's own members, which go before this fixture's: end them here.
    void TearDown() override {
        join_pool();
        frame.reset();
    }

    // Builds the frame for these process arguments (the program path is added first).
    Frame& make_frame(std::vector<std::string> args = {}, StartupFlags flags = {}) {
        args.insert(args.begin(), "/opt/korvel/Korvel-Launcher.exe");
        frame.reset(); // before the state it uses
        state = std::make_unique<State>(flags);
        frame = std::make_unique<Frame>(*state, owners, app, services(), RunMode::from_arguments(args), args,
                                        pool_runner(), std::filesystem::temp_directory_path());
        return *frame;
    }

    platform::Services services() { return {environment, registry, objects, processes, links}; }

    // Each blocking task gets its own thread, joined at the end of the test.
    BlockingRunner pool_runner() {
        // The runner captures the fixture, so it must not be called after the fixture is gone.
        return [this](std::function<void()> task) {
            std::lock_guard lock(pool_mutex_);
            pool_.emplace_back(std::move(task));
        };
    }
    void join_pool() {
        // The threads are moved out under the lock and joined outside it. A task that starts
        // another task needs the same mutex, and joining while holding it would deadlock.
        std::vector<std::jthread> threads;
        {
            std::lock_guard lock(pool_mutex_);
            threads.swap(pool_);
        }
        // Destroying a jthread joins it, so this returns only when the tasks taken above have
        // ended.
        threads.clear();
    }

    // The main window and tray as setup would make them, without the rest of setup.
    std::shared_ptr<host::testing::FakeWindow> open_main_window() {
        host::WindowOptions options;
        options.label = "main";
        EXPECT_TRUE(app.create_window(options));
        host::TrayOptions tray;
        tray.id = "ostrel";
        EXPECT_TRUE(app.create_tray(tray));
        return app.fake_window("main");
    }

    // The "ostrel" payloads emitted so far, in order. A key the channel's table lacks fails the test: the pages'
    // receiver would never read it.
    std::vector<json::object> ostrel_events() const {
        std::vector<json::object> out;
        for (const auto& event : app.events())
            if (event.name == "ostrel" && event.payload && event.payload->is_object()) {
                for (const auto& member : event.payload->as_object())
                    if (!event_key_writer(member.key()))
                        ADD_FAILURE() << "event key not in the table: " << member.key();
                out.push_back(event.payload->as_object());
            }
        return out;
    }

    // Members are destroyed in reverse order, so the frame goes before the state, owners,
    // application and doubles it was built on. Keep it declared after them.
    MapEnvironment environment;
    NoRegistry registry;
    MemoryNamedObjects objects;
    NoProcesses processes;
    RecordingLinks links;
    host::testing::FakeApplication app;
    Owners owners;
    std::unique_ptr<State> state;
    std::unique_ptr<Frame> frame;

private:
    std::mutex pool_mutex_;
    std::vector<std::jthread> pool_;
};

} // namespace korvel::app::testing
