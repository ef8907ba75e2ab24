// The real install script, run as the launcher runs it (`/usr/bin/python3 -I -c <text>`), against temporary
// LOCALAPPDATA, HOME, XDG and registry folders; what it leaves is read back through the platform's registry store,
// the terms record check and GLib's desktop-entry parser.
#include "launcher_run.hpp"
#include "platform/autostart_entry.hpp"
#include "platform/registry.hpp"
#include "platform/registry_document.hpp"
#include "platform/services.hpp"
#include "terms/acceptance.hpp"

#include <glib.h>
#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <csignal>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <functional>
#include <set>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace launcher_test;
using korvel::platform::Hive;

namespace {

constexpr auto kLimit = std::chrono::seconds(60);
// Relative to the current user's hive. The script accepts a copy in the install folder as its own
// when this key's DisplayIcon names it.
constexpr const char* kUninstallKey =
    "Software\\Microsoft\\Windows\\CurrentVersion\\Uninstall\\Korvel-Community-Launcher";
constexpr const char* kRunKey = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
constexpr const char* kShortcut = "Korvel Launcher (Неофициальный).desktop";
// The shortcut's earlier file name. The script removes such a file only if its command is the
// download being installed.
constexpr const char* kOldShortcut = "Korvel Launcher (Ostrel).desktop";
// As long as a real id, but not the hash of any component written here. The current runtime folder
// can thus be recognised only by the name passed in KORVEL_RUNTIME.
const std::string kRuntimeId = "00112233445566778899AABBCCDDEEFF0011";

fs::path fixture(const std::string& name) { return fs::path(INSTALL_FIXTURES) / name; }
const fs::path kV084 = fixture("install_fixture_0_8_4_a");
const fs::path kV0835 = fixture("install_fixture_0_8_35_a");
// Same version as kV0835 with different bytes, for the case where equal versions must still be
// replaced.
const fs::path kV0835Other = fixture("install_fixture_0_8_35_b");
const fs::path kV091 = fixture("install_fixture_0_9_1_a");
// Carries no version note, so the script cannot tell which version it is.
const fs::path kNoNote = fixture("install_fixture_nonote");

// Creates the missing folders first, so a test can plant a file deep in a tree that the script has
// not made yet.
void write_text(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary | std::ios::trunc) << text;
}

// The form in which the launcher hands paths over and the registry stores them: "/tmp/x y" becomes
// "Z:\tmp\x y". Spaces and other characters are kept; quoting is up to the caller.
std::string windows_form(const fs::path& host) {
    std::string out = "Z:";
    for (const char c : host.string()) out += c == '/' ? '\\' : c;
    return out;
}

// `parsed` stays false unless the file loads, is of type Application and has a command that
// splits. `icon` stays empty when the entry names none.
struct Entry {
    bool parsed = false;
    std::string executable;
    std::string path;
    std::string icon;
};

// Through GLib's desktop-entry key file, launched as GLib launches it: field codes expanded ("%%" is "%"), then
// the command split by its shell rules. (GDesktopAppInfo itself looks the program up before expanding "%%", so it
// refuses any entry whose program path holds a "%".)
Entry read_entry(const fs::path& file) {
    Entry out;
    GKeyFile* keys = g_key_file_new();
    if (g_key_file_load_from_file(keys, file.c_str(), G_KEY_FILE_NONE, nullptr)) {
        // Each call returns a newly allocated string or null when the key is absent. The frees
        // below need no check, as g_free accepts null.
        gchar* type = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_TYPE, nullptr);
        gchar* exec = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_EXEC, nullptr);
        gchar* path = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_PATH, nullptr);
        gchar* icon = g_key_file_get_string(keys, G_KEY_FILE_DESKTOP_GROUP, G_KEY_FILE_DESKTOP_KEY_ICON, nullptr);
        if (type != nullptr && std::string(type) == "Application" && exec != nullptr) {
            std::string command;
            // Copies a character and steps over the second "%" of a pair: "100%% x" becomes "100%
            // x". Other field codes are left as they are.
            for (const char* c = exec; *c != '\0'; ++c) {
                command += *c;
                if (c[0] == '%' && c[1] == '%') ++c;
            }
            // Starts as null because a failed parse leaves it unset, and g_strfreev accepts null.
            // A successful parse has at least one word, since GLib reports an empty command as an
            // error, so argv[0] is valid.
            gchar** argv = nullptr;
            if (g_shell_parse_argv(command.c_str(), nullptr, &argv, nullptr)) {
                out.parsed = true;
                out.executable = argv[0];
            }
            g_strfreev(argv);
        }
        if (path != nullptr) out.path = path;
        if (icon != nullptr) out.icon = icon;
        g_free(icon);
        g_free(type);
        g_free(exec);
        g_free(path);
    }
    g_key_file_free(keys);
    return out;
}

