/*
 * Checks bringing the client's window to the front and asking the game to close, with real X11
 * windows on a private Xvfb display. OwnDisplay starts the server, and openbox when asked, and
 * reads the resulting X state over connections of its own. WindowTest runs fixture copies as
 * client or game, whose windows follow their ".mode" lines. A test creates the display, passes it
 * to use, starts its program and only then calls the code under test. The display is local to the
 * test body, so it ends before the final TearDown kills the programs.
 */
#include "game/close_focus.hpp"
#include "game/game_status.hpp"

#include "platform/services.hpp"
#include "platform/testing/fakes.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>
#include <xcb/xcb.h>

#include <csignal>
#include <filesystem>
#include <memory>
#include <spawn.h>
#include <sys/wait.h>
#include <thread>

// POSIX leaves this declaration to the program.
extern char** environ;

namespace korvel::game {
namespace {

using namespace std::chrono_literals;
using korvel::testing::write_text;

// Starts a program found through PATH and returns its pid, or -1 on failure. The child gets this
// process's environment without DISPLAY, plus extra_env, so it cannot reach the desktop the tests
// run on by that variable. When dup_to_3 is given, the child sees that descriptor as number 3.
pid_t spawn(const std::vector<std::string>& args, const std::vector<std::string>& extra_env, int dup_to_3 = -1) {
    std::vector<std::string> env;
    for (char** e = environ; *e != nullptr; ++e)
        if (!std::string_view(*e).starts_with("DISPLAY=")) env.emplace_back(*e);
    env.insert(env.end(), extra_env.begin(), extra_env.end());
    std::vector<char*> argv;
    std::vector<char*> envp;
    // The argument array needs writable strings. The pointers lead into copy and env, so neither
    // may change until the spawn call returns.
    auto copy = args;
    for (auto& a : copy) argv.push_back(a.data());
    argv.push_back(nullptr);
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (dup_to_3 >= 0) posix_spawn_file_actions_adddup2(&actions, dup_to_3, 3);
    pid_t pid = -1;
    // The pid is not specified after a failed spawn, so it is set back to the value that stop
    // ignores.
    if (::posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0) pid = -1;
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

void stop(pid_t pid) {
    // Guards against more than a failed start: kill with -1 signals every process the user may
    // signal, and with 0 the caller's own group.
    if (pid <= 0) return;
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
}

// A display of this test's own, optionally with Debian's openbox managing it.
class OwnDisplay {
public:
    // Any early return before the number is read leaves the name empty, which use reports as a
    // failed test.
    explicit OwnDisplay(bool manager) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        // Xvfb picks a free display and writes its number and a newline to descriptor 3; "99"
        // becomes ":99". The write end is closed here right after the start, so a server that dies
        // ends the read below instead of blocking it.
        server_ = spawn({"Xvfb", "-displayfd", "3", "-screen", "0", "1024x768x24", "-nolisten", "tcp"}, {}, fds[1]);
        ::close(fds[1]);
        std::string number;
        char ch;
        while (::read(fds[0], &ch, 1) == 1 && ch != '\n') number += ch;
        ::close(fds[0]);
        if (number.empty()) return;
        name_ = ":" + number;
        // The number can arrive before this test gets a connection, so it tries for up to ten
        // seconds.
        for (int i = 0; i < 200 && !reachable(); ++i) std::this_thread::sleep_for(50ms);
        if (!manager) return;
        // A loaded machine may still turn openbox away at first; it is started again until it manages.
        for (int attempt = 0; attempt < 5 && !managed(); ++attempt) {
            // Does nothing on the first attempt, when wm_ is still -1; later it ends the openbox
            // that did not take over within its ten seconds.
            stop(wm_);
            wm_ = spawn({"openbox", "--sm-disable"}, {"DISPLAY=" + name_});
            for (int i = 0; i < 200 && !managed(); ++i) std::this_thread::sleep_for(50ms);
        }
        // openbox names its check window before it takes on windows.
        std::this_thread::sleep_for(1s);
    }
    ~OwnDisplay() {
        // The manager goes first, while its display still exists.
        stop(wm_);
        stop(server_);
    }
    [[nodiscard]] const std::string& name() const { return name_; }

    [[nodiscard]] bool reachable() const {
        Connection x(name_);
        // xcb_connect returns an object even when it fails, so the error state has to be asked
        // for.
        return xcb_connection_has_error(x.c) == 0;
    }
    // The EWMH manager's check window is up.
    [[nodiscard]] bool managed() const { return property(root_window(), "_NET_SUPPORTING_WM_CHECK").has_value(); }
    [[nodiscard]] std::optional<std::uint32_t> active_window() const {
        return property(root_window(), "_NET_ACTIVE_WINDOW");
    }
    [[nodiscard]] std::optional<std::uint32_t> wm_state(std::uint32_t window) const {
        // The first value of WM_STATE is the state itself: 1 for a normal window, 3 for a
        // minimised one.
        return property(window, "WM_STATE");
    }
    [[nodiscard]] std::uint32_t focus() const {
        Connection x(name_);
        auto* reply = xcb_get_input_focus_reply(x.c, xcb_get_input_focus(x.c), nullptr);
        const std::uint32_t focus = reply ? reply->focus : 0;
        std::free(reply);
        return focus;
    }
    // A mapped window of another client over everything, kept until the display ends.
    std::uint32_t cover() {
        // The X server destroys a client's windows when its connection closes, so this connection
        // is kept in a member and not in a local.
        cover_ = std::make_unique<Connection>(name_);
        xcb_screen_t* screen = xcb_setup_roots_iterator(xcb_get_setup(cover_->c)).data;
        const xcb_window_t w = xcb_generate_id(cover_->c);
        xcb_create_window(cover_->c, XCB_COPY_FROM_PARENT, w, screen->root, 0, 0, 640, 480, 0,
                          XCB_WINDOW_CLASS_INPUT_OUTPUT, screen->root_visual, 0, nullptr);
        xcb_map_window(cover_->c, w);
        // The reply is not needed, only the round trip: requests are handled in order, so once it
        // arrives the window is created and mapped.
        std::free(xcb_get_input_focus_reply(cover_->c, xcb_get_input_focus(cover_->c), nullptr));
        return w;
    }
    // The window's place among the root's children, from the bottom of the stack; -1 when not there.
    [[nodiscard]] int stack_position(std::uint32_t window) const {
        Connection x(name_);
        auto* tree = xcb_query_tree_reply(x.c, xcb_query_tree(x.c, root_window()), nullptr);
        int position = -1;
        if (tree != nullptr) {
            const auto* children = xcb_query_tree_children(tree);
            // The server lists children from bottom to top, so a larger index means nearer to the
            // viewer.
            for (int i = 0; i < xcb_query_tree_children_length(tree); ++i)
                if (children[i] == window) position = i;
        }
        std::free(tree);
        return position;
    }

private:
    // Ties a connection to a scope. Most queries above open one of their own, so each reads the
    // server's present state.
    struct Connection {
        explicit Connection(const std::string& name) : c(xcb_connect(name.c_str(), nullptr)) {}
        ~Connection() { xcb_disconnect(c); }
        xcb_connection_t* c;
    };
    [[nodiscard]] std::uint32_t root_window() const {
        Connection x(name_);
        return xcb_setup_roots_iterator(xcb_get_setup(x.c)).data->root;
    }
    // Reads the first 32-bit value of a window's property. A missing connection, atom, window or
    // property, or a value of another format, gives nullopt, so callers can poll without telling
    // these cases apart.
    [[nodiscard]] std::optional<std::uint32_t> property(std::uint32_t window, const char* atom_name) const {
        Connection x(name_);
        if (xcb_connection_has_error(x.c)) return std::nullopt;
        // The 1 asks only for an atom that already exists, so looking for a property does not
        // create its name on the server.
        auto* atom = xcb_intern_atom_reply(
            x.c, xcb_intern_atom(x.c, 1, static_cast<std::uint16_t>(std::strlen(atom_name)), atom_name), nullptr);
        if (atom == nullptr) return std::nullopt;
        // Offset 0 and length 1 are counted in four-byte units, so one value is fetched however
        // long the property is.
        auto* reply = xcb_get_property_reply(
            x.c, xcb_get_property(x.c, 0, window, atom->atom, XCB_GET_PROPERTY_TYPE_ANY, 0, 1), nullptr);
        std::free(atom);
        std::optional<std::uint32_t> out;
        if (reply && reply->format == 32 && xcb_get_property_value_length(reply) >= 4)
            out = *static_cast<std::uint32_t*>(xcb_get_property_value(reply));
        std::free(reply);
        return out;
    }

    pid_t server_ = -1;
    pid_t wm_ = -1;
    std::string name_;
    std::unique_ptr<Connection> cover_;
};

class WindowTest : public ::testing::Test {
protected:
    void SetUp() override {
        environment.variables["KORVEL_DRIVE_C"] = dir / "c";
        environment.variables["KORVEL_DRIVE_D"] = dir / "d";
        environment.variables["LOCALAPPDATA"] = "C:\\Users\\u\\AppData\\Local";
        registry = platform::make_file_registry(dir / "registry", dir / "autostart", environment.drive_map());
        processes = platform::make_proc_processes(environment.drive_map());
        // Made before use sets DISPLAY, so the tests depend on the display's name being looked up
        // later, when windows are asked for.
        windows = platform::make_x11_windows(environment);
        // The game that detection finds, through Rockstar's record.
        ASSERT_TRUE(
            registry->create_key(platform::Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V"));
        ASSERT_TRUE(registry->write_value(platform::Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V",
                                          "InstallFolder", platform::RegistryValue::string("D:\\GTA")));
    }
    void TearDown() override {
        for (auto& child : children) {
            ::kill(static_cast<pid_t>(child->pid()), SIGKILL);
            (void)child->wait();
        }
    }

    void use(const OwnDisplay& display) {
        ASSERT_FALSE(display.name().empty()) << "Xvfb did not start";
        // Has to happen before start, which passes this value on to the child.
        environment.variables["DISPLAY"] = display.name();
    }

    // Starts a fixture copy at the host path with these mode lines and waits until its windows exist.
    std::uint32_t start(const std::string& path, const std::string& mode) {
        std::filesystem::create_directories(std::filesystem::path(path).parent_path());
        std::filesystem::copy_file(KORVEL_GAME_FIXTURE, path, std::filesystem::copy_options::overwrite_existing);
        std::filesystem::permissions(path, std::filesystem::perms::owner_all);
        const std::string ready = path + ".ready";
        // A marker left by an earlier start at the same path would end the wait below at once; one
        // test starts the client twice.
        std::filesystem::remove(ready);
        // The mode text must end in a newline, since the ready line is appended to it: "window
        // visible" is followed by "ready" and the marker's path.
        write_text(path + ".mode", mode + "ready " + ready + "\n");
        auto child = processes->start(
            {environment.drive_map().from_host(path), {"60"}, "", {{"DISPLAY", environment.variables["DISPLAY"]}}});
        EXPECT_TRUE(child);
        if (!child) return 0;
        children.push_back(std::move(*child));
        // Waits up to thirty seconds, but stops as soon as the program has ended, since the marker
        // will not come then.
        for (int i = 0; i < 600 && !std::filesystem::exists(ready); ++i) {
            if (children.back()->has_ended().value_or(false)) break;
            std::this_thread::sleep_for(50ms);
        }
        EXPECT_TRUE(std::filesystem::exists(ready))
            << path
            << (children.back()->has_ended().value_or(false)
                    ? " ended with " + std::to_string(children.back()->wait().value_or(-1))
                    : " still starting");
        const auto pid = children.back()->pid();
        // A shown window is listed once the manager (if any) has taken it on.
        if (mode.find("visible") != std::string::npos || mode.find("minimised") != std::string::npos)
            for (int i = 0; i < 200; ++i) {
                // Tried for up to ten seconds without failing, so a test that needs the list
                // checks it itself. The "hidden" and "owned" modes skip this wait.
                auto listed = windows->top_windows(pid);
                if (listed && !listed->empty()) break;
                std::this_thread::sleep_for(50ms);
            }
        return pid;
    }
    std::uint32_t client(const std::string& mode) { return start(dir / "c/RAGEMP/ragemp_v.exe", mode); }
    // The default folder is D:\GTA, the one SetUp records in the registry; another folder makes a
    // copy that the record does not name.
    std::uint32_t game(const std::string& mode, const std::string& folder = "d/GTA") {
        return start(dir / (folder + "/GTA5.exe"), mode);
    }
    // Waits up to five seconds. A false answer therefore means that the program outlived the whole
    // wait, or that the pid is not one of the children.
    bool ends(std::uint32_t pid) {
        for (auto& child : children)
            if (child->pid() == pid)
                for (int i = 0; i < 100; ++i) {
                    if (child->has_ended().value_or(false)) return true;
                    std::this_thread::sleep_for(50ms);
                }
        return false;
    }

    platform::Services services() { return {environment, *registry, objects, *processes, links, windows.get()}; }
    std::string focus_error() {
        auto r = focus_rage_client(services(), false);
        // Success becomes an empty string, so one comparison covers both the result and the
        // message.
        return r ? "" : r.error().message;
    }
    std::string close_error(std::uint32_t pid) {
        auto r = close_game(services(), false, std::to_string(pid));
        return r ? "" : r.error().message;
    }

    korvel::testing::TempDir dir;
    platform::testing::FakeEnvironment environment;
    platform::testing::FakeNamedObjects objects;
    platform::testing::FakeLinks links;
    std::unique_ptr<platform::Registry> registry;
    std::unique_ptr<platform::Processes> processes;
    std::unique_ptr<platform::Windows> windows;
    std::vector<std::unique_ptr<platform::ChildProcess>> children;
};

TEST_F(WindowTest, AMinimisedClientIsRestoredAndActiveUnderAManager) {
    OwnDisplay display(true);
    use(display);
    ASSERT_TRUE(display.managed());
    const auto pid = client("window minimised\n");
    auto listed = windows->top_windows(pid);
    // The manager lists a window once it has taken it on.
    for (int i = 0; i < 600 && listed && listed->empty(); ++i) {
        std::this_thread::sleep_for(50ms);
        listed = windows->top_windows(pid);
    }
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    EXPECT_TRUE((*listed)[0].minimised);
    // Minimised and visible hold together here, which keeps a minimised window apart from a hidden
    // one.
    EXPECT_TRUE((*listed)[0].visible);
    EXPECT_EQ(focus_error(), "");
    bool active = false;
    for (int i = 0; i < 600 && !active; ++i) {
        // Both conditions must hold in the same look: the window is the active one and its state
        // is back to 1. The manager acts on requests in its own time, hence the polling.
        active = display.active_window() == (*listed)[0].id && display.wm_state((*listed)[0].id) == 1u;
        if (!active) std::this_thread::sleep_for(50ms);
    }
    EXPECT_TRUE(active) << "the client's window is not the active, normal window";
}

TEST_F(WindowTest, FocusWithoutAManagerRaisesAndFocusesTheWindow) {
    OwnDisplay display(false);
    use(display);
    const auto pid = client("window visible\n");
    auto listed = windows->top_windows(pid);
    ASSERT_TRUE(listed);
    ASSERT_EQ(listed->size(), 1u);
    const auto other = display.cover();
    // Makes sure that the client really starts out underneath; otherwise the last check would
    // prove nothing.
    ASSERT_GT(display.stack_position(other), display.stack_position((*listed)[0].id));
    EXPECT_EQ(focus_error(), "");
    // Read once, without polling: with no manager in between, the focus must be in place when the
    // call returns.
    EXPECT_EQ(display.focus(), (*listed)[0].id);
    EXPECT_GT(display.stack_position((*listed)[0].id), display.stack_position(other))
        << "the client's window stayed under another program's";
}

TEST_F(WindowTest, FocusRefusesAnotherClientCopyAndHiddenOnlyWindows) {
    OwnDisplay display(false);
    use(display);
    // Puts a client file on C that is not running, so the running one on D is the other copy.
    write_text(dir / "c/RAGEMP/ragemp_v.exe", "");
    start(dir / "d/Other/ragemp_v.exe", "window visible\n");
    EXPECT_EQ(focus_error(), "Открыта другая копия RAGE MP");
    // Called by hand to end the first copy before the next case. Clearing children afterwards
    // keeps the next TearDown from signalling pids that are already reaped.
    TearDown();
    children.clear();

    client("window hidden\n");
    EXPECT_EQ(focus_error(), "Окно RAGE MP недоступно. Проверьте клиент через Alt+Tab.");
    TearDown();
    children.clear();
    client("window owned\n");
    EXPECT_EQ(focus_error(), "Окно RAGE MP недоступно. Проверьте клиент через Alt+Tab.");
}

TEST_F(WindowTest, TheGameClosesItselfOnRequest) {
    OwnDisplay display(true);
    use(display);
    const auto pid = game("window visible\nclose accept\n");
    EXPECT_EQ(close_error(pid), "");
    EXPECT_TRUE(ends(pid));
}

TEST_F(WindowTest, CloseIsRefusedWithoutTheProtocolAndTheGameKeepsRunning) {
    OwnDisplay display(true);
    use(display);
    const auto pid = game("window visible\nclose none\n");
    EXPECT_EQ(close_error(pid), "Окно GTA V недоступно. Выйдите через меню игры.");
    // The refusal must leave the program alone, so this waits out the full five seconds.
    EXPECT_FALSE(ends(pid));
    auto scan = scan_game_processes(*processes);
    ASSERT_TRUE(scan);
    EXPECT_EQ(scan->game_pid, pid);
}

TEST_F(WindowTest, CloseRefusesAReplacedPidAndASecondCopy) {
    OwnDisplay display(false);
    use(display);
    // The recorded folder holds a game file too, so the running copy differs from it by path
    // alone.
    write_text(dir / "d/GTA/GTA5.exe", "");
    const auto copy = game("window visible\n", "d/Copy");
    EXPECT_EQ(close_error(copy), "Путь запущенной игры отличается. Выйдите через меню GTA V.");
    // A pid one higher than the running game's plays the outdated request: with 4200 running, 4201
    // is asked for, and the answer is that the state has changed.
    EXPECT_EQ(close_error(copy + 1), "Состояние игры изменилось. Проверьте окно GTA V.");
    EXPECT_FALSE(ends(copy));
}

} // namespace
} // namespace korvel::game
