#pragma once
// Reading whole files within a size limit. Never more than limit + 1 bytes are held, whatever size the file
// claims or grows to, and only regular files are read: a pipe, socket, device or folder at the path fails at
// once instead of blocking or streaming without end.
#include "support/result.hpp"

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

inline constexpr std::string_view kFileTooLarge = "Файл слишком большой";
inline constexpr std::string_view kNotRegularFile = "Это не обычный файл";

// Reads the open stream to its end within `limit` bytes; more fails with `too_large`.
[[nodiscard]] Result<std::string> read_stream_limited(std::FILE* stream, std::uint64_t limit,
                                                      std::string_view too_large = kFileTooLarge);

// Reads the regular file at the host path (links followed) within `limit` bytes.
[[nodiscard]] Result<std::string> read_regular_file(const std::string& host_path, std::uint64_t limit);

// The size of the regular file at the host path (links followed); none for anything else or when it cannot be
// read.
[[nodiscard]] std::optional<std::uint64_t> regular_file_size(const std::string& host_path) noexcept;

} // namespace korvel::platform
