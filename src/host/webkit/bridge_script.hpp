#pragma once
// The page interface the host defines at document start in the top frame of the app origin.
#include "host/application.hpp"

#include <string>
#include <string_view>

namespace korvel::host::webkit {

// Name of the script message handler the page interface posts to.
inline constexpr const char* kBridgeHandler = "korvel";
// The page-side function the host calls to hand an event over (name, payload as JSON text or "").
inline constexpr std::string_view kDeliverFunction = "__korvelDeliver";

// `token` is the per-load secret every command must carry; it is hexadecimal, so it can sit in the script text.
[[nodiscard]] std::string bridge_script(std::string_view token, const PagePermissions& permissions);

// A fresh per-load token: 32 hexadecimal digits from the system's random source.
[[nodiscard]] std::string new_token();

} // namespace korvel::host::webkit