// Gives each test a private home, data folder and registry. Tests that try several cases call
// TearDown() and SetUp() themselves between them; this changes `root` and resets `environment`, so
// paths and variables from an earlier case must not be reused.
class InstallScript : public ::testing::Test {
protected:
    void SetUp() override {
        char pattern[] = "/tmp/korvel-install-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        root = pattern;
        home = root / "home";
        local = root / "local";
        fs::create_directories(home);
        fs::create_directories(local);
        // The script is passed as text with -c and never run from a file, which lets a test put
        // Python code of its own in front of it.
        script = read_text(INSTALL_SCRIPT_SOURCE);
        terms = read_text(fs::path(LEGAL_TEXTS_DIR) / "terms.txt");
        environment = inherited_environment();
        // Drops the KORVEL_ and XDG_ variables of the session running the tests, which could lead
        // the script to real folders. erase() returns the next element, so the iterator advances
        // only when nothing was removed.
        for (auto it = environment.begin(); it != environment.end();)
            it = it->first.starts_with("KORVEL_") || it->first.starts_with("XDG_") ? environment.erase(it) : ++it;
        // No test here may open a window on a real screen; the window tests set DISPLAY to a
        // server of their own.
        environment.erase("DISPLAY");
        environment.erase("WAYLAND_DISPLAY");
        environment["HOME"] = home.string();
        environment["LOCALAPPDATA"] = windows_form(local);
        environment["KORVEL_REGISTRY_DIR"] = (root / "registry").string();
        // The default is a run without a window, which also means that no acceptance of the terms
        // is recorded.
        environment["KORVEL_SETUP"] = "quiet";
        environment["KORVEL_RUNTIME"] = kRuntimeId;
        environment["KORVEL_TERMS"] = terms;
        environment["KORVEL_PRIVACY"] = read_text(fs::path(LEGAL_TEXTS_DIR) / "privacy.txt");
        environment["KORVEL_RIGHTS"] = read_text(fs::path(LEGAL_TEXTS_DIR) / "rights.txt");
        environment["KORVEL_INSTALL_UI"] = read_text(INSTALL_WINDOW_SOURCE);
    }
    void TearDown() override {
        std::error_code ignored;
        // Gives the owner access to the top folder again in case a test took it away, as
        // remove_all could not empty it otherwise. Errors are ignored, so clean-up cannot fail a
        // test.
        fs::permissions(root, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(root, ignored);
    }

    // The download: a copy of the fixture in a folder of its own.
    fs::path download(const fs::path& build, const std::string& folder = "Downloads") {
        // The same folder gives the same path each time, so a second download replaces the first.
        // Values that name the path, such as an autostart command, stay valid across the two.
        const auto path = home / folder / "Korvel-Launcher.exe";
        fs::create_directories(path.parent_path());
        fs::copy_file(build, path, fs::copy_options::overwrite_existing);
        return path;
    }

    std::optional<int> run_script(const fs::path& source, const std::string& prefix = "") {
        // The prefix runs in the same interpreter ahead of the script, so functions it replaces in
        // `os` are the ones the script calls. The result is empty when the script was killed and
        // did not exit by itself, and the tests with kill hooks rely on that. KORVEL_SOURCE
        // remains set afterwards.
        environment["KORVEL_SOURCE"] = windows_form(source);
        return wait_for(start("/usr/bin/python3", {"-I", "-c", prefix + script}, environment, root), kLimit);
    }

    // The default places of the XDG folders below HOME, which apply because SetUp removed the
    // variables that could move them.
    fs::path data_home() const { return home / ".local" / "share"; }
    fs::path config_home() const { return home / ".config"; }
    fs::path install_folder() const { return local / "Programs" / "Korvel Launcher"; }
    fs::path installed() const { return install_folder() / "Korvel-Launcher.exe"; }
    fs::path menu_shortcut() const { return data_home() / "applications" / kShortcut; }
    fs::path desktop_shortcut() const { return home / "Desktop" / kShortcut; }
    fs::path autostart_entry() const { return config_home() / "autostart" / "korvel-community-launcher.desktop"; }
    // Lies in the data folder and not in the install folder, so removing the program does not take
    // the record with it.
    fs::path acceptance() const { return local / "Korvel Launcher" / "Agreements" / "terms-v1.json"; }
    fs::path icon_theme() const { return data_home() / "icons" / "hicolor"; }
    fs::path scalable_icon() const { return icon_theme() / "scalable" / "apps" / "korvel-launcher.svg"; }
    fs::path small_icon() const { return icon_theme() / "48x48" / "apps" / "korvel-launcher.png"; }
    // The drawing itself and a 48 px PNG, both whole and readable by their own rules.
    void expect_icon_files() const {
        EXPECT_EQ(read_text(scalable_icon()), read_text(KORVEL_ICON_SOURCE));
        const auto png = read_text(small_icon());
        // The first 24 bytes hold all that is checked: 8 of signature, 4 of chunk length, 4 of
        // chunk type, then width and height with 4 each.
        ASSERT_GE(png.size(), 24U);
        EXPECT_EQ(png.substr(0, 8), std::string("\x89PNG\r\n\x1a\n", 8));
        // PNG numbers are big-endian: the bytes 00 00 00 30 in hexadecimal give 48. Going through
        // an unsigned byte first keeps values above 127 from being sign-extended.
        const auto be32 = [&](std::size_t at) {
            return (std::uint32_t(std::uint8_t(png[at])) << 24) | (std::uint32_t(std::uint8_t(png[at + 1])) << 16) |
                   (std::uint32_t(std::uint8_t(png[at + 2])) << 8) | std::uint32_t(std::uint8_t(png[at + 3]));
        };
        // The width starts at 8 + 4 + 4 = 16, the height four bytes later.
        EXPECT_EQ(be32(16), 48U);
        EXPECT_EQ(be32(20), 48U);
    }

    korvel::platform::DriveMap drives() const {
        // Resolves drive letters with HOME as the only known variable, so the mapping depends on
        // the test's folder and not on the session's settings.
        return korvel::platform::DriveMap::from_lookup([this](std::string_view name) -> std::optional<std::string> {
            if (name == "HOME") return home.string();
            return std::nullopt;
        });
    }
    std::unique_ptr<korvel::platform::Registry> registry() const {
        // Opened anew for each use, so it reads what the script has left on disk. It gets the
        // autostart folder as well, because writing a Run value also writes the matching desktop
        // entry.
        return korvel::platform::make_file_registry((root / "registry").string(),
                                                    (config_home() / "autostart").string(), drives());
    }
    // The value's data as JSON text, "<no key>" or "<no value>".
    std::string value(const std::string& key, const std::string& name) const {
        // The result has two layers: a failed read is reported as "<no key>", a successful one
        // without a value as "<no value>". The uninstall tests need the difference, since the Run
        // key stays while its value goes.
        auto read = registry()->read_value(Hive::current_user, key, name);
        if (!read) return "<no key>";
        if (!*read) return "<no value>";
        auto json = korvel::platform::detail::value_to_json(**read);
        return json ? boost::json::serialize(*json) : "<bad>";
    }
    // Must yield the same text as value(). Boost.JSON keeps the order of insertion, so the type
    // has to be set before the data.
    static std::string sz(const std::string& text) {
        boost::json::object o;
        o["type"] = "REG_SZ";
        o["data"] = text;
        return boost::json::serialize(o);
    }
    // Also creates the autostart desktop entry through the store, so a test starts with both
    // halves in place. The key is created first because a fresh registry folder has none.
    void set_run_value(const std::string& command) {
        auto store = registry();
        ASSERT_TRUE(store->create_key(Hive::current_user, kRunKey));
        ASSERT_TRUE(store->write_value(Hive::current_user, kRunKey, "Korvel-Community-Launcher",
                                       korvel::platform::RegistryValue::string(command)));
    }
    // Writes only DisplayIcon, which is all the script needs to accept the copy in the install
    // folder as one it may replace.
    void register_installed_copy() {
        auto store = registry();
        ASSERT_TRUE(store->create_key(Hive::current_user, kUninstallKey));
        ASSERT_TRUE(store->write_value(Hive::current_user, kUninstallKey, "DisplayIcon",
                                       korvel::platform::RegistryValue::string(windows_form(installed()))));
    }

    // Everything a finished install leaves, for the program at `folder`.
    void expect_complete_install(const fs::path& folder, const fs::path& build) {
        const auto program = folder / "Korvel-Launcher.exe";
        EXPECT_TRUE(read_text(program) == read_text(build));
        struct stat info {};
        // lstat does not follow links, so a link to a correct program fails the test for a regular
        // file.
        ASSERT_EQ(::lstat(program.c_str(), &info), 0);
        EXPECT_TRUE(S_ISREG(info.st_mode));
        // The exact mode, not just the executable bit: neither the umask nor the download's own
        // mode may show through.
        EXPECT_EQ(info.st_mode & 0777, 0755U);
        const auto exe = windows_form(program);
        EXPECT_EQ(value(kUninstallKey, "DisplayName"), sz("Korvel Launcher (Неофициальный)"));
        EXPECT_EQ(value(kUninstallKey, "DisplayIcon"), sz(exe));
        EXPECT_EQ(value(kUninstallKey, "InstallLocation"), sz(windows_form(folder)));
        EXPECT_EQ(value(kUninstallKey, "UninstallString"), sz("\"" + exe + "\" --uninstall"));
        const auto entry = read_entry(menu_shortcut());
        EXPECT_TRUE(entry.parsed);
        // The entry is read back through GLib's rules, so this proves that the quoting in the file
        // comes out as the real path.
        EXPECT_EQ(entry.executable, program.string());
        EXPECT_EQ(entry.path, folder.string());
        EXPECT_EQ(entry.icon, "korvel-launcher");
        expect_icon_files();
        // A staging file left next to the program would appear here.
        for (const auto& file : fs::directory_iterator(folder))
            EXPECT_EQ(file.path().filename(), "Korvel-Launcher.exe") << "nothing but the program stays behind";
    }

    fs::path root;
    fs::path home;
    fs::path local;
    std::string script;
    std::string terms;
    Environment environment;
};

TEST_F(InstallScript, FirstQuietInstallPlacesRegistersAndLinksTheProgramWithoutARecordOrDesktopShortcut) {
    const auto source = download(kV0835);
    // ASSERT and not EXPECT, since after a failed run the checks below would only report what
    // follows from it.
    ASSERT_EQ(run_script(source), 0);
    expect_complete_install(install_folder(), kV0835);
    EXPECT_EQ(value(kUninstallKey, "DisplayVersion"), sz("0.8.35"));
    EXPECT_FALSE(fs::exists(desktop_shortcut()));
    EXPECT_FALSE(fs::exists(acceptance())) << "a quiet run records no acceptance";
    EXPECT_FALSE(fs::exists(autostart_entry()));
}

TEST_F(InstallScript, IconFilesReplaceALinkAtTheirPathAndTheScriptAsWrittenNamesNoIcon) {
    const auto elsewhere = root / "elsewhere.png";
    // The text doubles as a marker: if the script opened its icon through the link, this file
    // would no longer hold it.
    write_text(elsewhere, "not ours");
    fs::create_directories(small_icon().parent_path());
    fs::create_symlink(elsewhere, small_icon());
    ASSERT_EQ(run_script(download(kV0835)), 0);
    EXPECT_FALSE(fs::is_symlink(small_icon()));
    expect_icon_files();
    EXPECT_EQ(read_text(elsewhere), "not ours") << "never written through a link";

    // The source file, before the build fills the pictures in, still installs; its shortcut names no icon.
    TearDown();
    // Starts again in a new folder with the filled-in script loaded, so the replacement below has
    // to come after SetUp().
    SetUp();
    script = read_text(INSTALL_SCRIPT_UNFILLED);
    ASSERT_EQ(run_script(download(kV0835)), 0);
    EXPECT_TRUE(read_entry(menu_shortcut()).parsed);
    EXPECT_EQ(read_entry(menu_shortcut()).icon, "");
    EXPECT_FALSE(fs::exists(icon_theme()));
}

struct Situation {
    // One starting state and what must come of it. `exit_code` 1 means that the script refused;
    // `after` then equals the build that was there before.
    const char* name;
    fs::path installed_build; // empty: none installed
    bool registered;
    fs::path source_build;
    int exit_code;
    fs::path after; // the installed bytes afterwards
};

TEST_F(InstallScript, InstalledCopyIsReplacedOnlyByANewerOrDifferentBuildAndNeverWhenUnregistered) {
    // Versions compare number by number: 0.8.35 is newer than 0.8.4 since 35 is greater than 4,
    // although plain text order would say the opposite. An installed copy of unknown version gives
    // way to the source. Without the uninstall key a copy belongs to someone else, unless its
    // bytes are the source's.
    const std::vector<Situation> situations = {
        {"newer source", kV084, true, kV0835, 0, kV0835},
        {"older source keeps the newer copy", kV091, true, kV084, 0, kV091},
        {"equal version, other bytes", kV0835, true, kV0835Other, 0, kV0835Other},
        {"same build copies nothing", kV0835, true, kV0835, 0, kV0835},
        {"unknown installed version", kNoNote, true, kV084, 0, kV084},
        {"foreign copy, no uninstall key", kV084, false, kV0835, 1, kV084},
        {"foreign copy that is the very build", kV0835, false, kV0835, 0, kV0835},
    };
    for (const auto& s : situations) {
        SCOPED_TRACE(s.name);
        TearDown();
        SetUp();
        fs::create_directories(install_folder());
        fs::copy_file(s.installed_build, installed());
        if (s.registered) register_installed_copy();
        // The inode is noted before the run to tell later whether the file was replaced, because
        // equal bytes alone cannot show that.
        struct stat before {};
        ::stat(installed().c_str(), &before);
        const auto source = download(s.source_build);
        EXPECT_EQ(run_script(source), s.exit_code);
        EXPECT_TRUE(read_text(installed()) == read_text(s.after));
        if (s.exit_code == 0) {
            expect_complete_install(install_folder(), s.after);
        } else {
            // The refusal comes before registration, so the foreign copy must not end up with an
            // uninstall entry or a shortcut.
            EXPECT_EQ(value(kUninstallKey, "DisplayIcon"), "<no key>");
            EXPECT_FALSE(fs::exists(menu_shortcut()));
        }
        // Covers both cases with identical builds, the registered and the unregistered one.
        // Putting a new file in place would change the inode even with the same bytes.
        if (s.source_build == s.installed_build) {
            struct stat after {};
            ::stat(installed().c_str(), &after);
            EXPECT_EQ(after.st_ino, before.st_ino) << "nothing was copied";
        }
    }
    // The newer copy stays, and it is the version the key names.
    EXPECT_EQ(value(kUninstallKey, "DisplayVersion"), sz("0.8.35"));
}

TEST_F(InstallScript, RefusesLinksDamagedHivesAndForeignTargetsBeforeWritingAnything) {
    struct Case {
        const char* name;
        std::function<void()> prepare;
        std::function<void()> check;
    };
    // A function and not a stored path, because each pass of the loop gets a new `root` and the
    // cases must use the current one.
    const auto elsewhere = [this] { return root / "elsewhere"; };
    // `prepare` runs after SetUp() and plants the obstacle, `check` runs after the refused
    // install. Both capture by reference and work out their paths when called, so one table serves
    // all passes.
    const std::vector<Case> cases = {
        {"install folder is a link",
         [&] {
             fs::create_directories(elsewhere());
             fs::create_directories(install_folder().parent_path());
             fs::create_directory_symlink(elsewhere(), install_folder());
         },
         [&] { EXPECT_TRUE(fs::is_empty(elsewhere())); }},
        {"installed copy is a link",
         [&] {
             fs::create_directories(install_folder());
             fs::copy_file(kV084, elsewhere());
             fs::create_symlink(elsewhere(), installed());
             // The copy is registered, so the missing uninstall key cannot be the reason for the
             // refusal; only the link is.
             register_installed_copy();
         },
         [&] {
             EXPECT_TRUE(fs::is_symlink(installed()));
             EXPECT_TRUE(read_text(elsewhere()) == read_text(kV084));
         }},
        {"damaged hive", [&] { write_text(root / "registry" / "HKCU.json", "{\"keys\": {\"a\": 5"); },
         [&] {
             // The damaged file must stay byte for byte, as writing a fresh hive over it would
             // lose whatever could still be recovered.
             EXPECT_EQ(read_text(root / "registry" / "HKCU.json"), "{\"keys\": {\"a\": 5");
             EXPECT_FALSE(fs::exists(installed()));
         }},
        {"hive with a value of an unknown type",
         [&] {
             write_text(root / "registry" / "HKCU.json",
                        R"({"keys": {"a": {"values": {"v": {"type": "X", "data": 1}}}}})");
         },
         [&] { EXPECT_FALSE(fs::exists(installed())); }},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        TearDown();
        SetUp();
        c.prepare();
        // Every case starts from a valid download, so exit code 1 comes from the planted obstacle.
        EXPECT_EQ(run_script(download(kV0835)), 1);
        c.check();
        EXPECT_FALSE(fs::exists(menu_shortcut()));
    }
}

TEST_F(InstallScript, RegistersTheCanonicalPathUnderALinkedHomeAndQuotesAwkwardPaths) {
    // Home reached through a link, LOCALAPPDATA under it, in a folder whose name needs every kind of quoting.
    const auto real_home = root / "real home";
    // The folder is moved first and a link put at its old path, so `home` still works everywhere
    // but is no longer the resolved path.
    fs::rename(home, real_home);
    fs::create_directory_symlink(real_home, home);
    // Holds characters that are special in a desktop entry's command: "%" starts a field code,
    // while "$", the backtick, the quotes and the space need quoting.
    const auto awkward = home / "Мои файлы 100% $HOME \"q\" 'a' `b` &";
    fs::create_directories(awkward);
    environment["LOCALAPPDATA"] = windows_form(awkward);
    ASSERT_EQ(run_script(download(kV0835)), 0);

    // The same folder by its resolved path, through real_home. This is the form the script must
    // register, although LOCALAPPDATA goes through the link.
    const auto canonical = real_home / "Мои файлы 100% $HOME \"q\" 'a' `b` &" / "Programs" / "Korvel Launcher";
    const auto program = canonical / "Korvel-Launcher.exe";
    EXPECT_EQ(value(kUninstallKey, "DisplayIcon"), sz(windows_form(program)));
    EXPECT_EQ(value(kUninstallKey, "InstallLocation"), sz(windows_form(canonical)));
    const auto entry = read_entry(menu_shortcut());
    ASSERT_TRUE(entry.parsed);
    EXPECT_EQ(entry.executable, program.string());
    EXPECT_EQ(entry.path, canonical.string());

    // The second run sees its own registered copy through the link.
    ASSERT_EQ(run_script(download(kV0835Other)), 0);
    // Same version but other bytes, so success shows up as a replaced file. A script that compared
    // the registered path with the unresolved one would take its own copy for a foreign one and
    // refuse.
    EXPECT_TRUE(read_text(program) == read_text(kV0835Other));
}

TEST_F(InstallScript, MovesTheAutostartValueThatNamesTheDownloadWithItsDesktopEntry) {
    for (const bool names_download : {true, false}) {
        SCOPED_TRACE(names_download ? "names the download" : "names another program");
        TearDown();
        SetUp();
        const auto from = download(kV0835);
        const std::string other = "\"Z:\\opt\\other.exe\" --tray";
        // The value either starts the download itself or another program. Only the first may be
        // rewritten, as the other belongs to someone else.
        set_run_value(names_download ? "\"" + windows_form(from) + "\" --tray" : other);
        ASSERT_EQ(run_script(from), 0);
        // The path changes and the "--tray" behind it is kept.
        const auto expected = names_download ? "\"" + windows_form(installed()) + "\" --tray" : other;
        EXPECT_EQ(value(kRunKey, "Korvel-Community-Launcher"), sz(expected));
        // The expected text comes from the platform's own function, so the entry must match byte
        // for byte what the application would write for the same value.
        EXPECT_EQ(read_text(autostart_entry()), *korvel::platform::detail::autostart_entry_text(expected, drives()));
    }
}

TEST_F(InstallScript, RemovesTheOlderShortcutOnlyWhenItNamesTheDownload) {
    const auto source = download(kV0835);
    const auto old_shortcut = data_home() / "applications" / kOldShortcut;
    const auto foreign = data_home() / "applications" / "other.desktop";
    // The path is in quotes, so recognising it takes parsing the command and not just comparing
    // the whole Exec line.
    write_text(old_shortcut, "[Desktop Entry]\nType=Application\nName=x\nExec=\"" + source.string() + "\"\n");
    write_text(foreign, "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n");
    ASSERT_EQ(run_script(source), 0);
    EXPECT_FALSE(fs::exists(old_shortcut));
    // The same file name again, now starting another program: the name alone must not be a reason
    // to delete.
    write_text(old_shortcut, "[Desktop Entry]\nType=Application\nName=x\nExec=/bin/true\n");
    ASSERT_EQ(run_script(source), 0);
    EXPECT_TRUE(fs::exists(old_shortcut)) << "a shortcut that names another program stays";
}

// For "0.8.4" this gives "Korvel-Launcher.exe.0.8.4.", 32 times the digit, and ".bak". Different
// digits keep several backups of one version apart.
std::string backup_name(const std::string& version, char digit = 'a') {
    return "Korvel-Launcher.exe." + version + "." + std::string(32, digit) + ".bak";
}

TEST_F(InstallScript, PrunesOnlyOlderVersionedBackupsWhoseNoteMatchesTheirName) {
    const auto backups = local / "OstrelKorvel" / "Backups";
    struct Backup {
        // The deletion flag is what the run with version 0.8.35 must do to this entry.
        std::string name;
        fs::path build; // empty: a folder; "link": a link to the 0.8.4 build
        bool deleted;
    };
    // A backup goes only if its name has the full pattern, regardless of case, its file is a
    // regular one, the version noted inside equals the one in the name, and that version is older
    // than 0.8.35. Each row marked false breaks one of these conditions and must survive.
    const std::vector<Backup> table = {
        {backup_name("0.8.4"), kV084, true},
        {"KORVEL-LAUNCHER.EXE.0.8.4." + std::string(32, 'B') + ".BAK", kV084, true},
        {backup_name("0.8.4", 'c'), kV091, false},   // the note's version is not the name's
        {backup_name("0.8.35"), kV0835Other, false}, // same version
        {backup_name("0.9.1"), kV091, false},        // newer
        {backup_name("0.8.3"), kNoNote, false},      // no note
        {"previous.exe.bak", kV084, false},
        {"Korvel-Launcher.exe.0.8.4.bak", kV084, false},
        {"Korvel-Launcher.exe.\u0660.8.4." + std::string(32, 'a') + ".bak", kV084, false}, // not an ASCII digit
        {backup_name("0.8.4", 'd'), "link", false},
        {backup_name("0.8.4", 'e'), "", false},
    };
    fs::create_directories(backups);
    for (const auto& b : table) {
        // An empty path stands for a folder and "link" for a symbolic link; both carry a name that
        // would match, so only their kind can save them.
        if (b.build.empty())
            fs::create_directory(backups / b.name);
        else if (b.build == "link")
            fs::create_symlink(kV084, backups / b.name);
        else
            fs::copy_file(b.build, backups / b.name);
    }
    ASSERT_EQ(run_script(download(kV0835)), 0);
    // symlink_status sees the link itself, so the check is about the entry in the folder and not
    // about the file it leads to.
    for (const auto& b : table) EXPECT_EQ(!fs::exists(fs::symlink_status(backups / b.name)), b.deleted) << b.name;
}

TEST_F(InstallScript, AnUnknownInstalledVersionPrunesNoBackup) {
    const auto backups = local / "OstrelKorvel" / "Backups";
    fs::create_directories(backups);
    fs::copy_file(kV084, backups / backup_name("0.8.4"));
    ASSERT_EQ(run_script(download(kNoNote)), 0);
    // The name and the note of this backup both fit, but without a version for the installed
    // program it cannot be called older.
    EXPECT_TRUE(fs::exists(backups / backup_name("0.8.4")));
}

// Declared ahead because the folder ids in the next test are computed with it.
std::string upper_sha256(const std::string& bytes);

TEST_F(InstallScript, PrunesOnlyProvableRuntimeFoldersAndKeepsTheCurrentAndTheNewestPrevious) {
    struct Folder {
        std::string parent;
        std::string name; // "id" for the id of its contents
        std::string contents;
        int age; // minutes before now
        bool kept;
    };
    const auto make = [&](const fs::path& folder, const std::string& core, const std::string& webview) {
        fs::create_directories(folder);
        write_text(folder / "ostrel_core.so", core);
        write_text(folder / "korvel_webview.so", webview);
    };
    // The launcher's naming rule: 24 digits of the core's hash and 12 of the web-view's. A folder
    // whose name fits its contents is provably one that the launcher made.
    const auto id_of = [](const std::string& core, const std::string& webview) {
        return upper_sha256(core).substr(0, 24) + upper_sha256(webview).substr(0, 12);
    };
    const auto runtime = local / "Korvel Launcher" / "Runtime";
    const auto older_runtime = local / "OstrelKorvel" / "Runtime";
    struct Made {
        fs::path path;
        bool kept;
    };
    std::vector<Made> made;
    // Sets the folder's own time, which decides which previous one is the newest. It must come
    // after the files are written, because creating a file in a folder updates that time.
    const auto at_age = [](const fs::path& p, int minutes) {
        const auto when = fs::file_time_type::clock::now() - std::chrono::minutes(minutes);
        fs::last_write_time(p, when);
    };
    // The current build's folder is never a candidate, even when it is the oldest.
    make(runtime / kRuntimeId, "current core", "current webview");
    at_age(runtime / kRuntimeId, 100);
    made.push_back({runtime / kRuntimeId, true});
    // All three are provable. The one aged 1 minute is the newest previous folder and stays; those
    // aged 10 and 20 minutes go.
    for (const auto& [core, minutes, kept] : std::vector<std::tuple<std::string, int, bool>>{
             {"newest previous", 1, true}, {"old a", 10, false}, {"old b", 20, false}}) {
        const auto folder = runtime / id_of(core, "w");
        make(folder, core, "w");
        at_age(folder, minutes);
        made.push_back({folder, kept});
    }
    // Four folders that look alike but cannot be proved: one with a third file, one with a
    // subfolder, one whose core does not hash to its name, and one whose name starts with a letter
    // that is no hexadecimal digit.
    const auto third_file = runtime / id_of("third", "w");
    make(third_file, "third", "w");
    write_text(third_file / "extra", "");
    const auto inner_folder = runtime / id_of("inner", "w");
    make(inner_folder, "inner", "w");
    fs::create_directory(inner_folder / "sub");
    const auto mismatch = runtime / id_of("claimed", "w");
    make(mismatch, "other bytes", "w");
    const auto wrong_name = runtime / ("x" + id_of("named", "w").substr(1));
    make(wrong_name, "named", "w");
    // The age is set last, after the extra entries were made. At 30 minutes each is older than the
    // newest previous folder, so only the missing proof can keep it.
    for (const auto& p : {third_file, inner_folder, mismatch, wrong_name}) {
        at_age(p, 30);
        made.push_back({p, true});
    }
    // The second parent keeps its own newest previous folder.
    for (const auto& [core, minutes, kept] :
         std::vector<std::tuple<std::string, int, bool>>{{"second newest", 5, true}, {"second old", 50, false}}) {
        const auto folder = older_runtime / id_of(core, "w");
        make(folder, core, "w");
        at_age(folder, minutes);
        made.push_back({folder, kept});
    }
    ASSERT_EQ(run_script(download(kV0835)), 0);
    for (const auto& m : made) EXPECT_EQ(fs::exists(m.path), m.kept) << m.path;
}

std::string upper_sha256(const std::string& bytes) {
    // A tiny helper through the system's sha256sum keeps this file free of another crypto dependency.
    char pattern[] = "/tmp/korvel-sha-XXXXXX";
    // The bytes go through a temporary file, so contents of any kind need no quoting on the
    // command line.
    const int fd = ::mkstemp(pattern);
    (void)!::write(fd, bytes.data(), bytes.size());
    ::close(fd);
    const std::string command = std::string("sha256sum ") + pattern;
    std::string out;
    if (FILE* pipe = ::popen(command.c_str(), "r")) {
        char buffer[128];
        while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
        ::pclose(pipe);
    }
    ::unlink(pattern);
    // sha256sum prints 64 digits and then the file name, so the cut leaves the digest alone.
    out = out.substr(0, 64);
    // The ids use upper case. The cast is needed because toupper is undefined for negative values,
    // which a plain char may have.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    return out;
}

// Begins with a finished install and adds what an uninstall has to remove or spare. A test that
// calls TearDown() and SetUp() itself gets this whole state again.
class Uninstall : public InstallScript {
protected:
    void SetUp() override {
        InstallScript::SetUp();
        ASSERT_EQ(run_script(download(kV0835)), 0);
        // Gives the uninstall an autostart value and desktop entry that name the installed copy; a
        // quiet install creates neither.
        set_run_value("\"" + windows_form(installed()) + "\" --tray");
        ASSERT_TRUE(fs::exists(autostart_entry()));
        fs::create_directories(local / "Korvel Launcher" / "Agreements");
        // Only the file's presence matters, as the tests check that it survives and not what it
        // says.
        write_text(acceptance(), "{}");
        // Another program's pictures in the same theme folders, and a file of its own beside ours.
        write_text(icon_theme() / "48x48" / "apps" / "other.png", "other");
        // The name begins with that of our own icon, so a removal by pattern and not by exact name
        // would be caught.
        write_text(icon_theme() / "scalable" / "apps" / "korvel-launcher.svg.keep", "keep");
        write_text(icon_theme() / "index.theme", "[Icon Theme]\n");
    }
    void expect_other_icons_kept() const {
        EXPECT_EQ(read_text(icon_theme() / "48x48" / "apps" / "other.png"), "other");
        EXPECT_EQ(read_text(icon_theme() / "scalable" / "apps" / "korvel-launcher.svg.keep"), "keep");
        EXPECT_EQ(read_text(icon_theme() / "index.theme"), "[Icon Theme]\n");
    }
    // The launcher that asked: the installed copy itself, staying up for a while.
    Started start_launcher() { return start(installed(), {"30"}, environment, root); }
    // KORVEL_REMOVE switches the script from installing to uninstalling and names the process to
    // wait for. The installed copy is the source, as the script accepts no other. It returns
    // without waiting, so the test can act while the script is running.
    Started start_uninstall(int pid) {
        environment["KORVEL_REMOVE"] = std::to_string(pid);
        environment["KORVEL_SOURCE"] = windows_form(installed());
        return start("/usr/bin/python3", {"-I", "-c", script}, environment, root);
    }
};

TEST_F(Uninstall, WaitsForTheLauncherThenRemovesTheProgramItsEntriesAndAutostartButKeepsTheData) {
    auto launcher = start_launcher();
    auto script_run = start_uninstall(launcher.pid);
    // Time enough for a script that did not wait to have removed the program, so that finding it
    // still there means something.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    EXPECT_TRUE(fs::exists(installed())) << "nothing is removed while the launcher runs";
    ::kill(launcher.pid, SIGKILL);
    (void)wait_for(launcher, kLimit);
    EXPECT_EQ(wait_for(script_run, kLimit), 0);
    EXPECT_FALSE(fs::exists(installed()));
    // The folder was left empty and is removed too.
    EXPECT_FALSE(fs::exists(install_folder()));
    EXPECT_FALSE(fs::exists(menu_shortcut()));
    EXPECT_EQ(value(kUninstallKey, "DisplayIcon"), "<no key>");
    // The Run key stays because other programs share it; only this program's value is gone.
    EXPECT_EQ(value(kRunKey, "Korvel-Community-Launcher"), "<no value>");
    EXPECT_FALSE(fs::exists(autostart_entry()));
    EXPECT_FALSE(fs::exists(scalable_icon()));
    EXPECT_FALSE(fs::exists(small_icon()));
    expect_other_icons_kept();
    EXPECT_TRUE(fs::exists(acceptance())) << "settings and history stay";
}

TEST_F(Uninstall, AProcessIdThatNamesAnotherProgramCountsAsEnded) {
    auto other = start("/bin/sleep", {"30"}, environment, root);
    auto script_run = start_uninstall(other.pid);
    // `sleep` holds the id but is not the installed program, as happens when the system gives an
    // ended launcher's id to another process. The script must carry on without waiting for it.
    EXPECT_EQ(wait_for(script_run, kLimit), 0);
    EXPECT_FALSE(fs::exists(installed()));
    ::kill(other.pid, SIGKILL);
    (void)wait_for(other, kLimit);
}

TEST_F(Uninstall, AProgramReplacedWhileTheLauncherRunsDeletesNothing) {
    auto launcher = start_launcher();
    auto script_run = start_uninstall(launcher.pid);
    // Lets the script look at the program and settle into its wait, so that the replacement below
    // happens in between.
    std::this_thread::sleep_for(std::chrono::milliseconds(700));
    // Copied under another name and renamed over the old one: Linux refuses to write to a program
    // that is running, while a rename just puts a new file at the path.
    fs::copy_file(kV091, install_folder() / "update.new");
    fs::rename(install_folder() / "update.new", installed());
    ::kill(launcher.pid, SIGKILL);
    (void)wait_for(launcher, kLimit);
    // The file at the path is no longer the one the script was asked to remove. It must give up,
    // and since the new program is in use, its entries and icons stay as well.
    EXPECT_EQ(wait_for(script_run, kLimit), 1);
    EXPECT_TRUE(read_text(installed()) == read_text(kV091));
    EXPECT_TRUE(fs::exists(menu_shortcut()));
    EXPECT_NE(value(kUninstallKey, "DisplayIcon"), "<no key>");
    EXPECT_TRUE(fs::exists(autostart_entry()));
    expect_icon_files();
    expect_other_icons_kept();
}

TEST_F(Uninstall, RefusedForACopyThatIsNotTheRegisteredOne) {
    // The uninstall is asked for by the download, whose path is not the registered one, so it is
    // refused before any wait or removal.
    environment["KORVEL_REMOVE"] = "1";
    EXPECT_EQ(run_script(download(kV0835)), 1);
    EXPECT_TRUE(fs::exists(installed()));
}

// Kills the script with SIGKILL just before its Nth call that can change the file system.
const std::string kKillHook = R"(
import os as _os, signal as _signal
_calls = [0]
_at = int(_os.environ["KORVEL_TEST_KILL_AT"])
def _hooked(call):
    def run(*args, **kwargs):
        _calls[0] += 1
        if _calls[0] == _at:
            _os.kill(_os.getpid(), _signal.SIGKILL)
        return call(*args, **kwargs)
    return run
for _name in ("open", "write", "fsync", "fchmod", "rename", "replace", "unlink", "mkdir", "rmdir"):
    setattr(_os, _name, _hooked(getattr(_os, _name)))
)";

