#pragma once
// Where a download the pages start is saved: the suggested name reduced to one plain file name, and a free path
// for it in the folder, so nothing is ever overwritten.
#include <filesystem>
#include <string>
#include <string_view>

namespace korvel::host {

// A name that cannot leave its folder or hide: path separators, control characters and leading dots become "_",
// and it is cut to at most 200 bytes without splitting a character. An empty result is "download".
[[nodiscard]] std::string safe_download_name(std::string_view suggested);

// `folder / name`, or "stem (1).ext", "stem (2).ext", ... when that is taken (a link counts as taken).
[[nodiscard]] std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view name);

} // namespace korvel::host
