// The real launcher's core and pages under a display: with the terms accepted, the pages offer error reports, and
// pressing "Разрешить отправку" (through the accessibility tree, as a click) writes "consent-v2" for the built-in
// text and closes the panel. The screenshots land beside the test for a person to look at.
#include "terms/acceptance.hpp"
#include "terms/legal_texts.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <thread>

// Starts the core on a scratch data root, lets a Python script press the button in that process,
// and then checks the consent file on disk. The folders, the accepted terms and the filtered
// environment must be in place before the core starts. Both children are held by Spawned, whose
// destructor kills and reaps them, so an assertion that leaves the test early does not leave the
// core running.
extern char** environ;

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Owns one child process. A pid_ above zero means the child has not been reaped yet; after wait()
// it is -1 and stop() does nothing.
class Spawned {
public:
    Spawned(std::vector<std::string> args, std::vector<std::string> env, const fs::path& dir) {
        std::vector<char*> argv;
        // The pointers lead into the strings of args, which must stay unchanged until posix_spawn
        // returns.
        for (auto& arg : args) argv.push_back(arg.data());
        argv.push_back(nullptr);
        std::vector<char*> envp;
        for (auto& entry : env) envp.push_back(entry.data());
        envp.push_back(nullptr);
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        // Changes the folder in the child only, before the program is started, so a relative
        // argv[0] would be looked up from dir.
        posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
        if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid_ = -1;
        posix_spawn_file_actions_destroy(&actions);
    }
    ~Spawned() { stop(); }
    [[nodiscard]] pid_t pid() const { return pid_; }
    int wait() {
        int status = 0;
        if (pid_ > 0) ::waitpid(pid_, &status, 0);
        // Once reaped, the number may be given to another process, so it is forgotten before a
        // later stop() could signal it.
        pid_ = -1;
        return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    void stop() {
        if (pid_ <= 0) return;
        ::kill(pid_, SIGKILL);
        (void)wait();
    }

private:
    pid_t pid_ = -1;
};

TEST(ReportConsentPanel, AllowingReportsWritesTheConsentAndClosesThePanel) {
    if (!std::getenv("DISPLAY") || !std::getenv("DBUS_SESSION_BUS_ADDRESS"))
        GTEST_SKIP() << "needs a display and a session bus: run under scripts/with-display";
    const fs::path root = fs::temp_directory_path() / ("korvel-consent-click-" + std::to_string(::getpid()));
    fs::remove_all(root);
    fs::create_directories(root / "objects");
    fs::permissions(root / "objects", fs::perms::owner_all);
    fs::create_directories(root / "work");
    const fs::path launcher = root / "data" / "Korvel Launcher";
    ASSERT_TRUE(korvel::terms::save_acceptance(launcher / "Agreements" / "terms-v1.json",
                                               korvel::terms::builtin_terms_text()));

    std::vector<std::string> env;
    // An inherited XDG_DATA_HOME would otherwise stand before the one added below, and the core
    // could end up on the user's own data.
    for (char** entry = environ; *entry; ++entry) {
        const std::string text = *entry;
        // The accessibility bridge is what the press goes through, so it stays on for the core.
        if (text.starts_with("KORVEL_") || text.starts_with("XDG_DATA_HOME=") || text.starts_with("XDG_CONFIG_HOME=") ||
            text.starts_with("LOCALAPPDATA=") || text.starts_with("APPDATA=") || text.starts_with("NO_AT_BRIDGE="))
            continue;
        env.push_back(text);
    }
    env.push_back("KORVEL_OBJECTS_DIR=" + (root / "objects").string());
    env.push_back("XDG_DATA_HOME=" + (root / "data").string());
    env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());

    Spawned core({KORVEL_CORE_RUNNER, KORVEL_CORE}, env, root / "work");
    ASSERT_GT(core.pid(), 0);
    const fs::path shots = fs::path(KORVEL_SCREENSHOT_DIR);
    fs::create_directories(shots);
    Spawned press({"/usr/bin/python3", KORVEL_PRESS_SCRIPT, std::to_string(core.pid()), "Разрешить отправку",
                   (shots / "report-offer.png").string(), (shots / "report-offer-closed.png").string()},
                  env, root / "work");
    // The consent is read once after the script exits, with no polling, so it must be on disk by
    // then.
    ASSERT_EQ(press.wait(), 0);

    const fs::path consent = launcher / "Diagnostics" / "consent-v2";
    EXPECT_TRUE(korvel::terms::is_accepted(consent, korvel::terms::builtin_reports_text()));
    // Without this the core would live until the end of the scope and could write into the folder
    // while it is being removed.
    core.stop();
    fs::remove_all(root);
}

} // namespace
