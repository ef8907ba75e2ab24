#pragma once
// The legal texts the core carries, embedded from ui/legal/ when the build runs: the same bytes as the page assets.
#include <string_view>

namespace korvel::terms {

// "terms.txt": the user agreement whose acceptance "terms-v1.json" records.
[[nodiscard]] std::string_view builtin_terms_text() noexcept;
// "reports.txt": the error-report consent text, recorded by the report consent.
[[nodiscard]] std::string_view builtin_reports_text() noexcept;

} // namespace korvel::terms
