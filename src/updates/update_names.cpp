#include "updates/update_names.hpp"

namespace korvel::updates {
namespace {

bool is_lower_hex(char c) noexcept { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'); }

bool is_canonical_v4(std::string_view id) noexcept {
    if (id.size() != 36) return false;
    for (std::size_t i = 0; i < id.size(); ++i) {
        const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
        if (dash != (id[i] == '-')) return false;
        if (!dash && !is_lower_hex(id[i])) return false;
    }
    // Index 14 is the version digit. Index 19 carries the variant in its top two bits, which must
    // be binary 10, so 8, 9, a and b remain.
    const char variant = id[19];
    return id[14] == '4' && (variant == '8' || variant == '9' || variant == 'a' || variant == 'b');
}

bool is_version(std::string_view text) noexcept {
    int parts = 0;
    std::size_t digits = 0;
    for (const char c : text) {
        if (c == '.') {
            if (digits == 0) return false;
            ++parts;
            digits = 0;
        } else if (c >= '0' && c <= '9' && digits < 9) {
            ++digits;
        } else {
            return false;
        }
    }
    return parts == 2 && digits > 0;
}

} // namespace

std::optional<std::string> versioned_backup_token(std::string_view name, std::string_view stem) {
    constexpr std::string_view kMiddle = ".exe.";
    constexpr std::size_t kToken = 32;
    if (!name.starts_with(stem)) return std::nullopt;
    name.remove_prefix(stem.size());
    if (!name.starts_with(kMiddle) || !name.ends_with(kBackupSuffix)) return std::nullopt;
    name.remove_prefix(kMiddle.size());
    name.remove_suffix(kBackupSuffix.size());
    if (name.size() < kToken + 2 || name[name.size() - kToken - 1] != '.') return std::nullopt;
    const std::string_view token = name.substr(name.size() - kToken);
    for (const char c : token)
        if (!is_lower_hex(c)) return std::nullopt;
    if (!is_version(name.substr(0, name.size() - kToken - 1))) return std::nullopt;
    return std::string(token);
}

bool is_download_name(std::string_view name, std::string_view stem) noexcept {
    constexpr std::string_view kMiddle = ".exe.";
    if (!name.starts_with(stem)) return false;
    name.remove_prefix(stem.size());
    if (!name.starts_with(kMiddle) || !name.ends_with(kDownloadSuffix)) return false;
    name.remove_prefix(kMiddle.size());
    name.remove_suffix(kDownloadSuffix.size());
    return is_canonical_v4(name);
}

} // namespace korvel::updates
