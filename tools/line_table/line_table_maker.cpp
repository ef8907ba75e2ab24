// Makes the core's compact line table from the linked library's DWARF information: korvel_line_table <library>
// <table file>. Only our own files (paths under "src/" of the tree, as the build's prefix map names them) keep a
// position; code inlined from anywhere else takes the position of the innermost call in our own code, so a
// crash inside an inlined library function still names the line of ours that called it.
#include "support/line_table.hpp"

#include <dwarf.h>
#include <elfutils/libdw.h>
#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace {

using korvel::line_table::kNoFile;
using korvel::line_table::Row;

// A default Position means "not in our code"; its line and column then carry no meaning.
struct Position {
    std::uint32_t file = kNoFile;
    std::uint32_t line = 0;
    std::uint32_t column = 0;
};

// A half-open address range: code at `end` is already outside the piece.
struct Piece {
    Dwarf_Addr start = 0;
    Dwarf_Addr end = 0;
    Position position;
};

// Numbers our files in the order they are first seen. An index is the name's place in `names_`, so
// names are only ever appended.
class Files {
public:
    // The index of one of our files, or kNoFile.
    std::uint32_t index(const char* name) {
        if (name == nullptr) return kNoFile;
        // Leading "./" and "../" parts are dropped first, so "../src/a.cpp" and "src/a.cpp" share
        // one index. An absolute path does not start with "src/" and gets kNoFile.
        std::string_view path = name;
        while (path.starts_with("./") || path.starts_with("../")) path.remove_prefix(path.starts_with("./") ? 2 : 3);
        if (!path.starts_with("src/")) return kNoFile;
        // The size is read before the name is appended, so a new file gets exactly the slot it is
        // about to fill.
        const auto [it, added] = indices_.try_emplace(std::string(path), static_cast<std::uint32_t>(names_.size()));
        if (added) names_.emplace_back(path);
        return it->second;
    }
    [[nodiscard]] const std::vector<std::string>& names() const { return names_; }

private:
    std::map<std::string, std::uint32_t> indices_;
    std::vector<std::string> names_;
};

// Gives nullopt both when the attribute is missing and when its value cannot be read as an
// unsigned number.
std::optional<Dwarf_Word> unsigned_attribute(Dwarf_Die* die, int name) {
    Dwarf_Attribute attribute;
    Dwarf_Word value = 0;
    if (dwarf_attr(die, name, &attribute) == nullptr || dwarf_formudata(&attribute, &value) != 0) return std::nullopt;
    return value;
}

// Every inlined call's address ranges, each with the innermost call position in our own code around it.
void collect_pieces(Dwarf_Die* parent, const Position& around, Dwarf_Files* files, std::size_t file_count, Files& ours,
                    std::vector<Piece>& out) {
    Dwarf_Die child;
    if (dwarf_child(parent, &child) != 0) return;
    do {
        const int tag = dwarf_tag(&child);
        // A subprogram nested in the tree is code of its own, so it starts without a call
        // position; other entries, such as lexical blocks, pass the surrounding one on.
        Position inside = tag == DW_TAG_subprogram ? Position{} : around;
        if (tag == DW_TAG_inlined_subroutine) {
            const auto file = unsigned_attribute(&child, DW_AT_call_file);
            const auto line = unsigned_attribute(&child, DW_AT_call_line);
            const auto column = unsigned_attribute(&child, DW_AT_call_column);
            if (file && *file < file_count && line) {
                const std::uint32_t index = ours.index(dwarf_filesrc(files, *file, nullptr, nullptr));
                if (index != kNoFile)
                    inside = {index, static_cast<std::uint32_t>(*line), static_cast<std::uint32_t>(column.value_or(0))};
            }
            // dwarf_ranges is an iterator: a positive result is the offset for the next call, zero
            // the end, a negative one an error. `base` must persist between the calls. Ranges that
            // start at 0 or are empty are left out.
            Dwarf_Addr base = 0, start = 0, end = 0;
            for (ptrdiff_t at = dwarf_ranges(&child, 0, &base, &start, &end); at > 0;
                 at = dwarf_ranges(&child, at, &base, &start, &end))
                if (start != 0 && end > start) out.push_back({start, end, inside});
        }
        collect_pieces(&child, inside, files, file_count, ours, out);
    } while (dwarf_siblingof(&child, &child) == 0);
}

