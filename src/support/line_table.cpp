/*
 * Packs source positions by code address into one string and looks addresses up in it. `encode`
 * drops redundant rows and writes the table; `LineTable::parse` checks every count, range and
 * index once, so that `find` can search and index without checks of its own. A row holds until the
 * next row's address, and merging, ordering and lookup all rest on that.
 */
#include "support/line_table.hpp"

#include <algorithm>
#include <array>

namespace korvel::line_table {
namespace {

// Layout, little-endian: "KVLT", u32 format, u32 file count, u32 row count, u32 name bytes; each file as u32
// offset and u32 length into the names; each row as four u32 (address, file, line, column); the names.
constexpr std::array<char, 4> kMagic = {'K', 'V', 'L', 'T'};
constexpr std::uint32_t kFormat = 1;
constexpr std::size_t kHeaderBytes = 20;
constexpr std::size_t kFileBytes = 8;
constexpr std::size_t kRowBytes = 16;

void put(std::string& out, std::uint32_t value) {
    for (int i = 0; i < 4; ++i) out.push_back(static_cast<char>(value >> (8 * i)));
}

// Does no bounds check, so the caller must know that four bytes follow `at`. The cast through
// `unsigned char` keeps bytes from 0x80 up from being sign-extended.
std::uint32_t get(std::string_view bytes, std::size_t at) {
    std::uint32_t value = 0;
    for (int i = 0; i < 4; ++i) value |= std::uint32_t{static_cast<unsigned char>(bytes[at + i])} << (8 * i);
    return value;
}

} // namespace

std::string encode(std::span<const std::string> files, std::span<const Row> rows) {
    std::vector<Row> kept;
    for (const Row& row : rows) {
        // At one address the last row counts.
        if (!kept.empty() && kept.back().address == row.address) kept.pop_back();
        if (!kept.empty() && kept.back().file == row.file && kept.back().line == row.line &&
            kept.back().column == row.column)
            continue;
        kept.push_back(row);
    }
    std::string names;
    std::string out(kMagic.begin(), kMagic.end());
    put(out, kFormat);
    put(out, static_cast<std::uint32_t>(files.size()));
    put(out, static_cast<std::uint32_t>(kept.size()));
    std::size_t name_bytes = 0;
    for (const auto& file : files) name_bytes += file.size();
    put(out, static_cast<std::uint32_t>(name_bytes));
    for (const auto& file : files) {
        put(out, static_cast<std::uint32_t>(names.size()));
        put(out, static_cast<std::uint32_t>(file.size()));
        names += file;
    }
    for (const Row& row : kept) {
        put(out, row.address);
        put(out, row.file);
        put(out, row.line);
        put(out, row.column);
    }
    return out + names;
}

std::optional<LineTable> LineTable::parse(std::string bytes) {
    // The size test comes first because the magic and format are read without bounds checks.
    if (bytes.size() < kHeaderBytes || bytes.size() > kMaxTableBytes ||
        !std::equal(kMagic.begin(), kMagic.end(), bytes.begin()) || get(bytes, 4) != kFormat)
        return std::nullopt;
    const std::uint64_t file_count = get(bytes, 8);
    const std::uint64_t row_count = get(bytes, 12);
    const std::uint64_t name_bytes = get(bytes, 16);
    // Computed in 64 bits, where 32-bit counts times these sizes cannot overflow. The exact match
    // also ties the counts to bytes really present before `reserve` uses one.
    if (kHeaderBytes + file_count * kFileBytes + row_count * kRowBytes + name_bytes != bytes.size())
        return std::nullopt;

    LineTable table;
    // The bytes move in before any view is taken, as the entries of `files_` point into this
    // string.
    table.names_ = std::move(bytes);
    const std::string_view all = table.names_;
    const std::size_t names_at = kHeaderBytes + file_count * kFileBytes + row_count * kRowBytes;
    for (std::size_t i = 0; i < file_count; ++i) {
        const std::uint64_t offset = get(all, kHeaderBytes + i * kFileBytes);
        const std::uint64_t length = get(all, kHeaderBytes + i * kFileBytes + 4);
        // Checking `offset` first keeps the subtraction from wrapping; an empty name at the very
        // end passes.
        if (offset > name_bytes || name_bytes - offset < length) return std::nullopt;
        table.files_.push_back(all.substr(names_at + offset, length));
    }
    const std::size_t rows_at = kHeaderBytes + file_count * kFileBytes;
    table.rows_.reserve(row_count);
    for (std::size_t i = 0; i < row_count; ++i) {
        const std::size_t at = rows_at + i * kRowBytes;
        Row row{get(all, at), get(all, at + 4), get(all, at + 8), get(all, at + 12)};
        if (row.file != kNoFile && row.file >= file_count) return std::nullopt;
        // Addresses must strictly rise, since `find` does a binary search over them.
        if (!table.rows_.empty() && row.address <= table.rows_.back().address) return std::nullopt;
        table.rows_.push_back(row);
    }
    return table;
}

std::optional<Position> LineTable::find(std::uint64_t address) const {
    // Finds the first row past `address`; the one before it covers the address. With rows at
    // 0x100, 0x140 and 0x180, 0x13F belongs to the first and 0x140 to the second, while 0xFF and
    // 0x180 have no position.
    const auto after = std::upper_bound(rows_.begin(), rows_.end(), address,
                                        [](std::uint64_t a, const Row& row) { return a < row.address; });
    if (after == rows_.begin()) return std::nullopt;
    const Row& row = *(after - 1);
    // The last row only closes the code before it.
    if (row.file == kNoFile || after == rows_.end()) return std::nullopt;
    // The file name is a view into this table's bytes and must not outlive them.
    return Position{files_[row.file], row.line, row.column};
}

} // namespace korvel::line_table
