// The whole self-update with real processes: a launcher program built around the probe core, installed per user in
// a temporary LOCALAPPDATA, is offered a signed release by the fixture server, downloads and verifies it, swaps it
// in, and starts it with the restart token; the new launcher runs the quiet install (the recording interpreter in
// place of the script's), starts its core, and the new page reads what the old page kept in local storage. Each
// refusal or failed hand-over leaves the old program running at its path.
#include "fixtures/releases/release_signer.hpp"
#include "fixtures/server/fixture_server.hpp"
#include "fixtures/server/release_feed.hpp"
#include "integration/launcher/launcher_run.hpp"
#include "korvel/build_settings.hpp"
#include "launcher/launch_flow.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <optional>
#include <ostream>
#include <poll.h>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
namespace json = boost::json;
namespace fixtures = korvel::fixtures;
using launcher_test::Environment;

// Safety nets only: the whole update of a 40 MB program over the loopback takes a few seconds.
constexpr auto kLimit = std::chrono::seconds(120);

constexpr const char* kRestored = "Обновление не удалось. Восстановлена предыдущая версия лаунчера.";

std::string windows_form(const fs::path& host) {
    std::string out = "Z:";
    for (const char c : host.string()) out += c == '/' ? '\\' : c;
    return out;
}

// The running version with its patch number moved by `step`, as a tag.
std::string patch_tag(int step) {
    const std::string version(korvel::settings::kProductVersion);
    const auto dot = version.rfind('.');
    return "v" + version.substr(0, dot + 1) + std::to_string(std::stoi(version.substr(dot + 1)) + step);
}

fixtures::FixtureServer& fixture_server() {
    static auto* server = [] {
        auto* made = new fixtures::FixtureServer();
        made->export_environment();
        return made;
    }();
    return *server;
}

struct ProbeLine {
    long pid = 0;
    std::string text;
};

