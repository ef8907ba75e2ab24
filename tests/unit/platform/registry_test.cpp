/*
 * Checks the registry that is kept in JSON documents, one for each hive, by driving the Registry
 * interface and then reading the text left on disk. A fixture gives each test its own temporary
 * folder, with the registry folder and the autostart folder inside it. A key has to be created
 * before write_value can store a value in it, while update_values creates the key itself. Writing
 * the launcher's value under the Run key also maintains a desktop entry, and the last two tests
 * call the helpers for that entry's text and for command line splitting directly.
 */
#include "platform/autostart_entry.hpp"
#include "platform/registry_document.hpp"
#include "platform/services.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <boost/json.hpp>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <sys/wait.h>
#include <unistd.h>

namespace korvel::platform {
namespace {

using korvel::testing::read_text;
using korvel::testing::TempDir;
using korvel::testing::write_text;

// Answers only for XDG_DATA_HOME, with a folder inside the temporary one, and reports every other
// variable as unset, so the drive map does not depend on the user's environment.
DriveMap drives_for(const TempDir& dir) {
    return DriveMap::from_lookup([&](std::string_view name) -> std::optional<std::string> {
        if (name == "XDG_DATA_HOME") return dir / "data";
        return std::nullopt;
    });
}

class FileRegistryTest : public ::testing::Test {
protected:
    // Must stay the first member: the paths and the registry below are initialised from it, and
    // members are built in order of declaration. It is also destroyed last, after the registry.
    TempDir dir;
    std::string reg_dir = dir / "registry";
    std::string autostart_dir = dir / "config/autostart";
    std::unique_ptr<Registry> reg = make_file_registry(reg_dir, autostart_dir, drives_for(dir));
};

TEST_F(FileRegistryTest, ReadsHandWrittenDocument) {
    // The raw string leaves escapes to JSON, so the doubled backslash in the document is a single
    // separator in the key path.
    write_text(reg_dir + "/HKCU.json", R"({"keys": {
        "Software\\RAGE-MP": {"values": {
            "game_v_path": {"type": "REG_SZ", "data": "C:\\Games\\GTA V"},
            "path": {"type": "REG_EXPAND_SZ", "data": "%LOCALAPPDATA%\\x"},
            "list": {"type": "REG_MULTI_SZ", "data": ["a", "б"]},
            "count": {"type": "REG_DWORD", "data": 4294967295},
            "big": {"type": "REG_QWORD", "data": 18446744073709551615},
            "blob": {"type": "REG_BINARY", "data": "00fFa1"},
            "": {"type": "REG_SZ", "data": "default"}
        }}}})");
    // Key path and value name are both spelled in another case than in the document, and still
    // have to match.
    auto v = reg->read_value(Hive::current_user, "software\\rage-mp", "GAME_V_PATH");
    ASSERT_TRUE(v.has_value()) << v.error().full_text();
    // The result has two layers: the outer one fails when the key cannot be read, the inner one is
    // empty when the key has no such value.
    ASSERT_TRUE(v->has_value());
    EXPECT_EQ(**v, RegistryValue::string("C:\\Games\\GTA V"));
    // The variable in the text is returned as it stands, not expanded.
    EXPECT_EQ(**reg->read_value(Hive::current_user, "Software\\RAGE-MP", "path"),
              RegistryValue::expand_string("%LOCALAPPDATA%\\x"));
    EXPECT_EQ(**reg->read_value(Hive::current_user, "Software\\RAGE-MP", "list"),
              RegistryValue::multi_string({"a", "б"}));
    // 4294967295 is the largest number a REG_DWORD holds; one more is refused as damage.
    EXPECT_EQ(**reg->read_value(Hive::current_user, "Software\\RAGE-MP", "count"), RegistryValue::dword(0xFFFFFFFFu));
    // This number is above the signed 64-bit range, so it has to be read as unsigned to survive.
    EXPECT_EQ(**reg->read_value(Hive::current_user, "Software\\RAGE-MP", "big"), RegistryValue::qword(~0ull));
    // Hex digits are accepted in either case: "00fFa1" gives 00 FF A1.
    EXPECT_EQ(**reg->read_value(Hive::current_user, "Software\\RAGE-MP", "blob"),
              RegistryValue::binary({0x00, 0xFF, 0xA1}));
    // The empty name is a real name, that of the key's default value.
    EXPECT_EQ(**reg->read_value(Hive::current_user, "Software\\RAGE-MP", ""), RegistryValue::string("default"));
    EXPECT_FALSE(reg->read_value(Hive::current_user, "Software\\RAGE-MP", "missing")->has_value());
    // "Software" has no entry of its own in the document; it exists because a key below it does.
    EXPECT_TRUE(*reg->key_exists(Hive::current_user, "SOFTWARE"));
    EXPECT_FALSE(reg->read_value(Hive::current_user, "Software\\Other", "x").has_value()); // missing key
    // This hive has no document yet, and reading from it fails just as for a missing key.
    EXPECT_FALSE(reg->read_value(Hive::local_machine, "Software\\RAGE-MP", "x").has_value());
}

