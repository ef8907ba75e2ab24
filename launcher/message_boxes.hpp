#pragma once
#include "launcher/launch_flow.hpp"

namespace korvel::launcher {

// GTK dialogs without an owner window; in test builds KORVEL_TEST_MESSAGE_LOG turns them into a record instead.
[[nodiscard]] MessageBoxes desktop_message_boxes();

} // namespace korvel::launcher
