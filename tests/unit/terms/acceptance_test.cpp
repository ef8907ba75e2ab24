/*
 * Checks how acceptance of a terms text is hashed, recorded in a small JSON file and verified
 * later. A record counts only if its hash matches the current text and its acceptedAt is a
 * positive integer, so changing the text invalidates earlier acceptances. Most tests build on one
 * sample text, write records by hand or through save_acceptance, and read them back with
 * is_accepted. Each works in its own temporary folder.
 */
#include "terms/acceptance.hpp"

#include "support/json.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <random>
#include <string>

namespace korvel::terms {
namespace {

namespace fs = std::filesystem;
using korvel::testing::TempDir;

constexpr std::string_view kText = "Соглашение\nРедакция 2\n\nПервый блок\nТекст блока.\n";

// Binary mode keeps the bytes as given, which the size limit and hash cases depend on. The stream
// closes on return, so the file is complete before it is read.
void write_file(const fs::path& path, std::string_view content) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
}

std::string read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
}

// accepted_at is pasted in unquoted, so a caller can supply any JSON token, such as null, 1e9 or a
// string with its own quotes. sha is placed between quotes.
std::string record_with(std::string_view accepted_at, std::string_view sha) {
    return R"({"acceptedAt":)" + std::string(accepted_at) + R"(,"sha256":")" + std::string(sha) +
           R"(","version":"0.8.35"})";
}