TEST_F(FileRegistryTest, EveryTypeSurvivesReadAndWriteBack) {
    using namespace std::string_literals;
    ASSERT_TRUE(reg->create_key(Hive::current_user, "Software\\T"));
    // The s suffix keeps the text past its first zero byte; a plain literal would stop there. The
    // lists cover an empty string between others and no strings at all, which must not be
    // confused.
    const std::vector<std::pair<std::string, RegistryValue>> values = {
        {"sz", RegistryValue::string("текст\0с нулём\0"s)},
        {"expand", RegistryValue::expand_string("%TEMP%\\x")},
        {"multi", RegistryValue::multi_string({"a", "", "в"})},
        {"multi_empty", RegistryValue::multi_string({})},
        {"dword", RegistryValue::dword(7)},
        {"qword", RegistryValue::qword(1ull << 40)},
        {"binary", RegistryValue::binary({1, 2, 254})},
    };
    for (const auto& [name, value] : values)
        ASSERT_TRUE(reg->write_value(Hive::current_user, "Software\\T", name, value));
    // Read every value and write it back unchanged through a fresh store: types and bytes stay.
    auto again = make_file_registry(reg_dir, autostart_dir, drives_for(dir));
    // Reading through a second store proves that the values come from disk and not from memory of
    // the first one.
    for (const auto& [name, value] : values) {
        auto read = again->read_value(Hive::current_user, "Software\\T", name);
        ASSERT_TRUE(read && *read) << name;
        EXPECT_EQ(**read, value) << name;
        ASSERT_TRUE(again->write_value(Hive::current_user, "Software\\T", name, **read));
        EXPECT_EQ(**again->read_value(Hive::current_user, "Software\\T", name), value) << name;
    }
    const std::string text = read_text(reg_dir + "/HKCU.json");
    // Zero bytes are escaped, while Cyrillic letters stay readable in the document.
    EXPECT_NE(text.find(R"("sz": {"type": "REG_SZ", "data": "текст\u0000с нулём\u0000"})"), std::string::npos) << text;
    // Bytes are written as lower-case hex, two digits each, so 254 becomes fe.
    EXPECT_NE(text.find(R"("binary": {"type": "REG_BINARY", "data": "0102fe"})"), std::string::npos) << text;
    EXPECT_NE(text.find(R"("multi": {"type": "REG_MULTI_SZ", "data": ["a", "", "в"]})"), std::string::npos) << text;
}

TEST_F(FileRegistryTest, NamesMatchIgnoringCaseAndKeepTheirCase) {
    ASSERT_TRUE(reg->create_key(Hive::current_user, "Software\\Ключ"));
    // The first two names already exist in another case, so only Sub is new and no second
    // "SOFTWARE" branch may appear.
    ASSERT_TRUE(reg->create_key(Hive::current_user, "SOFTWARE\\КЛЮЧ\\Sub"));
    ASSERT_TRUE(reg->write_value(Hive::current_user, "software\\ключ", "Имя", RegistryValue::dword(1)));
    // Replaces the 1 written just above, because the names differ only in case. The data becomes
    // 2, but the name keeps its first spelling.
    ASSERT_TRUE(reg->write_value(Hive::current_user, "Software\\Ключ", "ИМЯ", RegistryValue::dword(2)));
    EXPECT_EQ(*reg->list_values(Hive::current_user, "Software\\Ключ"), std::vector<std::string>{"Имя"});
    EXPECT_EQ(**reg->read_value(Hive::current_user, "SOFTWARE\\ключ", "имя"), RegistryValue::dword(2));
    // Only direct children are listed, so Sub does not show up at this level.
    EXPECT_EQ(*reg->list_subkeys(Hive::current_user, "software"), std::vector<std::string>{"Ключ"});
    EXPECT_EQ(*reg->list_subkeys(Hive::current_user, "Software\\Ключ"), std::vector<std::string>{"Sub"});
    // The new subkey was spelled as its existing parents are.
    EXPECT_NE(read_text(reg_dir + "/HKCU.json").find("\"Software\\\\Ключ\\\\Sub\""), std::string::npos);
    // Letters outside the folded scripts compare exactly.
    EXPECT_TRUE(same_name("Straße", "STRAßE"));
    EXPECT_FALSE(same_name("ǅ", "ǆ"));
}

