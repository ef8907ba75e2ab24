#pragma once
// Files the app's own page downloads (a chart image, for example) go into the user's download folder. The name a
// page suggests may carry remote text, so it is made safe first and an existing file is never overwritten.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::host {

// Long enough for any name we suggest, short enough for every file system's 255-byte limit with a number added.
inline constexpr std::size_t kMaxDownloadNameBytes = 120;

// Path separators, control characters and leading dots become "_"; invalid UTF-8 is replaced; the name is cut to
// kMaxDownloadNameBytes (never inside a character), keeping a short extension. Empty becomes "download".
[[nodiscard]] std::string safe_download_name(std::string_view suggested);

// `folder` / `name` when nothing exists there, else "stem (1).ext", "stem (2).ext", ...; nothing when 9999 are
// taken.
[[nodiscard]] std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder,
                                                                      std::string_view name);

} // namespace korvel::host