class SelfUpdate : public ::testing::Test {
protected:
    void SetUp() override {
        const char* display = std::getenv("DISPLAY");
        if (display == nullptr || *display == '\0') GTEST_SKIP() << "needs a display (scripts/with-display)";
        std::string pattern = (fs::temp_directory_path() / "korvel-update-chain-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        root_ = pattern;
        for (const auto& dir : {local(), root_ / "temp", root_ / "data", root_ / "config", root_ / "registry",
                                root_ / "runtime", objects(), root_ / "work", install_folder()})
            fs::create_directories(dir);
        fs::permissions(root_ / "runtime", fs::perms::owner_all, fs::perm_options::replace);
        fs::permissions(objects(), fs::perms::owner_all, fs::perm_options::replace);
        fs::copy_file(CHAIN_PROGRAM, installed());
        old_bytes_ = launcher_test::read_text(installed());
        // Other bytes than the running program's, still the same program: an ELF file ignores what follows it.
        new_bytes_ = old_bytes_ + std::string("\nkorvel test release ") + patch_tag(1) + "\n";

        fixture_server().clear();
        environment_ = launcher_test::inherited_environment();
        environment_.erase("KORVEL_PROBE_FD");
        environment_["LOCALAPPDATA"] = windows_form(local());
        environment_["TEMP"] = windows_form(root_ / "temp");
        environment_["XDG_DATA_HOME"] = (root_ / "data").string();
        environment_["XDG_CONFIG_HOME"] = (root_ / "config").string();
        environment_["XDG_RUNTIME_DIR"] = (root_ / "runtime").string();
        environment_["KORVEL_REGISTRY_DIR"] = (root_ / "registry").string();
        environment_["KORVEL_OBJECTS_DIR"] = objects().string();
        environment_["KORVEL_PROBE_MODE"] = "update";
        environment_["KORVEL_PROBE_LOG"] = probe_log().string();
        environment_["KORVEL_TEST_INSTALL_INTERPRETER"] = RECORDING_INTERPRETER;
        environment_["KORVEL_TEST_RECORDER_LOG"] = script_log().string();
        environment_["KORVEL_TEST_MESSAGE_LOG"] = box_log().string();
        environment_["KORVEL_TEST_RELEASE_KEY"] = signer_.public_key_text();
    }

    void TearDown() override {
        if (old_.pid > 0) {
            ::kill(old_.pid, SIGKILL);
            (void)launcher_test::wait_for(old_, kLimit);
        }
        for (const long pid : pids())
            if (pid != old_pid_) end_foreign(pid);
        if (!root_.empty()) {
            std::error_code ignored;
            fs::remove_all(root_, ignored);
        }
    }

    [[nodiscard]] fs::path local() const { return root_ / "local"; }
    [[nodiscard]] fs::path objects() const { return root_ / "objects"; }
    [[nodiscard]] fs::path install_folder() const { return local() / "Programs" / "Korvel Launcher"; }
    [[nodiscard]] fs::path installed() const { return install_folder() / "Korvel-Launcher.exe"; }
    [[nodiscard]] fs::path previous_copy() const {
        return local() / "Korvel Launcher" / "Backups" / "previous.exe.bak";
    }
    [[nodiscard]] fs::path probe_log() const { return root_ / "probe.log"; }
    [[nodiscard]] fs::path script_log() const { return root_ / "script.jsonl"; }
    [[nodiscard]] fs::path box_log() const { return root_ / "boxes.txt"; }

    void serve(std::vector<fixtures::FixtureRelease> releases) {
        fixtures::ReleaseFeed feed;
        feed.releases = std::move(releases);
        fixtures::serve_releases(fixture_server(), signer_, fixtures::default_release_site(), feed);
    }

    void start_old(const std::vector<std::string>& args = {}) {
        old_ = launcher_test::start(installed(), args, environment_, root_ / "work");
        old_pid_ = old_.pid;
        ASSERT_GT(old_.pid, 0);
    }

    [[nodiscard]] std::vector<ProbeLine> lines() const {
        std::vector<ProbeLine> out;
        for (const auto& line : launcher_test::read_lines(probe_log())) {
            const auto space = line.find(' ');
            if (space == std::string::npos) continue;
            out.push_back({std::stol(line.substr(0, space)), line.substr(space + 1)});
        }
        return out;
    }
    [[nodiscard]] std::vector<std::string> texts_of(long pid, std::string_view kind) const {
        std::vector<std::string> out;
        const std::string prefix = "text " + std::string(kind) + " ";
        for (const auto& line : lines())
            if (line.pid == pid && line.text.starts_with(prefix)) out.push_back(line.text.substr(prefix.size()));
        return out;
    }
    [[nodiscard]] std::vector<long> pids() const {
        std::vector<long> out;
        for (const auto& line : lines())
            if (std::find(out.begin(), out.end(), line.pid) == out.end()) out.push_back(line.pid);
        return out;
    }
    // Waits for the count-th line of `kind` from `pid`.
    std::optional<ProbeLine> wait_for_text(long pid, std::string_view kind, std::size_t count = 1) {
        std::optional<ProbeLine> found;
        const std::string prefix = "text " + std::string(kind) + " ";
        (void)launcher_test::wait_until(
            [&] {
                // Looked at first: the lines read after it hold every line an ended process wrote.
                const bool ended = !old_still_runs();
                std::size_t seen = 0;
                for (const auto& line : lines())
                    if (line.pid == pid && line.text.starts_with(prefix) && ++seen == count) found = line;
                return found.has_value() || ended;
            },
            kLimit);
        return found;
    }

    // Looks without collecting, so the old process's number stays its own until TearDown collects it.
    [[nodiscard]] bool old_still_runs() const {
        pollfd ended{old_.pidfd, POLLIN, 0};
        return old_.pid > 0 && ::poll(&ended, 1, 0) == 0;
    }

    // The new launcher is the old one's child in a session of its own, so the test can only signal it.
    static void end_foreign(long pid) {
        const fs::path proc = "/proc/" + std::to_string(pid);
        std::error_code ignored;
        if (!fs::exists(proc, ignored)) return;
        ::kill(static_cast<pid_t>(pid), SIGKILL);
        (void)launcher_test::wait_until([&] { return !fs::exists(proc / "exe", ignored) || zombie(pid); },
                                        std::chrono::seconds(10));
    }
    static bool zombie(long pid) {
        const auto stat = launcher_test::read_text("/proc/" + std::to_string(pid) + "/stat");
        const auto close = stat.rfind(')');
        return close != std::string::npos && close + 2 < stat.size() && stat[close + 2] == 'Z';
    }
    static std::vector<std::string> command_line(long pid) {
        const auto text = launcher_test::read_text("/proc/" + std::to_string(pid) + "/cmdline");
        std::vector<std::string> out;
        std::string part;
        for (const char c : text) {
            if (c == '\0') {
                out.push_back(part);
                part.clear();
            } else {
                part += c;
            }
        }
        return out;
    }
    [[nodiscard]] std::vector<std::string> folder_names() const {
        std::vector<std::string> out;
        for (const auto& entry : fs::directory_iterator(install_folder())) out.push_back(entry.path().filename());
        return out;
    }

    fs::path root_;
    Environment environment_;
    fixtures::ReleaseSigner signer_;
    std::string old_bytes_;
    std::string new_bytes_;
    launcher_test::Started old_;
    long old_pid_ = -1; // kept after the old process is collected, so its number is never signalled again
};

TEST_F(SelfUpdate, TheNewVersionTakesOverAndItsPageReadsWhatTheOldPageKept) {
    serve({{.tag = patch_tag(1), .asset = new_bytes_}});
    start_old();

    const auto exit_code = launcher_test::wait_for(old_, kLimit);
    old_.pid = -1;
    EXPECT_EQ(exit_code, 0);
    // Read before the new page sends "rendered": present here only if the old version waited for it.
    std::optional<ProbeLine> read;
    for (const auto& line : lines())
        if (line.pid != old_pid_ && line.text.starts_with("text read ")) read = line;
    ASSERT_TRUE(read) << "the old version ended before the new one's pages were shown";
    const auto stored = texts_of(old_pid_, "stored");
    ASSERT_EQ(stored.size(), 1U);
    EXPECT_EQ(read->text, "text read " + stored[0]) << "both versions use one web-view profile";

    EXPECT_EQ(texts_of(read->pid, "offer"), std::vector<std::string>{}) << "the new page started no second update";
    EXPECT_EQ(fixture_server().hits(fixtures::asset_url(fixtures::default_release_site(), patch_tag(1))), 1U);
    EXPECT_EQ(launcher_test::read_text(installed()), new_bytes_);
    EXPECT_EQ(launcher_test::read_text(previous_copy()), old_bytes_);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Korvel-Launcher.exe"}) << "no backup or download left beside";

    // What the old page saw of its update.
    const std::string offered = patch_tag(1).substr(1);
    EXPECT_EQ(texts_of(old_pid_, "offer"),
              std::vector<std::string>{"{\"available\":\"" + offered + "\",\"unsigned\":false}"});
    EXPECT_EQ(texts_of(old_pid_, "phase"), (std::vector<std::string>{"download", "verify", "install", "restart"}));
    EXPECT_TRUE(texts_of(old_pid_, "installError").empty());

    // The new process: the installed file, started with the restart token, after one quiet install.
    const auto arguments = command_line(read->pid);
    ASSERT_EQ(arguments.size(), 2U);
    EXPECT_TRUE(arguments[1].starts_with("--restart=") && arguments[1].size() == 10 + 32) << arguments[1];
    EXPECT_EQ(fs::read_symlink("/proc/" + std::to_string(read->pid) + "/exe"), installed());
    const auto runs = launcher_test::read_lines(script_log());
    ASSERT_EQ(runs.size(), 1U) << "only the new version runs the install script";
    const auto env = json::parse(runs[0]).as_object().at("env").as_object();
    EXPECT_EQ(env.at("KORVEL_SETUP").as_string(), "quiet");
    EXPECT_EQ(env.at("KORVEL_SOURCE").as_string(), windows_form(installed()));
    EXPECT_EQ(launcher_test::read_text(box_log()), "");
}

class SelfUpdateRefusal;

struct Refusal {
    std::string name;
    std::vector<std::string> arguments;
    std::function<void(SelfUpdateRefusal&)> arrange;
    bool offered;
    std::vector<std::string> errors; // what the old page is told, in order
    bool downloads;
    std::string box; // the new launcher's error box, when it runs at all
};

void PrintTo(const Refusal& row, std::ostream* out) { *out << row.name; }

class SelfUpdateRefusal : public SelfUpdate, public ::testing::WithParamInterface<Refusal> {
public:
    void use_key(const std::string& key) { environment_["KORVEL_TEST_RELEASE_KEY"] = key; }
    void set_environment(const std::string& name, const std::string& value) { environment_[name] = value; }
    void serve_next(bool with_previous = false) {
        std::vector<fixtures::FixtureRelease> feed{{.tag = patch_tag(1), .asset = new_bytes_}};
        if (with_previous) feed.push_back({.tag = patch_tag(-1), .asset = old_bytes_});
        serve(std::move(feed));
    }
    // The signed record describes the release, but the download hands out other bytes of the same length.
    void tamper_asset() {
        std::string other = new_bytes_;
        other[other.size() / 2] ^= 0x5a;
        fixture_server().set(fixtures::asset_url(fixtures::default_release_site(), patch_tag(1)),
                             fixtures::Reply{.body = other, .content_type = "application/octet-stream"});
    }
};

TEST_P(SelfUpdateRefusal, TheOldProgramStaysAtItsPathAndKeepsRunning) {
    const Refusal& row = GetParam();
    row.arrange(*this);
    const std::string offer = row.offered ? "\"" + patch_tag(1).substr(1) + "\"" : "null";
    start_old(row.arguments);

    const auto last = wait_for_text(old_.pid, "installError", row.errors.size());
    ASSERT_TRUE(last) << "the page was never told why";
    EXPECT_EQ(texts_of(old_.pid, "installError"), row.errors);
    EXPECT_EQ(texts_of(old_.pid, "offer"), std::vector<std::string>{"{\"available\":" + offer + ",\"unsigned\":" +
                                                                    (row.offered ? "false" : "true") + "}"});
    EXPECT_TRUE(old_still_runs()) << "a refused update never ends the running version";
    EXPECT_EQ(launcher_test::read_text(installed()), old_bytes_);
    EXPECT_EQ(folder_names(), std::vector<std::string>{"Korvel-Launcher.exe"}) << "no backup or download left beside";
    EXPECT_FALSE(fs::exists(previous_copy()));
    EXPECT_EQ(fixture_server().hits(fixtures::asset_url(fixtures::default_release_site(), patch_tag(1))),
              row.downloads ? 1U : 0U);
    EXPECT_EQ(pids(), std::vector<long>{old_.pid}) << "no page of another version came up";
    EXPECT_EQ(launcher_test::read_lines(script_log()).size(), row.box.empty() ? 0U : 1U);
    EXPECT_EQ(launcher_test::read_text(box_log()), row.box.empty() ? "" : "error\t" + row.box + "\n");
}

INSTANTIATE_TEST_SUITE_P(
    Rows, SelfUpdateRefusal,
    ::testing::Values(
        // Signed with another key than the launcher's: never offered, and safe mode's step back refuses it too.
        Refusal{"BadSignature",
                {"--safe-mode"},
                [](SelfUpdateRefusal& self) {
                    self.use_key(fixtures::ReleaseSigner().public_key_text());
                    self.serve_next(true);
                },
                false,
                {"Проверьте обновления", "Подпись релиза не подтверждена"},
                false,
                ""},
        Refusal{"BadDigest",
                {},
                [](SelfUpdateRefusal& self) {
                    self.serve_next();
                    self.tamper_asset();
                },
                true,
                {"Не совпадает SHA-256"},
                true,
                ""},
        // The new launcher's quiet install fails, so it ends before its pages: the swap puts the old file back.
        Refusal{"NewVersionFailsItsStart",
                {},
                [](SelfUpdateRefusal& self) {
                    self.set_environment("KORVEL_TEST_RECORDER_EXIT", "1");
                    self.serve_next();
                },
                true,
                {kRestored},
                true,
                korvel::launcher::kInstallFailed}),
    [](const ::testing::TestParamInfo<Refusal>& info) { return info.param.name; });

} // namespace