TEST_F(FileRegistryTest, DeletesValuesAndKeepsOrder) {
    ASSERT_TRUE(reg->create_key(Hive::local_machine, "K"));
    for (const char* n : {"a", "b", "c"})
        ASSERT_TRUE(reg->write_value(Hive::local_machine, "K", n, RegistryValue::string(n)));
    // True means a value was removed and false that none had this name; a missing key is an error
    // instead, as checked further down.
    EXPECT_EQ(reg->delete_value(Hive::local_machine, "K", "B"), true);
    EXPECT_EQ(reg->delete_value(Hive::local_machine, "K", "b"), false);
    // Removing the middle value must not reorder the rest.
    EXPECT_EQ(*reg->list_values(Hive::local_machine, "K"), (std::vector<std::string>{"a", "c"}));
    EXPECT_FALSE(reg->delete_value(Hive::local_machine, "Missing", "a").has_value());
    // A plain write does not create the key it names.
    EXPECT_FALSE(reg->write_value(Hive::local_machine, "Missing", "a", RegistryValue::dword(1)).has_value());
    EXPECT_TRUE(std::filesystem::exists(reg_dir + "/HKLM.json"));
    // Only the hive that was written gets a document.
    EXPECT_FALSE(std::filesystem::exists(reg_dir + "/HKCU.json"));
}

TEST_F(FileRegistryTest, AnUpdateCreatesTheKeyAnswersWhatWasThereAndWritesOnce) {
    // A change with a value sets it, and a change without one deletes the name. Deleting a name
    // that is not there is no error.
    const std::vector<ValueChange> changes{
        {"a", RegistryValue::string("new")}, {"B", std::nullopt}, {"c", std::nullopt}};
    auto first = reg->update_values(Hive::current_user, "K\\Sub", changes);
    ASSERT_TRUE(first) << first.error().full_text();
    // One answer for each change, in the same order. The key was only just created, so nothing was
    // there before.
    EXPECT_EQ(*first, (std::vector<std::optional<RegistryValue>>{std::nullopt, std::nullopt, std::nullopt}));

    // Stored as "b" so that the second update has to find it through the change named "B".
    auto wrote = reg->write_value(Hive::current_user, "K\\Sub", "b", RegistryValue::dword(7));
    ASSERT_TRUE(wrote) << wrote.error().full_text() << read_text(reg_dir + "/HKCU.json");
    auto second = reg->update_values(Hive::current_user, "k\\SUB", changes);
    ASSERT_TRUE(second);
    // "a" held "new" from the first update, "b" held the 7 written in between, and "c" never
    // existed.
    EXPECT_EQ(*second, (std::vector<std::optional<RegistryValue>>{RegistryValue::string("new"), RegistryValue::dword(7),
                                                                  std::nullopt}));
    EXPECT_EQ(*reg->list_values(Hive::current_user, "K\\Sub"), std::vector<std::string>{"a"});

    // A bad path changes nothing.
    const std::string before = read_text(reg_dir + "/HKCU.json");
    // The doubled separator leaves an empty name inside the path. The update must fail before it
    // writes, so the document keeps its exact bytes.
    EXPECT_FALSE(reg->update_values(Hive::current_user, "K\\\\x", changes));
    EXPECT_EQ(read_text(reg_dir + "/HKCU.json"), before);
}

