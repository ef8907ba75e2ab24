#pragma once
// The loaded module this code is part of (the core library, or a test program that links the core's code), seen
// from inside the process: where it is mapped, its build id, the file it was loaded from, and sections of that file
// that are not mapped (the line table).
#include "support/result.hpp"

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::own_module {

struct Module {
    std::uintptr_t base = 0; // what the module's own addresses are offset by
    std::uintptr_t low = 0;  // [low, high): its loaded segments
    std::uintptr_t high = 0;
    std::vector<std::uint8_t> build_id;
    std::filesystem::path file; // empty when the loader names none
};

// This module first, then every other module loaded now.
[[nodiscard]] std::vector<Module> loaded_modules();
[[nodiscard]] std::optional<Module> this_module();

// The bytes of the named section of an ELF file, at most `limit` of them; an error for a file that is not a
// well-formed 64-bit ELF file or has no such section.
[[nodiscard]] Result<std::string> read_section(const std::filesystem::path& file, std::string_view name,
                                               std::size_t limit);

} // namespace korvel::own_module
