#pragma once
// The core's compact line table: for each address range of the core's code, the source position in one of our own
// files that it was compiled from. The build makes it from the linked library's debug information and keeps it in
// the library file as an unmapped section, so a release build maps crash frames without carrying its debug
// information.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::line_table {

inline constexpr std::string_view kSectionName = ".korvel_lines";
// Far above the table of the whole core (a few MiB); a larger section is not one we wrote.
inline constexpr std::size_t kMaxTableBytes = std::size_t{64} << 20;
inline constexpr std::uint32_t kNoFile = 0xFFFFFFFF;

// From `address` up to the next row's address the code comes from `file` (an index into the file names) at
// `line`:`column`; kNoFile marks code that is not ours.
struct Row {
    std::uint32_t address = 0;
    std::uint32_t file = kNoFile;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const Row&, const Row&) = default;
};

struct Position {
    std::string_view file; // relative to the source tree, as the build named it
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// Rows must be sorted by address; neighbours that say the same are merged.
[[nodiscard]] std::string encode(std::span<const std::string> files, std::span<const Row> rows);

class LineTable {
public:
    // None unless every file index, name range and the row order are within bounds.
    [[nodiscard]] static std::optional<LineTable> parse(std::string bytes);
    [[nodiscard]] std::optional<Position> find(std::uint64_t address) const;
    [[nodiscard]] std::size_t row_count() const { return rows_.size(); }

private:
    std::string names_;
    std::vector<std::string_view> files_;
    std::vector<Row> rows_;
};

} // namespace korvel::line_table
