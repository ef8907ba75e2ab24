/*
 * Tests what lies between a store_report call and a file in the queue: consent, the repeat window,
 * the limits on count, size and age, and the lock around it. The service decides from two places,
 * a list of recent reports in memory and the files on disk, so some tests replace the service to
 * clear the first and keep the second. Giving consent empties the queue, which is why files a test
 * needs are put there after make_on. Time moves only when a test changes now.
 */
#include "unit/reports/reporting_fixture.hpp"

#include <set>
#include <stdexcept>

namespace korvel::reports {
namespace {

using testing::kNow;
using testing::read_text;
using testing::test_id;
using testing::write_text;

class StoreTest : public testing::ReportingTest {};

// Shared so that repeated calls carry equal frames and count as the same failure.
const std::vector<Position> kFrames = {{"src/portal.cpp", 10, 2}};

TEST_F(StoreTest, StoresOneFileNamedByItsIdWithTimeVersionAndBuild) {
    auto& r = make_on();
    const auto id = r.store_report({KindName::News}, kFrames);
    ASSERT_TRUE(id);
    EXPECT_EQ(id->size(), 36u);
    const auto file = folder() / (*id + ".json");
    // The whole text is compared, with the time taken from the test's clock and the build from the
    // text "26100" turned into a number.
    EXPECT_EQ(read_text(file), R"({"id":")" + *id + R"(","at":)" + std::to_string(kNow) +
                                   R"(,"kind":"News","version":[0,8,35],"build":26100,)"
                                   R"("frames":[{"file":"src/portal.cpp","line":10,"column":2}]})");
    EXPECT_EQ(queue().size(), 1u);
}

TEST_F(StoreTest, LeavesTheBuildOutWhenTheValueIsNotANumber) {
    for (const std::optional<std::string>& value :
         {std::optional<std::string>{}, std::optional<std::string>("26100a"), std::optional<std::string>("")}) {
        build = value;
        // The same report is stored on each pass. A new service with an empty recent list and an
        // emptied queue keeps the second and third from being refused as repeats.
        auto& r = make_on();
        const auto id = r.store_report({KindName::News}, {});
        ASSERT_TRUE(id);
        EXPECT_NE(read_text(folder() / (*id + ".json")).find(R"("build":null)"), std::string::npos);
    }
}

TEST_F(StoreTest, RecordsNothingWhileReportingIsOff) {
    auto& r = make();
    EXPECT_FALSE(r.store_report({KindName::News}, kFrames));
    EXPECT_FALSE(r.record_report({KindName::News}, std::source_location::current()));
    EXPECT_TRUE(queue().empty());
}

// The window is 300 seconds and its end is open: 299 seconds later is still a repeat, 300 is not.
// The refused call at 299 does not restart the window, or the one a second later would fail too.
TEST_F(StoreTest, KeepsOneReportOfARepeatedFailureEveryFiveMinutes) {
    auto& r = make_on();
    EXPECT_TRUE(r.store_report({KindName::News}, kFrames));
    now += 299;
    EXPECT_FALSE(r.store_report({KindName::News}, kFrames));
    now += 1;
    EXPECT_TRUE(r.store_report({KindName::News}, kFrames));
    EXPECT_EQ(queue().size(), 2u);
    // Other frames or another kind are another failure.
    EXPECT_TRUE(r.store_report({KindName::News}, {{"src/portal.cpp", 11, 2}}));
    EXPECT_TRUE(r.store_report({KindName::DevBlog}, kFrames));
}

TEST_F(StoreTest, TellsConnectionReportsApartByEditionAndPart) {
    auto& r = make_on();
    EXPECT_TRUE(r.store_report(Kind::connection(Edition::Legacy, ConnectionPart::Client), kFrames));
    EXPECT_TRUE(r.store_report(Kind::connection(Edition::Enhanced, ConnectionPart::Client), kFrames));
    EXPECT_TRUE(r.store_report(Kind::connection(Edition::Enhanced, ConnectionPart::Server), kFrames));
    // Only an equal edition and an equal part make a repeat. The three calls above each differ
    // from the others in one or both.
    EXPECT_FALSE(r.store_report(Kind::connection(Edition::Enhanced, ConnectionPart::Server), kFrames));
}

TEST_F(StoreTest, ADuplicateOnDiskIsCaughtAfterARestart) {
    make_on();
    put_report(100, test_id(1), {KindName::News}, kFrames);
    // A new process with an empty recent list, as after a restart.
    reporting = std::make_unique<Reporting>(config());
    ASSERT_TRUE(reporting->set_consent(true));
    // Put back because the consent just given emptied the queue. With nothing in the recent list,
    // the refusal below can come only from this file.
    put_report(100, test_id(1), {KindName::News}, kFrames);
    EXPECT_FALSE(reporting->store_report({KindName::News}, kFrames));
    reporting = std::make_unique<Reporting>(config());
    ASSERT_TRUE(reporting->set_consent(true));
    // Moves the clock by 200 and then writes a file 300 seconds old, so its age is exactly the
    // window and the report is accepted again.
    now += 200;
    put_report(300, test_id(1), {KindName::News}, kFrames);
    EXPECT_TRUE(reporting->store_report({KindName::News}, kFrames));
}

TEST_F(StoreTest, StoresAtMostThirtyReportsInFiveMinutes) {
    auto& r = make_on();
    // The line number differs each time, so the repeat rule stays out of the way and only the
    // limit of thirty is tested.
    for (std::uint32_t i = 0; i < 30; ++i) EXPECT_TRUE(r.store_report({KindName::News}, {{"ui/app.js", i, 1}})) << i;
    // Another kind is refused as well, so the limit counts reports of different kinds together.
    // After 300 seconds the thirty have left the window.
    EXPECT_FALSE(r.store_report({KindName::CorePanic}, {}));
    now += 300;
    EXPECT_TRUE(r.store_report({KindName::CorePanic}, {}));
}

TEST_F(StoreTest, PrunesTheOldestFilesSoThirtyRemain) {
    std::vector<std::filesystem::path> files;
    // Ages run from 1000 down to 966 seconds, so index 0 is the oldest. This first round gives the
    // paths to check later.
    for (int i = 0; i < 35; ++i)
        files.push_back(put_report(1000 - i, test_id(i), {KindName::News}, {{"ui/app.js", 1, 1}}));
    auto& r = make_on();
    // make_on's consent change emptied the queue; put it back.
    for (int i = 0; i < 35; ++i) put_report(1000 - i, test_id(i), {KindName::News}, {{"ui/app.js", 1, 1}});
    const auto id = r.store_report({KindName::DevBlog}, {});
    ASSERT_TRUE(id);
    const auto left = queue();
    EXPECT_EQ(left.size(), 30u);
    // The 35 files and the new one make 36, so six must go to leave thirty: indexes 0 to 5, with 6
    // the oldest that stays.
    for (int i = 0; i < 6; ++i) EXPECT_FALSE(std::filesystem::exists(files[static_cast<std::size_t>(i)])) << i;
    EXPECT_TRUE(std::filesystem::exists(files[6]));
}

TEST_F(StoreTest, ReadsOnlyReportsThatAreSmallFreshAndReal) {
    // Made without consent, as reading a report does not depend on it.
    auto& r = make();
    struct Case {
        const char* name;
        std::function<std::filesystem::path()> make_file;
        bool readable;
    };
    // A week is 604800 seconds and is already too old; 604799 still passes. A time one day ahead
    // of the clock is refused as well.
    const std::vector<Case> cases = {
        {"fresh", [&] { return put_report(10, test_id(1)); }, true},
        {"one second short of a week", [&] { return put_report(604'799, test_id(2)); }, true},
        {"a week old", [&] { return put_report(604'800, test_id(3)); }, false},
        {"from tomorrow", [&] { return put_report(-86'400, test_id(4)); }, false},
        {"a test report", [&] { return put_report(10, test_id(5), {KindName::SentryTest}); }, false},
        {"4097 bytes",
         [&] {
             const auto file = folder() / (test_id(6) + ".json");
             std::string text = to_stored_json({test_id(6), kNow, {KindName::News}, {0, 8, 35}, std::nullopt, {}});
             // The key, quotes and comma around the filler take 9 characters, hence the
             // subtraction. The parser tolerates unknown keys, so it is the size of 4097 that
             // makes the file unreadable.
             text.insert(1, R"("pad":")" + std::string(4097 - text.size() - 9, 'x') + R"(",)");
             EXPECT_EQ(text.size(), 4097u);
             write_text(file, text);
             return file;
         },
         false},
        {"torn",
         [&] {
             const auto file = folder() / (test_id(7) + ".json");
             write_text(file, R"({"id":"x","at":1796083200,"kind":"Ne)");
             return file;
         },
         false},
    };
    for (const auto& c : cases) {
        const auto file = c.make_file();
        EXPECT_EQ(r.read_report(file).has_value(), c.readable) << c.name;
    }
}

TEST_F(StoreTest, ListsOnlyPlainJsonFilesOldestFirst) {
    auto& r = make();
    // The newer file has the smaller id, so an order by name would give the wrong result here.
    const auto newer = put_report(10, test_id(1));
    const auto older = put_report(20, test_id(2));
    write_text(folder() / "note.JSON", "{}");
    write_text(folder() / "consent-v2", "{}");
    std::filesystem::create_directory(folder() / "folder.json");
    // A link is never listed or followed: it stands for a reparse point.
    write_text(temp.path() / "outside.json", "{}");
    std::filesystem::create_symlink(temp.path() / "outside.json", folder() / "link.json");
    const auto files = r.list_report_files();
    ASSERT_TRUE(files);
    EXPECT_EQ(*files, (std::vector<std::filesystem::path>{older, newer}));
    // A missing folder counts as an empty queue, not as an error.
    std::filesystem::remove_all(folder());
    EXPECT_EQ(r.list_report_files().value(), std::vector<std::filesystem::path>{});
}

TEST_F(StoreTest, AHolderLeavingByAnExceptionMakesTheLockUnusable) {
    auto& r = make_on();
    on_build = [] { throw std::runtime_error("registry broke"); };
    EXPECT_THROW((void)r.store_report({KindName::News}, {}), std::runtime_error);
    // The hook is cleared first, so the refusals below come from the lock left unusable by the
    // exception and not from a second throw.
    on_build = nullptr;
    EXPECT_FALSE(r.store_report({KindName::DevBlog}, {}));
    const auto refused = r.set_consent(false);
    ASSERT_FALSE(refused);
    EXPECT_EQ(refused.error().message, kDiagnosticsUnavailable);
}

TEST_F(StoreTest, APanicDuringAStoreNeitherWaitsNorRecurses) {
    auto& r = make_on();
    bool inner = false;
    // The build is read in the middle of a store, which makes this hook a way to panic while the
    // lock is held. The flag lets the body run once.
    on_build = [&] {
        if (inner) return;
        inner = true;
        r.on_panic(nullptr); // the lock is held by this very thread
    };
    // The outer store still succeeds and the panic's report is dropped, leaving one file. Had
    // on_panic waited for the lock, this thread would have waited for itself.
    EXPECT_TRUE(r.store_report({KindName::News}, {}));
    EXPECT_EQ(queue().size(), 1u);
}

} // namespace
} // namespace korvel::reports
