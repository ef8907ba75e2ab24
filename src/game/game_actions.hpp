#pragma once
// The one-word game actions of the settings and launch pages: autostart on and off, pointing the launcher at a
// GTA V folder, at "ragemp_v.exe" or at the official launcher, and starting the official launcher.
#include "app/frame.hpp"
#include "support/result.hpp"

#include <functional>
#include <string_view>

namespace korvel::game {

inline constexpr std::string_view kOfficialStarted = "Выберите сервер в официальном клиенте.";

// Steps owned by later work; an empty one is skipped.
struct ActionSeams {
    // Sends the hardware summary object (after "pickRage").
    std::function<void(app::Frame&)> send_hardware_summary;
    // Reloads the client brand assets (after "choose", before the page reloads).
    std::function<void(app::Frame&)> reload_brand_assets;
};

// "autoOn", "autoOff", "pickGame", "pickRage", "choose", "official"; anything else fails with
// "Неизвестная команда". Runs on the blocking pool; dialogs wait for the user.
[[nodiscard]] Result<void> game_action(app::Frame& frame, std::string_view message, const ActionSeams& seams);

// Writes the data root's saved path file whole (temporary file, then rename), the text alone.
[[nodiscard]] Result<void> write_saved_path(const platform::Environment& environment, std::string_view name,
                                            std::string_view text);

} // namespace korvel::game
