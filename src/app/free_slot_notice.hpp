#pragma once
// The desktop notice "free slots again" for a watched server, shown even while the window sits in the tray.
#include <atomic>
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::host {
class Application;
}

namespace korvel::app {

inline constexpr std::string_view kNoticeTitle = "Korvel Launcher";
inline constexpr std::string_view kFreeSlotsLead = "Есть свободные места · ";
// The balloon's text field holds 256 characters; 105 of names leave room for the lead and fit every desktop.
inline constexpr std::size_t kMaxNoticeNameChars = 105;
// The notice is withdrawn after this long so it never stays in the notification area.
inline constexpr std::chrono::seconds kNoticeLifetime{15};

// The lead followed by the names cut to their first 105 characters (code points, so a cut never splits one);
// no ellipsis.
[[nodiscard]] std::string free_slot_notice_text(std::string_view names);

// Shows the notice and withdraws it after its lifetime through a timed task on the application's main queue. One
// notice at a time: a second one while the first is shown is dropped, like a second icon with the same id.
// Failures stay silent.
class FreeSlotNotifier {
public:
    // `notify_free_slots`: nothing when the main window is gone.
    void notify(host::Application& app, std::string_view names);
    [[nodiscard]] bool showing() const { return showing_->load(); }

private:
    std::shared_ptr<std::atomic<bool>> showing_ = std::make_shared<std::atomic<bool>>(false);
};

} // namespace korvel::app
