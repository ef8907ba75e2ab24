#pragma once
// The command bridge: the six commands the pages invoke, their argument checks and the threads they run on.
#include "app/frame.hpp"
#include "host/commands.hpp"
#include "host/schemes.hpp"

#include <string_view>

namespace korvel::app {

// The host's command handler; called on the main thread. False for a name it does not know (or whose owner is
// not part of the build), which the host rejects as unknown.
bool route_command(Frame& frame, const host::Invocation& invocation, const host::CommandResponder& responder);

// The blocking-pool body of `dispatch`: routes the message; a failed launch message becomes an error event and
// a success, any other failure stays a failure.
[[nodiscard]] Result<void> dispatch_task(Frame& frame, std::string_view window, std::string_view message);

// What `population` answers for a server id the server list does not hold.
inline constexpr std::string_view kUnknownServer = "Неизвестный сервер";
[[nodiscard]] Error unknown_server_error();

// One "covers" request on the blocking pool: the owner's image answer for the request's query; an owner that
// throws is answered 404 with an empty body, like every other failure of the scheme.
void image_task(Frame& frame, const host::SchemeRequest& request, const host::SchemeResponder& responder);

// The self-check commands; both do nothing outside a self-check run and never fail.
void invoke_report(Frame& frame, const json::value& data);
void invoke_capture(Frame& frame, std::string_view window, std::string_view name);

} // namespace korvel::app
