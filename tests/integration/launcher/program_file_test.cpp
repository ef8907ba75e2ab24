// What the program file itself carries: its version note and its name.
#include "launcher_run.hpp"

#include <gtest/gtest.h>

#include <cstring>
#include <elf.h>
#include <filesystem>
#include <string>
#include <vector>

namespace {

// The descriptor of the note in the named section, as NUL-separated fields.
std::vector<std::string> note_fields(const std::string& file, const std::string& section_name) {
    // Headers are copied out with memcpy because a string's bytes need not be aligned for the ELF
    // structs. Offsets are used as they stand, so the input has to be a well-formed 64-bit ELF
    // file.
    Elf64_Ehdr header{};
    std::memcpy(&header, file.data(), sizeof header);
    std::vector<Elf64_Shdr> sections(header.e_shnum);
    std::memcpy(sections.data(), file.data() + header.e_shoff, sections.size() * sizeof(Elf64_Shdr));
    const char* names = file.data() + sections[header.e_shstrndx].sh_offset;
    for (const auto& section : sections) {
        if (section_name != names + section.sh_name) continue;
        if (section.sh_type != SHT_NOTE) return {"<not a note section>"};
        Elf64_Nhdr note{};
        std::memcpy(&note, file.data() + section.sh_offset, sizeof note);
        const char* name = file.data() + section.sh_offset + sizeof note;
        if (std::string(name) != "Korvel" || note.n_type != 1) return {"<wrong note owner>"};
        // The owner name is padded to a multiple of four: "Korvel" with its NUL gives n_namesz 7,
        // (7 + 3) & ~3 is 8, so the descriptor starts 8 bytes after the name.
        const char* desc = name + ((note.n_namesz + 3) & ~3U);
        std::vector<std::string> fields;
        // The extra 1 steps over each field's NUL.
        for (std::size_t at = 0; at < note.n_descsz;) {
            fields.emplace_back(desc + at);
            at += fields.back().size() + 1;
        }
        return fields;
    }
    // With no section of that name the list is empty, so the caller's comparison fails.
    return {};
}

TEST(ProgramFile, CarriesItsVersionInformationInAnElfNote) {
    const auto file = launcher_test::read_text(STANDIN_LAUNCHER);
    // The literal is split because a hex escape swallows every hex digit after it, and the E would
    // join \x7f. This check has to pass before note_fields interprets the headers.
    ASSERT_EQ(file.compare(0, 4,
                           "\x7f"
                           "ELF"),
              0);
    EXPECT_EQ(note_fields(file, ".note.korvel.version"),
              (std::vector<std::string>{"ProductName=Korvel Launcher", "FileDescription=Korvel Launcher",
                                        "ProductVersion=0.8.35", "FileVersion=0.8.35", "FixedFileVersion=0.8.35.0",
                                        "FixedProductVersion=0.8.35.0", "CompanyName=Halvorn"}));
    EXPECT_EQ(std::filesystem::path(STANDIN_LAUNCHER).filename(), "Korvel-Launcher.exe");
}

} // namespace
