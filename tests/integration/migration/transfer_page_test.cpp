// The transfer page as the old origin runs it: its script against a scripted local storage, checked for where
// it sends the window and what the start page receives.
#include "app/migration.hpp"
#include "support/json.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::app {
namespace {

namespace fs = std::filesystem;

constexpr std::string_view kSettingsPrefix = "korvel://localhost/index.html#settings=";

// The program's standard output, or none when it could not run or failed.
std::optional<std::string> run(const std::vector<std::string>& argv) {
    int out[2];
    if (::pipe(out) != 0) return std::nullopt;
    const pid_t child = ::fork();
    if (child < 0) return std::nullopt;
    if (child == 0) {
        ::dup2(out[1], STDOUT_FILENO);
        ::close(out[0]);
        ::close(out[1]);
        // The pointers refer to the strings in argv, which stay alive until execv replaces the
        // process; execv needs the closing null pointer to find the end of the list.
        std::vector<char*> args;
        for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
        args.push_back(nullptr);
        ::execv(args[0], args.data());
        ::_exit(127);
    }
    ::close(out[1]);
    std::string text;
    char buffer[4096];
    // End of file arrives only when every write end is closed, which is why the parent closes its
    // own copy before this loop. Reading everything before waitpid also matters: a child that
    // prints more than the pipe holds would otherwise block and never exit.
    for (ssize_t got; (got = ::read(out[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(got));
    ::close(out[0]);
    int status = 0;
    ::waitpid(child, &status, 0);
    // A failed execv ends the child with 127, so a missing program, a crash and an ordinary
    // failure all come out as no result.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return std::nullopt;
    return text;
}

// Undoes one level of percent-encoding. For "%7B%7D" the first pass appends 0x7B, an opening
// brace, and moves i to 2, so the loop continues at the second '%'. A '%' with fewer than two
// characters after it is copied as it is; two characters that do not start a hex number make
// std::stoi throw.
std::string percent_decode(std::string_view text) {
    std::string out;
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '%' && i + 2 < text.size()) {
            out += static_cast<char>(std::stoi(std::string(text.substr(i + 1, 2)), nullptr, 16));
            i += 2;
        } else {
            out += text[i];
        }
    }
    return out;
}

class TransferPage : public ::testing::Test {
protected:
    // Setup problems abort because the ASSERT macros return from the enclosing function and cannot
    // be used in a constructor. mkdtemp writes the final name over the X's, hence the modifiable
    // string.
    TransferPage() {
        std::string pattern = (fs::temp_directory_path() / "korvel-transfer-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        root_ = pattern;
        auto folder = write_transfer_page(root_);
        if (!folder) std::abort();
        page_ = *folder / "transfer.html";
    }
    ~TransferPage() override {
        std::error_code ignored;
        fs::remove_all(root_, ignored);
    }

    struct Outcome {
        std::vector<std::string> reads;
        std::string destination;
        json::object settings; // the fragment's JSON
    };

    // Runs the page's script in Node through the harness, with the storage passed as JSON text. A
    // failing key is passed on only when one is given. The checks are EXPECT because ASSERT cannot
    // be used in a function that returns a value; after a failure the outcome is returned with
    // whatever was filled in so far.
    Outcome open(const json::object& storage, std::string failing_key = {}) const {
        std::vector<std::string> argv{KORVEL_NODE, KORVEL_TRANSFER_HARNESS, page_.string(), json::stringify(storage)};
        if (!failing_key.empty()) argv.push_back(failing_key);
        const auto printed = run(argv);
        EXPECT_TRUE(printed) << "the page's script did not run";
        Outcome outcome;
        if (!printed) return outcome;
        const auto result = json::parse(*printed);
        EXPECT_TRUE(result);
        const auto& object = result->as_object();
        for (const auto& key : object.at("reads").as_array()) outcome.reads.emplace_back(key.as_string());
        const auto& replaced = object.at("replaced").as_array();
        // The script must replace the window's location exactly once.
        EXPECT_EQ(replaced.size(), 1u);
        if (replaced.empty()) return outcome;
        outcome.destination = std::string(replaced[0].as_string());
        EXPECT_TRUE(outcome.destination.starts_with(kSettingsPrefix)) << outcome.destination;
        const auto fragment = percent_decode(std::string_view(outcome.destination).substr(kSettingsPrefix.size()));
        auto settings = json::parse(fragment);
        EXPECT_TRUE(settings && settings->is_object()) << fragment;
        if (settings && settings->is_object()) outcome.settings = settings->as_object();
        return outcome;
    }

    fs::path root_;
    fs::path page_;
};

TEST_F(TransferPage, CarriesExactlyTheStoredSettingsToTheStartPage) {
    json::object storage;
    storage["scale"] = "1.25";
    storage["favorites"] = "[\"server1\",\"server7\"]";
    storage["unrelated"] = "not a setting";
    const auto outcome = open(storage);
    json::object expected;
    expected["scale"] = "1.25";
    expected["favorites"] = "[\"server1\",\"server7\"]";
    // Comparing whole objects also proves that "unrelated" was left behind.
    EXPECT_EQ(outcome.settings, expected);
    // The script reads 23 keys although only three are stored here, so absent settings are asked
    // for too and simply left out of the fragment.
    EXPECT_EQ(outcome.reads.size(), 23u);
    EXPECT_EQ(outcome.reads.front(), "motion");
    EXPECT_EQ(outcome.reads.back(), "failures");
}

TEST_F(TransferPage, WithNothingStoredTheFragmentIsAnEmptyObject) {
    const auto outcome = open({});
    // This is "{}" with both braces percent-encoded.
    EXPECT_EQ(outcome.destination, std::string(kSettingsPrefix) + "%7B%7D");
}

TEST_F(TransferPage, TextsArriveAsTheyWereStored) {
    json::object storage;
    storage["server"] = "server1";
    // The value mixes URL delimiters, quotes, a backslash and non-ASCII text. Its literal "%20"
    // must itself be escaped, as "%2520", so that one decoding gives back "%20" and not a space.
    storage["tint"] = "#ff00aa&x=1 %20 \"кириллица\" \\ 🙂";
    // An empty text counts as stored and must not be dropped like a missing key.
    storage["readItems"] = "";
    const auto outcome = open(storage);
    EXPECT_EQ(outcome.settings, storage);
    // Nothing in the fragment can end it early or start a query.
    const std::string encoded = outcome.destination.substr(kSettingsPrefix.size());
    EXPECT_EQ(encoded.find_first_of("#&?\" "), std::string::npos) << encoded;
}

TEST_F(TransferPage, AStorageErrorEndsTheReadingButKeepsWhatWasRead) {
    json::object storage;
    storage["motion"] = "off";
    storage["tint"] = "blue";
    storage["scale"] = "1.1";
    // "motion" and "tint" are read before "season", "scale" after it. The error at "season"
    // therefore keeps the first two and loses "scale", though it is stored.
    const auto outcome = open(storage, "season");
    json::object expected;
    expected["motion"] = "off";
    expected["tint"] = "blue";
    EXPECT_EQ(outcome.settings, expected);
    // The key whose reading failed is recorded as well, and nothing is read after it.
    EXPECT_EQ(outcome.reads.back(), "season");
}

} // namespace
} // namespace korvel::app
