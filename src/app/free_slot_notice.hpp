#pragma once
// The desktop notice "free slots again" for a watched server, shown even while the window sits in the tray.
#include <string>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kNoticeTitle = "Korvel Launcher";
inline constexpr std::string_view kFreeSlotsLead = "Есть свободные места · ";
// The balloon's text field holds 256 characters; 105 of names leave room for the lead and fit every desktop.
inline constexpr std::size_t kMaxNoticeNameChars = 105;
// The notice is withdrawn after this long so it never stays in the notification area.
inline constexpr int kNoticeLifetimeSeconds = 15;

// The lead followed by the names cut to their first 105 characters (code points, so a cut never splits one);
// no ellipsis.
[[nodiscard]] std::string free_slot_notice_text(std::string_view names);

} // namespace korvel::app
