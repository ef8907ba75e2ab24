/*
 * Builds the notice text, cutting the names by characters, not bytes.
 */
#include "app/free_slot_notice.hpp"

#include "support/utf8.hpp"

namespace korvel::app {

std::string free_slot_notice_text(std::string_view names) {
    const std::string clean = utf8::sanitize(names);
    std::size_t end = 0;
    std::size_t chars = 0;
    while (end < clean.size() && chars < kMaxNoticeNameChars) {
        const auto lead = static_cast<unsigned char>(clean[end]);
        // The lead byte gives the character's length: "д" starts with 0xD0, so `end` moves by 2
        // while `chars` grows by 1.
        end += lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
        ++chars;
    }
    std::string text(kFreeSlotsLead);
    text.append(clean, 0, end);
    return text;
}

} // namespace korvel::app
