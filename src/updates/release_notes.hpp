#pragma once
// The running version's own release notes (markdown), embedded at build time from release_notes.md.
#include <string_view>

namespace korvel::updates {

[[nodiscard]] std::string_view builtin_release_notes() noexcept;

} // namespace korvel::updates