TEST_F(FileRegistryTest, RefusesEmptyNamesInKeyPaths) {
    // The empty name stands at the start, at the end and in the middle. A wholly empty path is
    // another matter: it names the root of the hive.
    for (const char* bad : {"\\Software", "Software\\", "Software\\\\x"}) {
        EXPECT_FALSE(reg->create_key(Hive::current_user, bad).has_value()) << bad;
    }
}

TEST_F(FileRegistryTest, DamagedDocumentIsAnErrorAndLeftUntouched) {
    const std::string good = R"({"keys": {"K": {"values": {"v": {"type": "REG_SZ", "data": "x"}}}}})";
    // Each text breaks one rule: cut-off or empty text, a wrong container, an unknown type, a
    // number just above or below the 32-bit range, an odd count of hex digits, a list item that is
    // not a string, an empty name in a key path, or a byte that is not UTF-8. An empty document
    // counts as damaged, whereas an absent one is simply a hive without keys.
    const std::vector<std::string> damaged = {
        good.substr(0, good.size() / 2), // truncated
        "",
        "[]",
        R"({"keys": []})",
        R"({"keys": {"K": {"values": {"v": {"type": "REG_WHAT", "data": "x"}}}}})",
        R"({"keys": {"K": {"values": {"v": {"type": "REG_DWORD", "data": 4294967296}}}}})",
        R"({"keys": {"K": {"values": {"v": {"type": "REG_DWORD", "data": -1}}}}})",
        R"({"keys": {"K": {"values": {"v": {"type": "REG_BINARY", "data": "abc"}}}}})",
        R"({"keys": {"K": {"values": {"v": {"type": "REG_MULTI_SZ", "data": ["a", 1]}}}}})",
        R"({"keys": {"K\\\\x": {"values": {}}}})",
        "{\"keys\": {\"K\": {\"values\": {\"v\": {\"type\": \"REG_SZ\", \"data\": \"\xff\"}}}}}",
        // Unknown members are kept as they stand, so a number no double holds would be written back as Infinity.
        R"({"version": 1e400, "keys": {}})",
        R"({"keys": {"K": {"note": [-123e100000], "values": {}}}})",
    };
    for (const auto& text : damaged) {
        write_text(reg_dir + "/HKCU.json", text);
        auto read = reg->read_value(Hive::current_user, "K", "v");
        ASSERT_FALSE(read.has_value()) << text;
        EXPECT_NE(read.error().message.find("повреждён"), std::string::npos) << read.error().full_text();
        // A write must fail as well: starting from an empty registry here would replace data that
        // could still be repaired by hand.
        auto write = reg->create_key(Hive::current_user, "Other");
        ASSERT_FALSE(write.has_value()) << text;
        EXPECT_EQ(read_text(reg_dir + "/HKCU.json"), text);
    }
}

// Gives the document bytes of one table row. Rows use "hex" where a JSON string could not carry
// the bytes, such as invalid UTF-8.
std::string case_bytes(const boost::json::object& row) {
    if (const auto* text = row.if_contains("text")) return std::string(text->as_string());
    const std::string hex(row.at("hex").as_string());
    std::string bytes;
    // Takes two digits at a time, so "7b7d" becomes the two characters of an empty object.
    for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
        bytes += static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16));
    return bytes;
}

// The document rule the install script's reader follows too: both run this one table.
TEST_F(FileRegistryTest, AcceptsExactlyTheDocumentsOfTheSharedTable) {
    std::ifstream in(REGISTRY_DOCUMENT_CASES, std::ios::binary);
    std::stringstream table;
    table << in.rdbuf();
    // The array is copied out by value, because the parsed document is a temporary that is gone
    // after this statement.
    const auto cases = boost::json::parse(table.str()).as_object().at("cases").as_array();
    // Guards against a table that is empty or cut short, with which the loop would pass without
    // checking much.
    ASSERT_GT(cases.size(), 40u);
    for (const auto& entry : cases) {
        const auto& row = entry.as_object();
        const std::string name(row.at("name").as_string());
        const std::string text = case_bytes(row);
        write_text(reg_dir + "/HKCU.json", text);
        // Listing the root is enough to have the whole document read and judged, whatever keys it
        // holds.
        const bool accepted = reg->list_subkeys(Hive::current_user, "").has_value();
        EXPECT_EQ(accepted, row.at("accepted").as_bool()) << name;
        if (!accepted) continue;
        // What the store writes back is a document it reads again.
        ASSERT_TRUE(reg->create_key(Hive::current_user, "Written\\Back")) << name;
        // Creating the key has rewritten the document, so this read judges the store's own output
        // and not the row's text.
        EXPECT_TRUE(reg->list_subkeys(Hive::current_user, "").has_value())
            << name << ": " << read_text(reg_dir + "/HKCU.json");
    }
}

