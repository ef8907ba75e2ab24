/*
 * Lists the ELF modules loaded in the process and reads single sections out of ELF files on disk.
 * `loaded_modules` lets the loader call `collect` for each module, then moves the module holding
 * this code to the front, where `this_module` picks it up. `read_section` works from the file
 * alone and compares offsets and sizes with the file's length before it reads or allocates by
 * them.
 */
#include "support/own_module.hpp"

#include "support/process_info.hpp"

#include <elf.h>
#include <link.h>

#include <algorithm>
#include <cstring>
#include <fstream>
#include <limits>

namespace korvel::own_module {
namespace {

constexpr std::string_view kNotElf = "Файл программы не читается";
constexpr std::string_view kNoSection = "В файле программы нет нужного раздела";

// Walks the notes in the module's mapped PT_NOTE segments and returns the first GNU build id, or
// nothing when there is none.
std::vector<std::uint8_t> build_id_of(const dl_phdr_info& info) {
    for (int i = 0; i < info.dlpi_phnum; ++i) {
        const auto& header = info.dlpi_phdr[i];
        if (header.p_type != PT_NOTE) continue;
        const auto* at = reinterpret_cast<const std::uint8_t*>(info.dlpi_addr + header.p_vaddr);
        std::size_t left = header.p_memsz;
        while (left >= sizeof(ElfW(Nhdr))) {
            ElfW(Nhdr) note;
            std::memcpy(&note, at, sizeof note);
            // Name and description are each padded to four bytes, so a length of 5 takes up 8. A
            // note with a 4-byte name and a 20-byte id advances the walk by 12 + 4 + 20 = 36
            // bytes.
            const std::size_t name = (note.n_namesz + 3) & ~std::size_t{3};
            const std::size_t desc = (note.n_descsz + 3) & ~std::size_t{3};
            // A note running past its segment ends the walk of that segment only; the next one is
            // still tried.
            if (left - sizeof note < name || left - sizeof note - name < desc) break;
            const auto* name_at = at + sizeof note;
            // The name length of 4 counts the terminating zero, which `memcmp` compares too.
            if (note.n_type == NT_GNU_BUILD_ID && note.n_namesz == 4 && std::memcmp(name_at, "GNU", 4) == 0)
                return {name_at + name, name_at + name + note.n_descsz};
            at += sizeof note + name + desc;
            left -= sizeof note + name + desc;
        }
    }
    return {};
}

int collect(dl_phdr_info* info, std::size_t, void* data) {
    auto& modules = *static_cast<std::vector<Module>*>(data);
    Module module;
    module.base = info->dlpi_addr;
    module.low = std::numeric_limits<std::uintptr_t>::max();
    for (int i = 0; i < info->dlpi_phnum; ++i) {
        const auto& header = info->dlpi_phdr[i];
        if (header.p_type != PT_LOAD) continue;
        // The range runs from the lowest segment start to the highest segment end, with `high`
        // exclusive; gaps between segments count as inside.
        module.low = std::min<std::uintptr_t>(module.low, info->dlpi_addr + header.p_vaddr);
        module.high = std::max<std::uintptr_t>(module.high, info->dlpi_addr + header.p_vaddr + header.p_memsz);
    }
    // No loadable segment means no address range to match, so the module is left out.
    if (module.high == 0) return 0;
    module.build_id = build_id_of(*info);
    if (info->dlpi_name != nullptr && *info->dlpi_name != '\0') {
        module.file = info->dlpi_name;
    } else if (modules.empty()) {
        // The loader names the program itself with an empty name; it is always reported first.
        if (auto path = process_info::executable_path()) module.file = *path;
    }
    modules.push_back(std::move(module));
    // Zero tells `dl_iterate_phdr` to go on to the next module.
    return 0;
}

template <class T> bool read_at(std::ifstream& in, std::uint64_t offset, std::uint64_t file_size, T& out) {
    // Subtracting instead of adding avoids overflow on a huge offset. In a 100-byte file, a
    // 64-byte read at 90 is refused because only 10 bytes remain.
    if (offset > file_size || file_size - offset < sizeof(T)) return false;
    in.seekg(static_cast<std::streamoff>(offset));
    in.read(reinterpret_cast<char*>(&out), sizeof(T));
    return static_cast<bool>(in);
}

} // namespace

std::vector<Module> loaded_modules() {
    std::vector<Module> modules;
    dl_iterate_phdr(collect, &modules);
    // The function's own address serves as a probe for the module this code is linked into.
    const auto self = reinterpret_cast<std::uintptr_t>(&loaded_modules);
    const auto it = std::find_if(modules.begin(), modules.end(),
                                 [&](const Module& module) { return self >= module.low && self < module.high; });
    // Only the found module moves: a, b, self, c becomes self, a, b, c. Without a match the
    // loader's order stays.
    if (it != modules.end()) std::rotate(modules.begin(), it, it + 1);
    return modules;
}

std::optional<Module> this_module() {
    auto modules = loaded_modules();
    const auto self = reinterpret_cast<std::uintptr_t>(&loaded_modules);
    // The front module is checked again, because `loaded_modules` does not report whether it found
    // a match.
    if (modules.empty() || self < modules.front().low || self >= modules.front().high) return std::nullopt;
    return std::move(modules.front());
}

Result<std::string> read_section(const std::filesystem::path& file, std::string_view name, std::size_t limit) {
    std::ifstream in(file, std::ios::binary);
    std::error_code size_error;
    const auto file_size = std::filesystem::file_size(file, size_error);
    if (!in || size_error) return fail(std::string(kNotElf), file.filename().string());
    ElfW(Ehdr) header;
    // The order matters: the header must be read before its fields are used, and `e_shoff` must
    // lie in the file before it is subtracted. Dividing the remaining bytes by the entry size
    // shows that the whole section table fits without a product that could overflow.
    if (!read_at(in, 0, file_size, header) || std::memcmp(header.e_ident, ELFMAG, SELFMAG) != 0 ||
        header.e_ident[EI_CLASS] != ELFCLASS64 || header.e_shentsize != sizeof(ElfW(Shdr)) ||
        header.e_shstrndx >= header.e_shnum || header.e_shoff > file_size ||
        (file_size - header.e_shoff) / sizeof(ElfW(Shdr)) < header.e_shnum)
        return fail(std::string(kNotElf), file.filename().string());
    const auto section = [&](std::size_t index, ElfW(Shdr) & out) {
        return read_at(in, header.e_shoff + index * sizeof(ElfW(Shdr)), file_size, out);
    };
    ElfW(Shdr) names;
    // The name table's size is held to the file's length before a string of that size is
    // allocated.
    if (!section(header.e_shstrndx, names) || names.sh_offset > file_size ||
        file_size - names.sh_offset < names.sh_size)
        return fail(std::string(kNotElf), file.filename().string());
    std::string name_bytes(names.sh_size, '\0');
    in.seekg(static_cast<std::streamoff>(names.sh_offset));
    in.read(name_bytes.data(), static_cast<std::streamsize>(name_bytes.size()));
    if (!in) return fail(std::string(kNotElf), file.filename().string());

    for (std::size_t i = 0; i < header.e_shnum; ++i) {
        ElfW(Shdr) entry;
        if (!section(i, entry)) return fail(std::string(kNotElf), file.filename().string());
        if (entry.sh_name >= name_bytes.size()) continue;
        // The string's own terminator ends a name that runs to the end of the table without one.
        const std::string_view entry_name(name_bytes.c_str() + entry.sh_name);
        // A SHT_NOBITS section has no bytes in the file, so it is passed over even when its name
        // matches.
        if (entry_name != name || entry.sh_type == SHT_NOBITS) continue;
        // Tested before the allocation. A matching section that is too large or out of range ends
        // the search with an error.
        if (entry.sh_size > limit || entry.sh_offset > file_size || file_size - entry.sh_offset < entry.sh_size)
            return fail(std::string(kNotElf), file.filename().string());
        std::string bytes(entry.sh_size, '\0');
        in.seekg(static_cast<std::streamoff>(entry.sh_offset));
        in.read(bytes.data(), static_cast<std::streamsize>(bytes.size()));
        if (!in) return fail(std::string(kNotElf), file.filename().string());
        return bytes;
    }
    return fail(std::string(kNoSection), std::string(name));
}

} // namespace korvel::own_module
