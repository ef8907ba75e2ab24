/*
 * Reduces a suggested name to one plain file name, then looks for an unused path for it in a
 * folder. The search joins the name to the folder as it stands, so the name has to be reduced
 * first. Nothing is created on disk.
 */
#include "host/downloads.hpp"

#include "support/utf8.hpp"

#include <system_error>

namespace korvel::host {
namespace {

constexpr std::size_t kMaxExtensionBytes = 16;

// The largest prefix of at most `limit` bytes that ends on a character boundary.
std::string_view cut(std::string_view text, std::size_t limit) {
    if (text.size() <= limit) return text;
    // text[end] is the first byte left out; while it is a continuation byte the cut moves back.
    // With limit 3, "aaé" (61 61 C3 A9) has A9 at index 3, so end becomes 2 and both bytes of "é"
    // go.
    std::size_t end = limit;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
    return text.substr(0, end);
}

} // namespace

std::string safe_download_name(std::string_view suggested) {
    std::string name = utf8::sanitize(suggested);
    for (auto& c : name) {
        const auto byte = static_cast<unsigned char>(c);
        if (c == '/' || c == '\\' || byte < 0x20 || byte == 0x7F) c = '_';
    }
    // Stops at the first other character, so "..a.txt" becomes "__a.txt" and keeps its extension.
    for (auto& c : name) {
        if (c != '.') break;
        c = '_';
    }
    if (name.empty()) return "download";
    if (name.size() <= kMaxDownloadNameBytes) return name;
    const auto dot = name.rfind('.');
    // The 16 bytes include the dot; a longer ending is cut like the rest. A 130-byte name ending
    // in ".png" keeps 116 bytes plus the 4 of ".png", 120 in all.
    const std::string_view extension =
        dot != std::string::npos && name.size() - dot <= kMaxExtensionBytes ? std::string_view(name).substr(dot) : "";
    return std::string(cut(std::string_view(name).substr(0, name.size() - extension.size()),
                           kMaxDownloadNameBytes - extension.size())) +
           std::string(extension);
}

std::optional<std::filesystem::path> free_download_path(const std::filesystem::path& folder, std::string_view name) {
    std::error_code ec;
    const std::string text(name);
    auto candidate = folder / text;
    // symlink_status does not follow links, so a link whose target is gone still counts as taken.
    if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    const auto dot = text.rfind('.');
    // A leading dot does not start an extension: ".profile" gives ".profile (1)", while "a.tar.gz"
    // gives "a.tar (1).gz".
    const std::string stem = dot == std::string::npos || dot == 0 ? text : text.substr(0, dot);
    const std::string extension = dot == std::string::npos || dot == 0 ? "" : text.substr(dot);
    for (int number = 1; number <= 9999; ++number) {
        candidate = folder / (stem + " (" + std::to_string(number) + ")" + extension);
        if (!std::filesystem::exists(std::filesystem::symlink_status(candidate, ec))) return candidate;
    }
    return std::nullopt;
}

} // namespace korvel::host
