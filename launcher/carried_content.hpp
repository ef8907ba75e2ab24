#pragma once
// What the launcher program carries inside itself as read-only data, placed there when it is built.
#include <span>
#include <string_view>

namespace korvel::launcher {

struct CarriedContent {
    // 24 upper-case hexadecimal digits of the core's SHA-256, then 12 of the web-view component's.
    std::string_view runtime_id;
    std::span<const unsigned char> core;
    std::span<const unsigned char> webview;
    std::string_view install_script;
    std::string_view install_ui;
    std::string_view terms;
    std::string_view privacy;
    std::string_view rights;
};

// Defined in the file generated for each launcher program.
[[nodiscard]] const CarriedContent& carried_content();

// The legal texts, from the same files as the pages' and the core's copies; defined by the build-time embedding.
[[nodiscard]] std::string_view carried_terms_text() noexcept;
[[nodiscard]] std::string_view carried_privacy_text() noexcept;
[[nodiscard]] std::string_view carried_rights_text() noexcept;

} // namespace korvel::launcher