TEST_F(FileRegistryTest, KeepsMembersItDoesNotKnow) {
    // Puts one unknown member at the top level and one inside a key, since both places are
    // rewritten by the next write.
    write_text(reg_dir + "/HKCU.json", R"({"version": 1, "keys": {"K": {"note": "hand", "values": {}}}})");
    ASSERT_TRUE(reg->write_value(Hive::current_user, "K", "v", RegistryValue::dword(3)));
    const std::string text = read_text(reg_dir + "/HKCU.json");
    EXPECT_NE(text.find("\"version\": 1"), std::string::npos) << text;
    EXPECT_NE(text.find("\"note\": \"hand\""), std::string::npos) << text;
}

TEST_F(FileRegistryTest, ConcurrentWritersLoseNothing) {
    // The key has to exist before the children start, because writing to a missing key fails.
    ASSERT_TRUE(reg->create_key(Hive::current_user, "K"));
    constexpr int kWriters = 4;
    constexpr int kEach = 15;
    std::vector<pid_t> children;
    for (int w = 0; w < kWriters; ++w) {
        const pid_t pid = ::fork();
        ASSERT_GE(pid, 0);
        if (pid == 0) {
            // Each child opens its own store on the same folder, as separate programs would, so
            // nothing but the files is shared between them.
            auto mine = make_file_registry(reg_dir, autostart_dir, drives_for(dir));
            for (int i = 0; i < kEach; ++i) {
                const std::string name = "w" + std::to_string(w) + "_" + std::to_string(i);
                // _exit skips destructors and exit handlers. A normal return would let the child
                // remove the temporary folder the others still use, and go on with the test run a
                // second time.
                if (!mine->write_value(Hive::current_user, "K", name, RegistryValue::dword(i))) ::_exit(1);
            }
            ::_exit(0);
        }
        children.push_back(pid);
    }
    for (pid_t pid : children) {
        int status = 0;
        // All children must have ended before the values are counted.
        ASSERT_EQ(::waitpid(pid, &status, 0), pid);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    // 4 writers with 15 names each must leave 60 values. Each write reads the document and
    // replaces it, so without a lock between processes some names would be lost.
    EXPECT_EQ(reg->list_values(Hive::current_user, "K")->size(), static_cast<std::size_t>(kWriters * kEach));
}

TEST_F(FileRegistryTest, RunValueKeepsTheAutostartEntryInStep) {
    const std::string entry = autostart_dir + "/korvel-community-launcher.desktop";
    ASSERT_TRUE(reg->create_key(Hive::current_user, std::string(kRunKeyPath)));
    // The key path is in lower case here, so the link to the autostart entry must ignore case as
    // the registry does.
    ASSERT_TRUE(reg->write_value(Hive::current_user, "software\\microsoft\\windows\\currentversion\\run",
                                 "korvel-community-launcher",
                                 RegistryValue::string("\"Z:\\opt\\Korvel Launcher\\Korvel-Launcher.exe\" --tray")));
    const std::string text = read_text(entry);
    // Drive Z: is the root of the host, so the path loses its drive and gets forward slashes. The
    // space in it makes the quotes necessary, while --tray needs none.
    EXPECT_NE(text.find("Exec=\"/opt/Korvel Launcher/Korvel-Launcher.exe\" --tray\n"), std::string::npos) << text;
    EXPECT_NE(text.find("Type=Application\n"), std::string::npos);

    // Another value of the Run key leaves the entry alone.
    ASSERT_TRUE(reg->write_value(Hive::current_user, std::string(kRunKeyPath), "Other", RegistryValue::string("x")));
    EXPECT_EQ(read_text(entry), text);

    // Deleting the value has to remove the entry too, or the desktop would go on starting the
    // program.
    ASSERT_TRUE(reg->delete_value(Hive::current_user, std::string(kRunKeyPath), std::string(kAutostartValueName)));
    EXPECT_FALSE(std::filesystem::exists(entry));

    // A command this desktop cannot run leaves no entry.
    ASSERT_TRUE(reg->write_value(Hive::current_user, std::string(kRunKeyPath), std::string(kAutostartValueName),
                                 RegistryValue::string("relative.exe --tray")));
    // The value itself is stored, as the write succeeded; only the desktop entry is withheld.
    EXPECT_FALSE(std::filesystem::exists(entry));
}

TEST(AutostartEntry, QuotesArgumentsForTheDesktop) {
    // No variable is set at all, so the result rests on the drive map's defaults.
    const auto drives = DriveMap::from_lookup([](std::string_view) { return std::optional<std::string>(); });
    auto text = detail::autostart_entry_text(R"("Z:\home\u\a$b\K.exe" --tray "50%" "x\"y")", drives);
    ASSERT_TRUE(text);
    // Two layers of escaping meet here. Quoting puts a backslash before the dollar sign and the
    // inner quote, and the entry format doubles that backslash. A percent sign is doubled because
    // a single one starts a field code.
    EXPECT_NE(text->find(R"(Exec="/home/u/a\\$b/K.exe" --tray 50%% "x\\"y")"), std::string::npos) << *text;
    // An entry line cannot hold a line break, so such a command gives no text.
    EXPECT_FALSE(detail::autostart_entry_text("\"Z:\\a\nb.exe\"", drives));
}

TEST(AutostartEntry, SplitsQuoteRunsAsTheCRuntimeDoes) {
    using Args = std::vector<std::string>;
    // The first word follows the program name's own rules, so most cases start with a plain x and
    // test what comes after it. Before a quote, each pair of backslashes gives one and an odd one
    // left over makes the quote literal: three backslashes and a quote give one backslash and a
    // quote. In the last case the first pair of quotes is an empty program name and the second
    // pair an empty argument.
    const struct {
        std::string command;
        Args args;
    } cases[] = {
        // Runs of quotes opening an argument: the first opens, then each "" inside is one quote.
        {R"(x "")", {"x", ""}},
        {R"(x """)", {"x", "\""}},
        {R"(x """")", {"x", "\""}},
        {R"(x """"")", {"x", "\"\""}},
        {R"(x """""")", {"x", "\"\""}},
        {R"(x """a b""" c)", {"x", "\"a b\"", "c"}},
        // Outside a quoted part "" opens and closes one; inside, it is a quote and the part goes on.
        {R"(x a""b)", {"x", "ab"}},
        {R"(x "a""b")", {"x", "a\"b"}},
        {R"(x "a"""b")", {"x", "a\"b"}},
        {R"(x "a""""b")", {"x", "a\"\"b"}},
        {R"(x "a "" b" c)", {"x", "a \" b", "c"}},
        // Backslashes count only before a quote.
        {R"(x \"a)", {"x", "\"a"}},
        {R"(x \\"a b")", {"x", "\\a b"}},
        {R"(x \\\"a)", {"x", "\\\"a"}},
        {R"(x "a\"b")", {"x", "a\"b"}},
        {R"(x "a\\""b")", {"x", "a\\\"b"}},
        {R"(x a\\b\)", {"x", "a\\\\b\\"}},
        {R"("C:\a b\x.exe" one "two three" a\\\"b c\\d)", {"C:\\a b\\x.exe", "one", "two three", "a\\\"b", "c\\\\d"}},
        // The program name: a leading quote runs to the next, nothing is escaped, an argument may follow at once.
        {R"("C:\x.exe"y)", {"C:\\x.exe", "y"}},
        {R"(C:\a\"x.exe y)", {"C:\\a\\\"x.exe", "y"}},
        {R"("C:\dir\\" y)", {"C:\\dir\\\\", "y"}},
        {R"("C:\a"" b" c)", {"C:\\a", " b", "c"}},
        {R"("""" x)", {"", "", "x"}},
    };
    for (const auto& c : cases) EXPECT_EQ(detail::split_windows_command_line(c.command), c.args) << c.command;
}

} // namespace
} // namespace korvel::platform
