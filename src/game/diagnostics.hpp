#pragma once
// The diagnostics summary the settings page saves: the product version, the found editions, whether the client and
// the official launcher are installed, two flags only the pages know, and the cache's size. No paths, names or
// play history.
#include "app/owners.hpp"
#include "support/json.hpp"

#include <filesystem>
#include <optional>
#include <string_view>
#include <vector>

namespace korvel::game {

inline constexpr std::string_view kDiagnosticPrefix = "saveDiagnostic:";
inline constexpr std::string_view kDiagnosticCondition =
    "Condition failed: `!preview() && (flags == \"00\" || flags == \"01\" || flags == \"10\" || flags == \"11\")`";
inline constexpr std::string_view kDiagnosticWrongExtension = "Выберите файл .json";
inline constexpr std::string_view kDiagnosticSaveFailed = "Не удалось сохранить сводку диагностики";

// {"version", "editions", "rage", "official", "offline", "updateFailed", "cacheBytes"}; `flags` is one of the four
// accepted pairs.
[[nodiscard]] json::object diagnostics_summary(const std::vector<std::string>& editions, bool rage, bool official,
                                               std::string_view flags, std::optional<std::uint64_t> cache_bytes);

// Replaces the file whole: a temporary file in the same folder renamed over it, so a failed save keeps the old one.
Result<void> write_file_whole(const std::filesystem::path& path, std::string_view bytes);

// The "saveDiagnostic:" message: the argument is the two flag characters.
Result<void> save_diagnostic(const app::MessageContext& context, std::string_view flags);

} // namespace korvel::game
