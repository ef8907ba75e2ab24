#pragma once
// An acceptance record ties a user's "yes" to one exact text through its hash, so a new revision of the text asks
// again. The same record serves the terms ("terms-v1.json") and the error-report consent.
#include "support/result.hpp"

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::terms {

// Larger files are refused unread: a record is about 110 bytes, and the install script writes the same form.
inline constexpr std::size_t kMaxRecordBytes = 512;

inline constexpr std::string_view kSaveCheckFailed = "Не удалось сохранить выбор";

// SHA-256 of the text with every CR removed, as 64 lower-case hexadecimal digits.
[[nodiscard]] std::string acceptance_hash(std::string_view text);

// Writes {"acceptedAt","sha256","version"} for the text at the path (host path), then proves it by reading it back.
[[nodiscard]] Result<void> save_acceptance(const std::filesystem::path& path, std::string_view text);
[[nodiscard]] Result<void> save_acceptance(const std::filesystem::path& path, std::string_view text,
                                           std::chrono::system_clock::time_point now);

// Whether the file holds a valid record for the text. Never fails: every failure is false.
[[nodiscard]] bool is_accepted(const std::filesystem::path& path, std::string_view text) noexcept;

// The validity rule on the file's content, for callers that already hold it.
[[nodiscard]] bool is_valid_record(std::string_view content, std::string_view text) noexcept;

} // namespace korvel::terms
