// The real launcher's core and pages under a display: backups restored through the real GTK file chooser fill
// the profile page, and "Сохранить копию" leaves "Korvel-history-<UTC date>.json" in the XDG download folder and
// says so.
// The steps are pressed through the accessibility tree (profile_flow.py); screenshots land beside the test.
#include "terms/acceptance.hpp"
#include "terms/legal_texts.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <thread>

extern char** environ;

namespace {

namespace fs = std::filesystem;

std::string read_text(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    std::ostringstream out;
    out << in.rdbuf();
    return out.str();
}

pid_t spawn(std::vector<std::string> args, std::vector<std::string> env, const fs::path& dir) {
    std::vector<char*> argv;
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env) envp.push_back(entry.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addchdir_np(&actions, dir.c_str());
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

int wait_exit(pid_t pid) {
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

std::string utc_date() {
    const std::time_t now = std::time(nullptr);
    std::tm parts{};
    gmtime_r(&now, &parts);
    char text[16];
    std::strftime(text, sizeof text, "%Y-%m-%d", &parts);
    return text;
}

// A data root with the terms accepted and reports allowed (so nothing is offered first), a download folder, and
// the environment the core runs in.
struct LauncherHome {
    fs::path root;
    fs::path downloads;
    std::vector<std::string> env;

    LauncherHome() : root(fs::temp_directory_path() / ("korvel-profile-e2e-" + std::to_string(::getpid()))) {
        fs::remove_all(root);
        fs::create_directories(root / "objects");
        fs::permissions(root / "objects", fs::perms::owner_all);
        fs::create_directories(root / "work");
        fs::create_directories(root / "config");
        downloads = root / "Downloads";
        std::ofstream(root / "config" / "user-dirs.dirs") << "XDG_DOWNLOAD_DIR=\"" << downloads.string() << "\"\n";
        const fs::path launcher = root / "data" / "Korvel Launcher";
        EXPECT_TRUE(korvel::terms::save_acceptance(launcher / "Agreements" / "terms-v1.json",
                                                   korvel::terms::builtin_terms_text()));
        EXPECT_TRUE(korvel::terms::save_acceptance(launcher / "Diagnostics" / "consent-v2",
                                                   korvel::terms::builtin_reports_text()));
        for (char** entry = environ; *entry; ++entry) {
            const std::string text = *entry;
            // The accessibility bridge is what the presses go through, so it stays on for the core.
            if (text.starts_with("KORVEL_") || text.starts_with("XDG_DATA_HOME=") ||
                text.starts_with("XDG_CONFIG_HOME=") || text.starts_with("LOCALAPPDATA=") ||
                text.starts_with("APPDATA=") || text.starts_with("NO_AT_BRIDGE="))
                continue;
            env.push_back(text);
        }
        env.push_back("KORVEL_OBJECTS_DIR=" + (root / "objects").string());
        env.push_back("XDG_DATA_HOME=" + (root / "data").string());
        env.push_back("XDG_CONFIG_HOME=" + (root / "config").string());
        fs::create_directories(KORVEL_SCREENSHOT_DIR);
    }
    ~LauncherHome() { fs::remove_all(root); }

    // Runs the core while the flow script drives it; the script's exit code.
    int drive(const std::string& script, std::vector<std::string> args) {
        const pid_t core = spawn({KORVEL_CORE_RUNNER, KORVEL_CORE}, env, root / "work");
        if (core <= 0) return -1;
        std::vector<std::string> command = {"/usr/bin/python3", script, std::to_string(core)};
        command.insert(command.end(), args.begin(), args.end());
        const pid_t flow = spawn(command, env, root / "work");
        const int code = flow > 0 ? wait_exit(flow) : -1;
        ::kill(core, SIGKILL);
        (void)wait_exit(core);
        return code;
    }
};

bool has_display() { return std::getenv("DISPLAY") && std::getenv("DBUS_SESSION_BUS_ADDRESS"); }

// Two backups: one written under the older letters-and-digits names, one on the demo site's own server names
// ("Korvel | Север"); the copy saved afterwards carries every session of both, names and all.
TEST(ProfileBackup, RestoredBackupsFillTheProfileAndACopyOfThemAllLandsInTheDownloadFolder) {
    if (!has_display()) GTEST_SKIP() << "needs a display and a session bus: run under scripts/with-display";
    LauncherHome home;
    EXPECT_EQ(home.drive(KORVEL_FLOW_SCRIPT, {KORVEL_SCREENSHOT_DIR, KORVEL_BACKUP_FIXTURE, KORVEL_DEMO_NAMES_BACKUP}),
              0);
    const fs::path copy = home.downloads / ("Korvel-history-" + utc_date() + ".json");
    ASSERT_TRUE(fs::exists(copy));
    const auto saved = boost::json::parse(read_text(copy)).as_object();
    std::multiset<std::string> names;
    for (const auto& session : saved.at("sessions").as_array())
        names.insert(std::string(session.at("server").as_string()));
    std::multiset<std::string> expected;
    for (const char* fixture : {KORVEL_BACKUP_FIXTURE, KORVEL_DEMO_NAMES_BACKUP}) {
        const auto backup = boost::json::parse(read_text(fixture)).as_object();
        EXPECT_EQ(saved.at("format"), backup.at("format"));
        for (const auto& session : backup.at("sessions").as_array())
            expected.insert(std::string(session.at("server").as_string()));
    }
    EXPECT_EQ(names, expected);
    EXPECT_TRUE(names.contains("Korvel | Север"));
}

} // namespace