// The pieces as change points: from each address on, the innermost piece's position (pieces nest).
std::vector<std::pair<Dwarf_Addr, Position>> flatten(std::vector<Piece> pieces) {
    // Of two pieces with the same start the longer one comes first, so the outer piece is on the
    // stack before the inner one.
    std::sort(pieces.begin(), pieces.end(),
              [](const Piece& a, const Piece& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
    std::vector<std::pair<Dwarf_Addr, Position>> changes;
    // These point into `pieces`, which must not change after the sort.
    std::vector<const Piece*> open;
    // Ends every open piece that stops at or before the address and returns to the piece around
    // it. With A over 0x100-0x200 and B over 0x120-0x140 inside it, the changes are 0x100 A, 0x120
    // B, 0x140 A, 0x200 none.
    const auto close_until = [&](Dwarf_Addr address) {
        while (!open.empty() && open.back()->end <= address) {
            const Dwarf_Addr end = open.back()->end;
            open.pop_back();
            changes.emplace_back(end, open.empty() ? Position{} : open.back()->position);
        }
    };
    for (const Piece& piece : pieces) {
        // Closing before opening keeps the changes in address order, and where one piece ends as
        // another starts, the new position comes last and wins in `around`.
        close_until(piece.start);
        open.push_back(&piece);
        changes.emplace_back(piece.start, piece.position);
    }
    close_until(std::numeric_limits<Dwarf_Addr>::max());
    return changes;
}

// Needs changes sorted by address. It takes the last change at or before the address: in the
// example above, 0x130 finds the change at 0x120 and so B. Before the first change there is no
// position.
Position around(const std::vector<std::pair<Dwarf_Addr, Position>>& changes, Dwarf_Addr address) {
    const auto after = std::upper_bound(changes.begin(), changes.end(), address,
                                        [](Dwarf_Addr a, const auto& change) { return a < change.first; });
    if (after == changes.begin()) return {};
    return (after - 1)->second;
}

struct Entry {
    Row row;
    bool closes = false; // a sequence's end; comes before a new sequence's start at the same address
};

// Returns false only when line information cannot be read or an address does not fit; a unit
// without lines is a success that adds nothing.
bool add_unit(Dwarf_Die* unit, Files& ours, std::vector<Entry>& entries) {
    Dwarf_Lines* lines = nullptr;
    std::size_t line_count = 0;
    if (dwarf_getsrclines(unit, &lines, &line_count) != 0) return true; // a unit without code
    Dwarf_Files* files = nullptr;
    std::size_t file_count = 0;
    if (dwarf_getsrcfiles(unit, &files, &file_count) != 0) return false;
    std::vector<Piece> pieces;
    collect_pieces(unit, Position{}, files, file_count, ours, pieces);
    const auto changes = flatten(std::move(pieces));

    // Decided at the first row of a sequence and kept to its end, so the later rows of a dropped
    // sequence, at small non-zero addresses, are skipped too.
    bool dropped_sequence = false;
    bool sequence_start = true;
    for (std::size_t i = 0; i < line_count; ++i) {
        Dwarf_Line* line = dwarf_onesrcline(lines, i);
        Dwarf_Addr address = 0;
        int number = 0, column = 0;
        bool end = false;
        if (line == nullptr || dwarf_lineaddr(line, &address) != 0 || dwarf_lineno(line, &number) != 0 ||
            dwarf_linecol(line, &column) != 0 || dwarf_lineendsequence(line, &end) != 0)
            return false;
        // Code the linker dropped keeps its lines at address 0.
        if (sequence_start) dropped_sequence = address == 0;
        // Must come before the skip below, or the sequence after a dropped one would not be judged
        // afresh.
        sequence_start = end;
        if (dropped_sequence) continue;
        // Rows hold 32-bit addresses; a larger one fails the unit, as cutting it would map a wrong
        // place.
        if (address > std::numeric_limits<std::uint32_t>::max()) return false;
        Entry entry;
        entry.row.address = static_cast<std::uint32_t>(address);
        entry.closes = end;
        // The row that ends a sequence gets only its address, as no code of that sequence lies
        // there.
        if (!end) {
            const std::uint32_t file = ours.index(dwarf_linesrc(line, nullptr, nullptr));
            if (file != kNoFile) {
                entry.row.file = file;
                entry.row.line = static_cast<std::uint32_t>(std::max(number, 0));
                entry.row.column = static_cast<std::uint32_t>(std::max(column, 0));
            } else {
                // Foreign code takes the position of the call in our code that it was inlined
                // into; outside any such piece the row gets kNoFile.
                const Position call = around(changes, address);
                entry.row.file = call.file;
                entry.row.line = call.line;
                entry.row.column = call.column;
            }
        }
        entries.push_back(entry);
    }
    return true;
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 3) {
        std::fprintf(stderr, "usage: %s <library> <table file>\n", argv[0]);
        return 2;
    }
    const int fd = open(argv[1], O_RDONLY | O_CLOEXEC);
    if (fd < 0) {
        std::perror(argv[1]);
        return 1;
    }
    Dwarf* dwarf = dwarf_begin(fd, DWARF_C_READ);
    if (dwarf == nullptr) {
        std::fprintf(stderr, "%s: no debug information to make a line table from (build with -g)\n", argv[1]);
        return 1;
    }
    Files ours;
    std::vector<Entry> entries;
    Dwarf_Off offset = 0, next = 0;
    std::size_t header = 0;
    // `offset` is where a unit's header starts; adding the header size gives the unit's top entry,
    // and `next` leads to the following unit.
    while (dwarf_nextcu(dwarf, offset, &next, &header, nullptr, nullptr, nullptr) == 0) {
        Dwarf_Die unit;
        if (dwarf_offdie(dwarf, offset + header, &unit) != nullptr && !add_unit(&unit, ours, entries)) {
            std::fprintf(stderr, "%s: unreadable line information: %s\n", argv[1], dwarf_errmsg(-1));
            return 1;
        }
        offset = next;
    }
    // Lookups let the last row at an address count. If one sequence ends at 0x140 and another
    // starts there, the end must sort first or it would hide the new code's first row. The stable
    // sort keeps the line program's order among other rows at one address.
    std::stable_sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return a.row.address != b.row.address ? a.row.address < b.row.address : a.closes > b.closes;
    });
    std::vector<Row> rows;
    rows.reserve(entries.size());
    for (const auto& entry : entries) rows.push_back(entry.row);
    if (ours.names().empty()) {
        std::fprintf(stderr, "%s: no line of our own sources found\n", argv[1]);
        return 1;
    }
    const std::string table = korvel::line_table::encode(ours.names(), rows);
    std::ofstream out(argv[2], std::ios::binary | std::ios::trunc);
    out.write(table.data(), static_cast<std::streamsize>(table.size()));
    // Closing flushes the buffer, so the check after it also catches a write that fails only at
    // the end, such as on a full disk.
    out.close();
    if (!out) {
        std::perror(argv[2]);
        return 1;
    }
    // The descriptor stays open until libdw has let go of the file.
    dwarf_end(dwarf);
    close(fd);
    return 0;
}
