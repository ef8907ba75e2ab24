/*
 * Builds the context through which the update code reaches the outside world, with hooks that lead
 * back into the harness. Paths point into the temporary folder and fetches go through the real
 * client to the fixture server, while events, reports, exits and sleeps are recorded for the test
 * to read. A test sets up state and files, passes context() to the update code, then inspects the
 * records. The hooks capture the harness by pointer, so no context may outlive it.
 */
#pragma once
// One fixture server per test process serving the release repository over real TLS, and a launcher folder per
// test holding a copy of a program (never the test binary) that the update code treats as the running one.
#include "fixtures/releases/release_signer.hpp"
#include "fixtures/server/fixture_server.hpp"
#include "fixtures/server/release_feed.hpp"
#include "platform/services.hpp"
#include "platform/testing/update_files_fake.hpp"
#include "platform/win_path.hpp"
#include "portal/http_client.hpp"
#include "testing/temp_dir.hpp"
#include "updates/update_context.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <condition_variable>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <vector>

namespace korvel::test {

struct UpdateServer {
    fixtures::FixtureServer server;
    fixtures::ReleaseSigner signer;
    fixtures::ReleaseSite site = fixtures::default_release_site();

    // Changes the environment of the whole test process, which child processes started later
    // inherit. The last argument of setenv replaces a key already set outside.
    UpdateServer() {
        server.export_environment();
        setenv("KORVEL_TEST_RELEASE_KEY", signer.public_key_text().c_str(), 1);
    }
};

// Lives for the whole process, like the web client that talks to it.
inline UpdateServer& update_server() {
    // Never deleted, so no destructor runs at exit while something may still use the server. The
    // static is initialized once, by whichever caller comes first.
    static UpdateServer* instance = new UpdateServer();
    return *instance;
}

// The running launcher's bytes in every test.
inline const std::string kOldProgram = "#!old launcher program\n" + std::string(4000, 'o');

// The result has exactly the given length; a size under 21 cuts the opening text short. Every
// 997th byte, from index 0, becomes a letter that cycles through the alphabet: for size 3000,
// bytes 0, 997, 1994 and 2991 become a, b, c and d. Another fill gives different content of the
// same length.
inline std::string program_bytes(std::size_t size, char fill = 'n') {
    std::string bytes = "new launcher program ";
    bytes.resize(size, fill);
    for (std::size_t i = 0; i < size; i += 997) bytes[i] = static_cast<char>('a' + (i / 997) % 26);
    return bytes;
}

class UpdateHarness {
public:
    // Declared first because the paths below are built from it; it is also destroyed last, after
    // the objects that live in its folder.
    testing::TempDir dir;
    app::State state{app::StartupFlags{}};
    platform::testing::ScriptedUpdateFiles files;
    std::unique_ptr<platform::NamedObjects> objects = platform::make_file_named_objects(dir / "objects");
    std::string folder_host = dir / "app";
    std::string exe_host = folder_host + "/Korvel-Launcher.exe";
    std::string data_root_host = dir / "data";

    UpdateHarness() {
        // Creates the server, and with it the environment settings, before a test can make its
        // first request.
        update_server();
        std::filesystem::create_directories(folder_host);
        testing::write_text(exe_host, kOldProgram);
        ::chmod(exe_host.c_str(), 0755);
    }

    // Each call returns a fresh context over the same state, files and records, so a test can
    // replace a hook in one without touching the next.
    [[nodiscard]] updates::UpdateContext context() {
        // Carries the fixture signer's public key, so a release signed with any other key does not
        // verify.
        updates::ReleaseSource source{update_server().site.repository, update_server().site.web_host,
                                      update_server().site.api_host, update_server().signer.public_key_text()};
        updates::UpdateContext c{state, std::move(source), files, *objects};
        c.current_exe_path = [this]() -> Result<std::string> { return platform::from_host_path(exe_host); };
        c.fetch_text = [](std::string_view url) { return portal::fetch_text(url); };
        c.emit = [this](json::object payload) {
            std::lock_guard lock(mutex_);
            events_.push_back(std::move(payload));
            changed_.notify_all();
        };
        c.data_root = [this] { return std::filesystem::path(data_root_host); };
        c.release_notes = [] { return std::string_view("Korvel Launcher 0.8.35 · встроенные заметки"); };
        // The number is taken after the push and under the same lock, so the first report is
        // "report-1" and each id matches its place in the list.
        c.record_report = [this](std::string_view kind, std::source_location) -> std::optional<std::string> {
            std::lock_guard lock(mutex_);
            reports_.emplace_back(kind);
            return "report-" + std::to_string(reports_.size());
        };
        // The process goes on after the request. The installing flag is copied at this moment,
        // since it may change before the test looks.
        c.request_exit = [this](int code) {
            exit_codes.push_back(code);
            exit_saw_installing.push_back(state.installing.load());
        };
        // Returns without waiting. The pause is recorded before during_sleep runs, so that hook
        // can change the state in mid-wait and already sees the pause in slept.
        c.sleep = [this](std::chrono::milliseconds pause) {
            slept.push_back(pause);
            if (during_sleep) during_sleep();
        };
        return c;
    }

    [[nodiscard]] std::vector<json::object> events() const {
        std::lock_guard lock(mutex_);
        return events_;
    }
    [[nodiscard]] std::vector<std::string> reports() const {
        std::lock_guard lock(mutex_);
        return reports_;
    }
    // Waits until an event carries `key`; false on time-out (a safety net, not a clock).
    bool wait_for_event(std::string_view key, std::chrono::seconds timeout = std::chrono::seconds(30)) {
        std::unique_lock lock(mutex_);
        // The condition is tested before the first wait and looks through all events so far, so
        // one emitted earlier returns true at once.
        return changed_.wait_for(lock, timeout, [&] {
            for (const auto& e : events_)
                if (e.contains(key)) return true;
            return false;
        });
    }
    // Files of the launcher folder other than the program itself.
    [[nodiscard]] std::vector<std::string> leftovers() const {
        // Names come in the directory's own order, which is unspecified; sort them before
        // comparing more than one.
        std::vector<std::string> names;
        for (const auto& entry : std::filesystem::directory_iterator(folder_host))
            if (entry.path().filename() != "Korvel-Launcher.exe") names.push_back(entry.path().filename().string());
        return names;
    }

    // Entry i of exit_saw_installing belongs to entry i here. Neither these lists nor slept are
    // under the mutex, so read them once the update code has finished.
    std::vector<int> exit_codes;
    std::vector<bool> exit_saw_installing;
    std::vector<std::chrono::milliseconds> slept;
    std::function<void()> during_sleep;

private:
    // Guards events_ and reports_; mutable so that the const readers can lock it while they copy.
    mutable std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<json::object> events_;
    std::vector<std::string> reports_;
};

} // namespace korvel::test