// The hook put in front of the script wraps the `os` functions that can change files and kills the
// process just before call number `at`. Each pass prepares the same state, cuts one call later,
// checks what is left and lets an uncut run finish it.
TEST_F(InstallScript, AKillAtAnyFileSystemChangeLeavesOneWholeProgramAndTheNextRunCompletes) {
    int killed_runs = 0;
    // Ends when a run gets through with code 0, which means that `at` is past its last call. The
    // limit only keeps the loop finite.
    for (int at = 1; at < 400; ++at) {
        SCOPED_TRACE(at);
        TearDown();
        SetUp();
        // An update over an older registered copy: the riskiest path, where the running copy is replaced.
        fs::create_directories(install_folder());
        fs::copy_file(kV084, installed());
        register_installed_copy();
        // Names the download, so moving the autostart value is among the steps that get cut.
        set_run_value("\"" + windows_form(home / "Downloads" / "Korvel-Launcher.exe") + "\" --tray");
        const auto source = download(kV0835);
        environment["KORVEL_TEST_KILL_AT"] = std::to_string(at);
        const auto code = run_script(source, kKillHook);
        const auto bytes = read_text(installed());
        // At each cut the installed path holds the old program or the new one, both whole. A
        // script writing into the file in place would leave a mixture here.
        EXPECT_TRUE(bytes == read_text(kV084) || bytes == read_text(kV0835)) << "one whole program at every moment";
        // Removed before the second run, which is started without the hook and has to complete.
        environment.erase("KORVEL_TEST_KILL_AT");
        if (code == 0) break;
        ASSERT_FALSE(code.has_value()) << "only the kill ends a run early";
        ++killed_runs;
        // Same source again: the interrupted install must be finished whether or not the program
        // had already been replaced.
        ASSERT_EQ(run_script(source), 0);
        expect_complete_install(install_folder(), kV0835);
        EXPECT_EQ(value(kRunKey, "Korvel-Community-Launcher"), sz("\"" + windows_form(installed()) + "\" --tray"));
        EXPECT_EQ(read_text(autostart_entry()), *korvel::platform::detail::autostart_entry_text(
                                                    "\"" + windows_form(installed()) + "\" --tray", drives()));
    }
    // Guards against a hook that does nothing, in which case the first pass would end with 0 and
    // the loop would prove nothing.
    EXPECT_GT(killed_runs, 10);
}

