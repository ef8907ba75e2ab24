#pragma once
// Desktop notifications (the freedesktop notification service on Linux).
#include <cstdint>
#include <string>

namespace korvel::host {

struct Notification {
    std::string title;
    std::string body;
};

// Names one shown notification so that it can be withdrawn.
using NotificationId = std::uint32_t;

} // namespace korvel::host
