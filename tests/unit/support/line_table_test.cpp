// The core's line table: lookups by address, and a table that is not well formed is refused.
#include "support/line_table.hpp"

#include <gtest/gtest.h>

namespace korvel::line_table {
namespace {

const std::vector<std::string> kFiles = {"src/app/router.cpp", "src/support/json.hpp"};
// Our router from 0x100, foreign code from 0x140, json from 0x200, the end of the code at 0x300.
const std::vector<Row> kRows = {
    {0x100, 0, 10, 5}, {0x120, 0, 11, 0}, {0x130, 0, 11, 0}, {0x140, kNoFile}, {0x200, 1, 7, 2}, {0x300, kNoFile},
};

TEST(LineTable, FindsThePositionOfEachAddress) {
    const auto table = LineTable::parse(encode(kFiles, kRows));
    ASSERT_TRUE(table);
    // Neighbours that say the same are one row.
    EXPECT_EQ(table->row_count(), 5u);
    struct Lookup {
        std::uint64_t address;
        std::optional<std::pair<std::string_view, std::uint32_t>> expected;
    };
    const Lookup lookups[] = {
        {0xff, std::nullopt},
        {0x100, {{"src/app/router.cpp", 10}}},
        {0x11f, {{"src/app/router.cpp", 10}}},
        {0x13f, {{"src/app/router.cpp", 11}}},
        {0x140, std::nullopt},
        {0x1ff, std::nullopt},
        {0x2ff, {{"src/support/json.hpp", 7}}},
        {0x300, std::nullopt},
        {0xFFFFFFFFFF, std::nullopt},
    };
    for (const auto& lookup : lookups) {
        SCOPED_TRACE(lookup.address);
        const auto found = table->find(lookup.address);
        ASSERT_EQ(found.has_value(), lookup.expected.has_value());
        if (!found) continue;
        EXPECT_EQ(found->file, lookup.expected->first);
        EXPECT_EQ(found->line, lookup.expected->second);
    }
}

TEST(LineTable, AtOneAddressTheLastRowCounts) {
    const std::vector<Row> rows = {{0x100, 0, 1, 0}, {0x100, 0, 2, 0}, {0x110, kNoFile}};
    const auto table = LineTable::parse(encode(kFiles, rows));
    ASSERT_TRUE(table);
    EXPECT_EQ(table->find(0x100)->line, 2u);
}

TEST(LineTable, RefusesATableThatIsNotWellFormed) {
    const std::string good = encode(kFiles, kRows);
    ASSERT_TRUE(LineTable::parse(good));
    const auto with = [&](std::size_t at, char value) {
        std::string bytes = good;
        bytes[at] = value;
        return bytes;
    };
    // Rows start after the 20-byte header and two 8-byte file entries; each row is address, file, line, column.
    const std::size_t rows_at = 20 + 2 * 8;
    const std::pair<const char*, std::string> cases[] = {
        {"empty", ""},
        {"another magic", with(0, 'X')},
        {"another format", with(4, 2)},
        {"cut short", good.substr(0, good.size() - 1)},
        {"one byte more", good + "x"},
        {"a file index beyond the files", with(rows_at + 4, 7)},
        {"rows out of order", with(rows_at + 16 + 1, 0)},
        {"a name beyond the names", with(20, 100)},
    };
    for (const auto& [what, bytes] : cases) EXPECT_FALSE(LineTable::parse(bytes)) << what;
}

} // namespace
} // namespace korvel::line_table