// Every file below the test's folder, for comparing what two runs leave.
std::set<std::string> files_below(const fs::path& root) {
    // Paths are relative to the test's folder, so sets from two different temporary folders can be
    // compared. Folders end in "/", as in "local/Programs/Korvel Launcher/". Only names are
    // compared, not contents.
    std::set<std::string> out;
    for (auto it = fs::recursive_directory_iterator(root); it != fs::recursive_directory_iterator(); ++it)
        out.insert(fs::relative(it->path(), root).string() + (it->is_directory() ? "/" : ""));
    return out;
}

// The uninstall killed before each of its changes in turn, with the entry, autostart, both shortcuts and the icons in
// place: what the cut leaves is the installed copy with some of its entries, from which its own "--uninstall"
// finishes, or nothing of the install (at most its empty folder). Either way the end is exactly what an uncut
// uninstall leaves.
TEST_F(Uninstall, ACutUninstallIsFinishedByTheInstalledCopyItselfAndLeavesWhatAWholeOneLeaves) {
    // A quiet install makes no desktop shortcut, so the menu one is copied to give the uninstall
    // that step as well.
    fs::create_directories(desktop_shortcut().parent_path());
    fs::copy_file(menu_shortcut(), desktop_shortcut());
    // Runs an uninstall on behalf of the installed copy and waits for it, with the kill hook or,
    // given an empty prefix, without.
    const auto uninstall_again = [&](const std::string& prefix) {
        environment["KORVEL_REMOVE"] = "999999999"; // no such process: nothing to wait for
        environment["KORVEL_SOURCE"] = windows_form(installed());
        return wait_for(start("/usr/bin/python3", {"-I", "-c", prefix + script}, environment, root), kLimit);
    };
    ASSERT_EQ(uninstall_again(""), 0);
    // The reference: what one uncut uninstall leaves. It is taken first, since the loop replaces
    // the folder it was taken from.
    const auto whole = files_below(root);
    EXPECT_FALSE(whole.contains("local/Programs/Korvel Launcher/"));

    int cuts = 0;
    for (int at = 1; at < 200; ++at) {
        SCOPED_TRACE(at);
        // These run the Uninstall fixture's own SetUp, so each pass starts from a complete
        // install.
        TearDown();
        SetUp();
        fs::create_directories(desktop_shortcut().parent_path());
        fs::copy_file(menu_shortcut(), desktop_shortcut());
        environment["KORVEL_TEST_KILL_AT"] = std::to_string(at);
        const auto code = uninstall_again(kKillHook);
        environment.erase("KORVEL_TEST_KILL_AT");
        if (code == 0) break;
        ASSERT_FALSE(code.has_value()) << "only the kill ends a run early";
        ++cuts;
        // As long as the program is there, it can be asked to finish the job, so it has to outlast
        // its entries. Once it is gone nothing could remove the rest, and so nothing but its
        // folder may remain.
        if (fs::exists(installed())) {
            EXPECT_EQ(uninstall_again(""), 0) << "the installed copy finishes the uninstall";
        } else {
            EXPECT_EQ(value(kUninstallKey, "DisplayIcon"), "<no key>") << "an entry without its program";
            EXPECT_FALSE(fs::exists(menu_shortcut()));
            EXPECT_FALSE(fs::exists(desktop_shortcut()));
            EXPECT_FALSE(fs::exists(autostart_entry()));
            EXPECT_FALSE(fs::exists(scalable_icon()));
        }
        auto now = files_below(root);
        // Cut between the program's removal and its folder's: the empty folder is all that is left.
        now.erase("local/Programs/Korvel Launcher/");
        EXPECT_EQ(now, whole);
    }
    // Without real cuts the comparison above would not have run at all.
    EXPECT_GT(cuts, 5);
}

