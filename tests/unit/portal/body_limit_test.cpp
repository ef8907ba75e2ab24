/*
 * Checks the byte cap on data collected in memory and on data read from a file. The buffer test
 * feeds pieces in order and looks at the state afterwards; the file tests write files of a known
 * size into a folder of their own and pass the open handle to the reader. In both, exactly the
 * limit is accepted and one byte more is refused.
 */
#include "portal/body_limit.hpp"

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

namespace korvel::portal {
namespace {

TEST(LimitedBuffer, KeepsAtMostOneByteOverTheLimit) {
    struct Case {
        std::uint64_t limit;
        std::vector<std::string> pieces;
        bool over;
        std::size_t kept;
    };
    // With a limit of 10, pieces of 5 and 1000 bytes leave 11: one extra byte is enough to show
    // that the limit was passed.
    const Case cases[] = {
        {10, {"0123456789"}, false, 10},
        {10, {"01234", "56789"}, false, 10},
        {10, {"0123456789A"}, true, 11},
        {10, {"0123456789", "A"}, true, 11},
        {10, {"01234", std::string(1000, 'x')}, true, 11},
        {0, {}, false, 0},
        {0, {""}, false, 0},
        {0, {"x"}, true, 1},
    };
    for (const auto& c : cases) {
        LimitedBuffer buffer(c.limit);
        bool accepted = true;
        // append stands to the left of &&, so it still runs for each piece after a refusal.
        for (const auto& piece : c.pieces) accepted = buffer.append(piece) && accepted;
        EXPECT_EQ(buffer.over_limit(), c.over) << c.limit;
        EXPECT_EQ(accepted, !c.over);
        EXPECT_EQ(buffer.bytes().size(), c.kept);
        // Once over, nothing more is taken in.
        EXPECT_EQ(buffer.append("more"), !c.over && c.kept + 4 <= c.limit);
    }
}

class ReadFileLimited : public ::testing::Test {
protected:
    void SetUp() override {
        // The test name keeps the folders of this fixture's tests apart.
        dir_ = std::filesystem::temp_directory_path() /
               ("korvel-limit-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
                ::testing::UnitTest::GetInstance()->current_test_info()->name());
        std::filesystem::create_directories(dir_);
    }
    void TearDown() override { std::filesystem::remove_all(dir_); }

    OwnedFile file_with(std::size_t size) {
        const auto path = dir_ / ("f" + std::to_string(size));
        // The stream is a temporary, so it is flushed and closed at the end of this statement,
        // before fopen opens the file.
        std::ofstream(path, std::ios::binary) << std::string(size, 'k');
        return OwnedFile(std::fopen(path.c_str(), "rb"));
    }

    std::filesystem::path dir_;
};

TEST_F(ReadFileLimited, AcceptsExactlyTheLimitAndRefusesOneByteMore) {
    constexpr std::uint64_t kLimit = 262'144;
    auto exact = read_file_limited(file_with(kLimit), kLimit);
    ASSERT_TRUE(exact) << exact.error().message;
    EXPECT_EQ(exact->size(), kLimit);

    auto over = read_file_limited(file_with(kLimit + 1), kLimit);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, "Слишком большой ответ");

    auto empty = read_file_limited(file_with(0), kLimit);
    ASSERT_TRUE(empty);
    EXPECT_TRUE(empty->empty());
    // A limit of 0 is a real limit and does not mean unlimited.
    EXPECT_FALSE(read_file_limited(file_with(1), 0));
}

TEST_F(ReadFileLimited, RefusesAMissingFile) {
    // fopen returns null here, so the reader has to turn an empty handle into an error.
    auto missing = read_file_limited(OwnedFile(std::fopen((dir_ / "absent").c_str(), "rb")), 10);
    ASSERT_FALSE(missing);
    EXPECT_FALSE(missing.error().message.empty());
}

} // namespace
} // namespace korvel::portal
