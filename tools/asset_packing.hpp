#pragma once
// Build-time packing of a page folder into the asset store: each file one brotli stream, entries sorted by path
// for exact lookups, and a content-policy digest for every script module.
#include "support/result.hpp"

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::tools {

struct SourceFile {
    std::string path; // "/" followed by the path inside the folder, "/" between parts
    std::string bytes;
};

struct PackedFile {
    std::string path;
    std::uint64_t offset = 0;
    std::uint64_t size = 0;
    std::uint64_t original_size = 0;
    std::string csp_digest;
};

struct Pack {
    std::vector<PackedFile> files; // sorted by path, byte by byte
    std::string data;              // the brotli streams, one after another
};

// Script modules are the files the pages load as modules; each gets a digest.
[[nodiscard]] bool is_script_module(std::string_view path);
// "'sha256-" + base64 of the SHA-256 of `bytes` + "'".
[[nodiscard]] std::string csp_digest(std::string_view bytes);

// Every regular file under `dir` (links followed), with its path inside it. A missing folder packs nothing.
[[nodiscard]] Result<std::vector<SourceFile>> read_folder(const std::filesystem::path& dir);
[[nodiscard]] Result<Pack> pack_files(std::vector<SourceFile> files);

// The C++ source that defines `function` (a qualified name returning korvel::host::AssetStore) over the data in
// `blob_file`, which the assembler includes as it is.
[[nodiscard]] std::string generated_source(const Pack& pack, std::string_view function, std::string_view symbol,
                                           const std::filesystem::path& blob_file);
[[nodiscard]] std::string generated_header(std::string_view function);

} // namespace korvel::tools