// Prepended to the script: just before the first file is created in the install folder, the folder is swapped for a
// link to another folder, as a racing program could do right after the script's checks.
const std::string kSwapHook = R"(
import os as _os
_real_open = _os.open
_swapped = [False]
def _inside(path, dir_fd):
    if dir_fd is not None:
        return _os.readlink("/proc/self/fd/%d" % dir_fd).endswith("/Programs/Korvel Launcher")
    return b"/Programs/Korvel Launcher/" in _os.fsencode(path)
def _open(path, flags, mode=0o777, *, dir_fd=None):
    if not _swapped[0] and flags & _os.O_CREAT and _inside(path, dir_fd):
        _swapped[0] = True
        folder = _os.environb[b"KORVEL_TEST_SWAP_FOLDER"]
        _os.rename(folder, folder + b".moved")
        _os.symlink(_os.environb[b"KORVEL_TEST_SWAP_TARGET"], folder)
    return _real_open(path, flags, mode, dir_fd=dir_fd)
_os.open = _open
)";

// The hook wraps os.open and swaps the folder at the first creating call inside it, whether the
// script names the file by full path or relative to an open folder. By then the checks on the
// folder's path have passed, so only a script that holds on to the folder itself stays clear of
// the link.
TEST_F(InstallScript, AnInstallFolderSwappedForALinkMidRunIsNeverWrittenThroughOrRegistered) {
    const auto elsewhere = root / "elsewhere";
    fs::create_directories(elsewhere);
    // Must exist beforehand as a real folder, so that the script accepts it and the swap finds
    // something to rename.
    fs::create_directories(install_folder());
    environment["KORVEL_TEST_SWAP_FOLDER"] = install_folder().string();
    environment["KORVEL_TEST_SWAP_TARGET"] = elsewhere.string();
    EXPECT_EQ(run_script(download(kV0835), kSwapHook), 1);
    // Shows that the hook fired; without this the test could pass because the script had failed
    // earlier for another reason.
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(install_folder()))) << "the swap happened";
    EXPECT_TRUE(fs::is_empty(elsewhere)) << "nothing written through the link";
    EXPECT_EQ(value(kUninstallKey, "DisplayIcon"), "<no key>") << "the link's path is never registered";
    EXPECT_FALSE(fs::exists(menu_shortcut()));
}

