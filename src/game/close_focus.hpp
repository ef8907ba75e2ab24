#pragma once
// Acting on programs that already run: bringing the RAGE Multiplayer client to the front and asking GTA V to
// close. Both first prove that the process is the expected program by its executable's path.
#include "platform/services.hpp"
#include "support/result.hpp"

#include <string_view>

namespace korvel::game {

inline constexpr std::string_view kCloseStarted = "Запрос отправлен. Подтвердите выход в окне GTA V.";

// "focusRage": nothing on success.
[[nodiscard]] Result<void> focus_rage_client(const platform::Services& services, bool preview);

// "closeGame:" + pid text: nothing on success (the caller sends the close reply); the game decides itself
// whether and when it closes.
[[nodiscard]] Result<void> close_game(const platform::Services& services, bool preview, std::string_view pid_text);

} // namespace korvel::game