TEST(AcceptanceHash, IsLowerCaseSha256OfTheTextWithoutCarriageReturns) {
    EXPECT_EQ(acceptance_hash(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(acceptance_hash("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // Every carriage return is dropped, not just those before a line feed, so a\rb\r\rc\r hashes
    // as abc.
    EXPECT_EQ(acceptance_hash("a\rb\r\rc\r"), acceptance_hash("abc"));
    EXPECT_EQ(acceptance_hash("\r"), acceptance_hash(""));

    std::string crlf;
    for (char c : kText) {
        if (c == '\n') crlf += '\r';
        crlf += c;
    }
    EXPECT_EQ(acceptance_hash(crlf), acceptance_hash(kText));
    // Line feeds do count: a missing final newline makes it a different text.
    EXPECT_NE(acceptance_hash("Соглашение\n"), acceptance_hash("Соглашение"));
}

TEST(AcceptanceRecord, ValidityTable) {
    const std::string hash = acceptance_hash(kText);
    std::string upper = hash;
    for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    const std::string base = record_with("1766352000", hash);

    struct Case {
        std::string name;
        std::string content;
        bool valid;
    };
    // size must not be less than the length of base, or the unsigned subtraction wraps. base is
    // 120 bytes long, so padded(512) inserts 392 spaces and padded(513) one more. Only that last
    // byte separates the accepted record from the refused one.
    auto padded = [&](std::size_t size) {
        // Spaces before the closing brace keep the JSON well formed at any length.
        std::string text = base;
        text.insert(text.size() - 1, size - base.size(), ' ');
        return text;
    };
    // acceptedAt must be written as an integer that fits 64 unsigned bits: 18446744073709551615
    // passes and the next number fails. 1e9 and 1766352000.0 are whole in value but still refused
    // for their spelling. Member order, white space, unknown members and a missing version make no
    // difference, while the hash must match exactly, including its lower case.
    const Case cases[] = {
        {"written by the core", base, true},
        {"keys in another order", R"({"version":"0.8.35","sha256":")" + hash + R"(","acceptedAt":1766352000})", true},
        {"written by the install script",
         "{\"sha256\": \"" + hash + "\", \"acceptedAt\": 1766352000, \"version\": \"0.8.35\"}\n", true},
        {"extra members ignored", R"({"note":[1,{"x":null}],"acceptedAt":5,"sha256":")" + hash + R"(","v":1})", true},
        {"no version", R"({"acceptedAt":1,"sha256":")" + hash + R"("})", true},
        {"exactly 512 bytes", padded(512), true},
        {"513 bytes", padded(513), false},
        {"upper-case hex", record_with("1766352000", upper), false},
        {"hash of another text", record_with("1766352000", acceptance_hash("другой текст")), false},
        {"hash with a trailing space", record_with("1766352000", hash + " "), false},
        {"acceptedAt 0", record_with("0", hash), false},
        {"acceptedAt negative", record_with("-5", hash), false},
        {"acceptedAt fractional", record_with("1766352000.5", hash), false},
        {"acceptedAt with a zero fraction", record_with("1766352000.0", hash), false},
        {"acceptedAt with an exponent", record_with("1e9", hash), false},
        {"acceptedAt a string", record_with("\"1766352000\"", hash), false},
        {"acceptedAt null", record_with("null", hash), false},
        {"acceptedAt 2^64 - 1", record_with("18446744073709551615", hash), true},
        {"acceptedAt 2^64", record_with("18446744073709551616", hash), false},
        {"acceptedAt far above 2^64", record_with("123456789012345678901234567890", hash), false},
        {"acceptedAt past a double's range", record_with("1e400", hash), false},
        {"acceptedAt missing", R"({"sha256":")" + hash + R"("})", false},
        {"sha256 missing", R"({"acceptedAt":1})", false},
        {"sha256 not a string", R"({"acceptedAt":1,"sha256":1})", false},
        {"an array", "[" + base + "]", false},
        {"truncated", base.substr(0, base.size() - 1), false},
        {"two values", base + base, false},
        {"empty", "", false},
    };
    TempDir dir;
    for (const auto& c : cases) {
        EXPECT_EQ(is_valid_record(c.content, kText), c.valid) << c.name;
        const auto file = dir.path() / "record.json";
        write_file(file, c.content);
        // The same content goes through a file as well, so the two entry points cannot drift
        // apart. The file is truncated and rewritten for each case.
        EXPECT_EQ(is_accepted(file, kText), c.valid) << c.name << " (from a file)";
    }
}

TEST(AcceptanceRecord, MissingOrUnreadableFileIsNotAccepted) {
    TempDir dir;
    EXPECT_FALSE(is_accepted(dir.path() / "absent.json", kText));
    EXPECT_FALSE(is_accepted(dir.path(), kText)); // a folder in place of the file

    // A large file is refused without being read whole.
    const auto big = dir.path() / "big.json";
    // Four mebibytes of spaces precede an otherwise valid record. Leading white space is legal
    // JSON, so only the size can cause the refusal.
    write_file(big, std::string(4 << 20, ' ') + record_with("1", acceptance_hash(kText)));
    EXPECT_FALSE(is_accepted(big, kText));
}

TEST(SaveAcceptance, WritesACompactRecordAndReadsItBack) {
    TempDir dir;
    // Neither parent folder exists yet, so the save has to create both.
    const auto path = dir.path() / "Korvel Launcher" / "Agreements" / "terms-v1.json";
    // A fixed time makes the whole record predictable, so it can be compared byte for byte.
    const auto at = std::chrono::system_clock::time_point(std::chrono::seconds(1766352000));
    ASSERT_TRUE(save_acceptance(path, kText, at));

    // The comparison also fixes the member order and the version string, so a change to either in
    // the writer must be repeated here.
    EXPECT_EQ(read_file(path),
              R"({"acceptedAt":1766352000,"sha256":")" + acceptance_hash(kText) + R"(","version":"0.8.35"})");
    EXPECT_TRUE(is_accepted(path, kText));
    EXPECT_FALSE(is_accepted(path, "Соглашение\nРедакция 3\n"));
    // No temporary file may remain beside the record after a successful save.
    EXPECT_FALSE(fs::exists(path.string() + ".tmp"));

    // A second acceptance replaces the record whole.
    ASSERT_TRUE(save_acceptance(path, "новый текст"));
    EXPECT_TRUE(is_accepted(path, "новый текст"));
    EXPECT_FALSE(is_accepted(path, kText));
    auto parsed = json::parse(read_file(path));
    ASSERT_TRUE(parsed);
    // Without a time argument the current clock is used. This fails on a machine whose clock is
    // behind the fixed time above.
    EXPECT_GT(parsed->at("acceptedAt").to_number<std::uint64_t>(), 1766352000u);
}

TEST(SaveAcceptance, ACrLfTextIsRecordedForItsLfForm) {
    TempDir dir;
    const auto path = dir.path() / "terms-v1.json";
    // The hash ignores carriage returns, so a record saved for a CRLF copy of the text also covers
    // the LF copy.
    ASSERT_TRUE(save_acceptance(path, "Строка\r\nещё строка\r\n"));
    EXPECT_TRUE(is_accepted(path, "Строка\nещё строка\n"));
}

TEST(SaveAcceptance, FailsWithoutTouchingTheRecordWhenItCannotWrite) {
    TempDir dir;
    // A file where the folder should be: the parent cannot be created.
    write_file(dir.path() / "Agreements", "x");
    auto blocked = save_acceptance(dir.path() / "Agreements" / "terms-v1.json", kText);
    ASSERT_FALSE(blocked);
    // The error must carry at least one underlying cause, not just a general message.
    EXPECT_FALSE(blocked.error().causes.empty());

    // A folder where the record should be: the rename cannot replace it.
    fs::create_directories(dir.path() / "taken" / "terms-v1.json" / "inner");
    EXPECT_FALSE(save_acceptance(dir.path() / "taken" / "terms-v1.json", kText));
    // The temporary file must be cleaned up even when the final rename fails.
    EXPECT_FALSE(fs::exists(dir.path() / "taken" / "terms-v1.json.tmp"));
}

TEST(SaveAcceptance, RefusesAClockBefore1970) {
    TempDir dir;
    const auto path = dir.path() / "terms-v1.json";
    // A negative time has no valid acceptedAt, so the save is refused and leaves no file behind.
    EXPECT_FALSE(save_acceptance(path, kText, std::chrono::system_clock::time_point(std::chrono::seconds(-1))));
    EXPECT_FALSE(fs::exists(path));
    // The first second of 1970 writes a record but reads back as invalid (acceptedAt 0).
    auto epoch = save_acceptance(path, kText, std::chrono::system_clock::time_point{});
    ASSERT_FALSE(epoch);
    // The message shows which step refused: the check of the saved record, not the writing of it.
    EXPECT_EQ(epoch.error().message, kSaveCheckFailed);
}

} // namespace
} // namespace korvel::terms