TEST_F(InstallScript, RemovesOnlyTheProgramCopiesThatNoRunningInstallHolds) {
    fs::create_directories(install_folder());
    // Has the staging name and no lock on it, so it counts as left over from an install that was
    // cut off.
    const auto abandoned = install_folder() / ".Korvel-Launcher.exe.0123456789abcdef.new";
    const auto in_use = install_folder() / ".Korvel-Launcher.exe.fedcba9876543210.new";
    // Differs from a staging file only in its ending, and must therefore be left alone.
    const auto other = install_folder() / ".Korvel-Launcher.exe.0123456789abcdef.old";
    for (const auto& path : {abandoned, in_use, other}) write_text(path, "part");
    // Plays another install at work. The lock belongs to this open file, and O_CLOEXEC keeps the
    // descriptor out of the script's process, so the script meets the lock as a stranger.
    const int hold = ::open(in_use.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(hold, 0);
    ASSERT_EQ(::flock(hold, LOCK_EX), 0);
    // The lock is held for the whole run and released only afterwards; a staging file in use must
    // not make the install fail either.
    EXPECT_EQ(run_script(download(kV0835)), 0);
    ::close(hold);
    EXPECT_FALSE(fs::exists(abandoned));
    EXPECT_TRUE(fs::exists(in_use));
    EXPECT_TRUE(fs::exists(other));
    EXPECT_TRUE(read_text(installed()) == read_text(kV0835));
}

// A private X server per window test, so no other test's window can take the focus or the keys.
class Display {
public:
    // Xvfb chooses a free display number and writes it to the descriptor given with -displayfd, so
    // tests running at the same time do not collide. The constructor returns once the number has
    // arrived, that is, when the server can be used.
    Display(int width, int height) {
        int fds[2];
        if (::pipe(fds) != 0) return;
        pid_ = ::fork();
        if (pid_ == 0) {
            ::close(fds[0]);
            // The write end stays open across exec because pipe() does not set close-on-exec; its
            // number is passed as text.
            const std::string fd = std::to_string(fds[1]);
            const std::string screen = std::to_string(width) + "x" + std::to_string(height) + "x24";
            ::execlp("Xvfb", "Xvfb", "-displayfd", fd.c_str(), "-screen", "0", screen.c_str(), "-nolisten", "tcp",
                     "-noreset", static_cast<char*>(nullptr));
            ::_exit(127);
        }
        ::close(fds[1]);
        // The parent has closed its own write end, so if Xvfb cannot start, the read ends and does
        // not block. "99" and a newline give ":99"; with nothing read the name stays empty, which
        // tests can check.
        std::string number;
        char c = 0;
        while (::read(fds[0], &c, 1) == 1 && c != '\n') number += c;
        ::close(fds[0]);
        if (!number.empty()) name_ = ":" + number;
    }
    ~Display() {
        // The id is -1 when no process was started, and kill() with -1 would signal every process
        // it may reach. Waiting after the signal leaves no unreaped child.
        if (pid_ > 0) {
            ::kill(pid_, SIGTERM);
            ::waitpid(pid_, nullptr, 0);
        }
    }
    // A copy would stop and reap the same server a second time.
    Display(const Display&) = delete;
    Display& operator=(const Display&) = delete;
    [[nodiscard]] const std::string& name() const { return name_; }

private:
    pid_t pid_ = -1;
    std::string name_;
};

// Puts the text in single quotes, where the shell treats nothing as special. A quote inside closes
// the string, adds an escaped quote and opens it again: a'b becomes 'a'\''b'.
std::string shell_quote(const std::string& text) {
    std::string out = "'";
    for (const char c : text) out += c == '\'' ? std::string("'\\''") : std::string(1, c);
    return out + "'";
}

// Runs the script with its window on a private display and drives it with xdotool. open() has to
// come first: it sets the display and the window id that keys(), geometry() and the clicks use.
class InstallWindow : public InstallScript {
protected:
    void SetUp() override {
        InstallScript::SetUp();
        environment["KORVEL_SETUP"] = "interactive";
        // Keeps GTK from looking for the accessibility bus, and the next line takes the session
        // bus away, so the window does not depend on the desktop that runs the tests.
        environment["NO_AT_BRIDGE"] = "1";
        environment.erase("DBUS_SESSION_BUS_ADDRESS");
    }

    Started open(const fs::path& source, Display& display) {
        environment["DISPLAY"] = display.name();
        environment["KORVEL_SOURCE"] = windows_form(source);
        auto child = start("/usr/bin/python3", {"-I", "-c", script}, environment, root);
        window = "";
        // Looks for a visible window of the script's process up to 200 times, 100 ms apart, so for
        // about 20 s. If none appears `window` stays empty, and the caller has to check that
        // before sending keys.
        for (int i = 0; i < 200 && window.empty(); ++i) {
            window = xdo("search --onlyvisible --pid " + std::to_string(child.pid));
            if (window.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
        // The search may print several ids, one per line; the first one is used.
        if (auto end = window.find('\n'); end != std::string::npos) window.resize(end);
        // The window sizes itself once shown; let it settle before reading its place or sending keys.
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        // Keys go to whichever window has the focus, so it is given to this one explicitly.
        xdo("windowfocus --sync " + window);
        return child;
    }

    std::string xdo(const std::string& arguments) {
        // DISPLAY is set for this one command only, so the test process keeps its own. Error
        // output is dropped; a failed command shows up as empty output.
        const std::string command = "DISPLAY=" + environment["DISPLAY"] + " xdotool " + arguments + " 2>/dev/null";
        std::string out;
        if (FILE* pipe = ::popen(command.c_str(), "r")) {
            char buffer[256];
            while (std::fgets(buffer, sizeof buffer, pipe) != nullptr) out += buffer;
            ::pclose(pipe);
        }
        return out;
    }
    // Takes names in xdotool's form, separated by spaces. The delay between keys and the pause
    // after them give the window time to handle each key before its state is checked.
    void keys(const std::string& names) {
        xdo("key --delay 120 " + names);
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }

    struct Geometry {
        int x = 0, y = 0, width = 0, height = 0;
        friend bool operator==(const Geometry&, const Geometry&) = default;
    };
    Geometry geometry() {
        Geometry g;
        const auto text = xdo("getwindowgeometry --shell " + window);
        // Reads one "KEY=number" line of the output; atoi stops at the line's end. A missing key
        // gives -1, which as a width or height cannot pass for a real one.
        const auto field = [&](const std::string& key) {
            const auto at = text.find(key + "=");
            return at == std::string::npos ? -1 : std::atoi(text.c_str() + at + key.size() + 1);
        };
        g.x = field("X");
        g.y = field("Y");
        g.width = field("WIDTH");
        g.height = field("HEIGHT");
        return g;
    }
    // Clicks a point given from the window's bottom right corner.
    void click_from_bottom_right(int right, int bottom) {
        const auto g = geometry();
        // Measured from the corner, so the point stays on a button placed there whatever the
        // window's size. For a window at 100,50 of 720 by 560, the arguments 89 and 42 click at
        // 731,568.
        xdo("mousemove --sync " + std::to_string(g.x + g.width - right) + " " +
            std::to_string(g.y + g.height - bottom) + " click 1");
        std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
    // Saved beside the test build for a person to look at.
    void screenshot(const std::string& name) {
        fs::create_directories(SCREENSHOT_DIR);
        // A separate Python process takes the picture of the whole display through GDK, so the
        // test program needs no graphics library. The target file is its first argument.
        const std::string code = "import sys, gi\ngi.require_version('Gdk', '3.0')\nfrom gi.repository import Gdk\n"
                                 "w = Gdk.get_default_root_window()\n"
                                 "Gdk.pixbuf_get_from_window(w, 0, 0, w.get_width(), w.get_height())"
                                 ".savev(sys.argv[1], 'png', [], [])\n";
        // Both the code and the path go through shell_quote, since the code contains quotes and
        // line breaks.
        const std::string command = "DISPLAY=" + environment["DISPLAY"] + " /usr/bin/python3 -c " + shell_quote(code) +
                                    " " + shell_quote((fs::path(SCREENSHOT_DIR) / (name + ".png")).string());
        EXPECT_EQ(std::system(command.c_str()), 0);
    }

    std::string window;
};

TEST_F(InstallWindow, EnterInstallsWithTheAcceptanceRecordAndNoDesktopShortcutWhileDesktopIsUnticked) {
    Display display(1280, 900);
    // An empty name means that the X server did not start, which is better reported here than as a
    // window that never showed.
    ASSERT_FALSE(display.name().empty());
    auto child = open(download(kV0835), display);
    ASSERT_FALSE(window.empty()) << "the window never showed";
    screenshot("install-overview");
    // The agreement box is ticked when the window opens, so Enter alone is enough to install.
    keys("Return");
    EXPECT_EQ(wait_for(child, kLimit), 0);
    expect_complete_install(install_folder(), kV0835);
    // Asks the application's own check whether the record covers the text that was shown, so the
    // script and the application must agree on the format.
    EXPECT_TRUE(korvel::terms::is_accepted(acceptance(), terms));
    EXPECT_FALSE(fs::exists(desktop_shortcut()));
}

TEST_F(InstallWindow, UntickedAgreementMakesEnterDoNothingAndEscapeCancels) {
    Display display(1280, 900);
    auto child = open(download(kV0835), display);
    ASSERT_FALSE(window.empty());
    // The focus starts on the agreement box, so the space unticks it. Enter is sent twice, as the
    // first might have ticked the box again and the second then installed.
    keys("space Return Return");
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(child.pid))) << "Enter neither installs nor ticks the box again";
    EXPECT_FALSE(fs::exists(installed()));
    keys("Escape");
    // Code 2 is what the launcher takes for a cancelled install, and it then ends silently.
    EXPECT_EQ(wait_for(child, kLimit), 2);
    EXPECT_FALSE(fs::exists(installed()));
    EXPECT_FALSE(fs::exists(acceptance()));
}

TEST_F(InstallWindow, ReaderKeepsTheWindowSizeAndEscapeLeavesItBeforeCancelling) {
    Display display(1280, 900);
    auto child = open(download(kV0835), display);
    ASSERT_FALSE(window.empty());
    const auto before = geometry();
    // From the agreement box back over the desktop box and the rights link to the privacy link.
    keys("shift+Tab shift+Tab shift+Tab Return");
    screenshot("install-reader");
    // The reader opens inside the same window; its place and size must not change on opening or on
    // closing.
    EXPECT_EQ(geometry(), before);
    keys("Escape");
    EXPECT_TRUE(fs::exists("/proc/" + std::to_string(child.pid))) << "the first Escape only closes the reader";
    EXPECT_EQ(geometry(), before);
    // Back on the first page, Escape cancels the install.
    keys("Escape");
    EXPECT_EQ(wait_for(child, kLimit), 2);
}

TEST_F(InstallWindow, TickedDesktopBoxAddsTheDesktopShortcutAndUntickingItRemovesOnlyOurs) {
    Display display(1280, 900);
    {
        auto child = open(download(kV0835), display);
        ASSERT_FALSE(window.empty());
        // One step back from the agreement box is the desktop box, and the space ticks it.
        keys("shift+Tab space");
        click_from_bottom_right(29 + 60, 23 + 19); // the install button
        EXPECT_EQ(wait_for(child, kLimit), 0);
    }
    const auto entry = read_entry(desktop_shortcut());
    EXPECT_TRUE(entry.parsed);
    EXPECT_EQ(entry.executable, installed().string());
    // Desktop environments may refuse to start a shortcut on the desktop that is not executable,
    // so the owner's bit has to be set.
    EXPECT_EQ(fs::status(desktop_shortcut()).permissions() & fs::perms::owner_exec, fs::perms::owner_exec);
    {
        // A repair: the box starts ticked, since the shortcut points to the installed copy.
        auto child = open(download(kV0835), display);
        ASSERT_FALSE(window.empty());
        screenshot("install-repair");
        // Goes back to the desktop box, unticks it, returns to the agreement box and confirms with
        // Enter.
        keys("shift+Tab space Tab Return");
        EXPECT_EQ(wait_for(child, kLimit), 0);
    }
    // Unticking the box in a repair removes the shortcut that the first install created.
    EXPECT_FALSE(fs::exists(desktop_shortcut()));
}

TEST_F(InstallWindow, ShortScreenKeepsTheButtonsOnScreen) {
    // Lower than the other tests' screens, so the window has to fit itself to the height.
    Display display(800, 480);
    auto child = open(download(kV0835), display);
    ASSERT_FALSE(window.empty());
    screenshot("install-short-screen");
    const auto g = geometry();
    EXPECT_GE(g.y, 0);
    EXPECT_LE(g.y + g.height, 480);
    // The click reaches the install button only if it is really on the screen, so exit code 0
    // proves more than the bounds above.
    click_from_bottom_right(29 + 60, 23 + 19);
    EXPECT_EQ(wait_for(child, kLimit), 0);
}

TEST_F(InstallWindow, InteractiveRunWithoutADisplayFailsAtOnce) {
    // The run is still interactive but has no screen to ask on. It must fail with 1 and install
    // nothing, and not fall back to a quiet install that nobody agreed to.
    environment.erase("DISPLAY");
    EXPECT_EQ(run_script(download(kV0835)), 1);
    EXPECT_FALSE(fs::exists(installed()));
}

} // namespace
