#include "host/download_names.hpp"

#include <system_error>

namespace korvel::host {
namespace {

// Far below every file system's limit of 255 bytes, leaving room for " (n)".
constexpr std::size_t kMaxNameBytes = 200;
constexpr const char* kFallbackName = "download";
// A folder with this many copies of one name is not one a person keeps; stop looking rather than scan for ever.
constexpr unsigned kMaxNumber = 9999;

bool taken(const std::filesystem::path& path) {
    std::error_code error;
    const auto status = std::filesystem::symlink_status(path, error);
    // A path whose state cannot be read counts as taken: the next number is tried instead.
    return !(error == std::errc::no_such_file_or_directory ||
             (!error && status.type() == std::filesystem::file_type::not_found));
}

} // namespace

std::string safe_download_name(std::string_view suggested) {
    std::string name;
    name.reserve(suggested.size());
    for (const char ch : suggested) {
        const auto byte = static_cast<unsigned char>(ch);
        const bool replaced = ch == '/' || ch == '\\' || byte < 0x20 || byte == 0x7f;
        name.push_back(replaced ? '_' : ch);
    }
    for (char& ch : name) {
        if (ch != '.') break;
        ch = '_';
    }
    if (name.size() > kMaxNameBytes) {
        std::size_t cut = kMaxNameBytes;
        // Back up over continuation bytes so a multi-byte character is kept whole or dropped whole.
        while (cut > 0 && (static_cast<unsigned char>(name[cut]) & 0xC0) == 0x80) --cut;
        name.resize(cut);
    }
    if (name.empty()) name = kFallbackName;
    return name;
}

std::filesystem::path free_download_path(const std::filesystem::path& folder, std::string_view name) {
    const std::string whole(name);
    auto candidate = folder / whole;
    if (!taken(candidate)) return candidate;
    const std::size_t dot = whole.rfind('.');
    const bool has_extension = dot != std::string::npos && dot > 0;
    const std::string stem = has_extension ? whole.substr(0, dot) : whole;
    const std::string extension = has_extension ? whole.substr(dot) : std::string();
    for (unsigned number = 1; number <= kMaxNumber; ++number) {
        candidate = folder / (stem + " (" + std::to_string(number) + ")" + extension);
        if (!taken(candidate)) return candidate;
    }
    // Every number is taken: the save refuses to overwrite, so this download fails rather than replace a file.
    return candidate;
}

} // namespace korvel::host
