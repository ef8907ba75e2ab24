/*
 * Tells download files apart from other names by what is left once the stem, the fixed middle and
 * the suffix are taken off: a UUID v4 in lower case.
 */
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

} // namespace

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
