/*
 * Takes each page command by name, checks its arguments, and answers through the responder, either
 * at once or from the blocking pool. route_command picks the handler; dispatch and population do
 * their work on the pool through answer_from_pool, while agreement, legacy, window dragging and
 * the self-check commands start on the calling thread. Pool tasks hold the frame by reference, so
 * it must outlive them.
 */
#include "app/commands.hpp"

#include "app/message_grammar.hpp"
#include "app/router.hpp"
#include "app/self_check.hpp"
#include "support/panic.hpp"
#include "support/phase_log.hpp"

#include <exception>
#include <mutex>

namespace korvel::app {
namespace {

constexpr std::string_view kDrag = "drag";
constexpr std::string_view kTaskFailed = "Фоновая задача завершилась с ошибкой";

// Runs `work` on the blocking pool and answers the call with its result; a task that throws is a failed task.
template <class Work> void answer_from_pool(Frame& frame, const host::CommandResponder& responder, Work work) {
    // The responder is copied into the task because the caller's reference may be gone when the
    // pool runs it. The lambda is mutable so that work can be called as a non-const object.
    frame.run_blocking([responder, work = std::move(work)]() mutable {
        try {
            // Work runs inside the try, so an exception still produces a rejection and the page's
            // call is not left waiting.
            responder.answer(work());
        } catch (const std::exception& error) {
            report_panic();
            responder.reject(std::string(kTaskFailed) + ": " + error.what());
        } catch (...) {
            report_panic();
            responder.reject(std::string(kTaskFailed));
        }
    });
}

void invoke_dispatch(Frame& frame, const host::Invocation& invocation, const host::CommandResponder& responder) {
    auto message = invocation.string_arg("message");
    if (!message) {
        responder.reject(message.error().message);
        return;
    }
    // Checked before anything else uses the message, so a refused message neither drags the window
    // nor reaches the pool.
    if (!dispatch_message_acceptable(invocation.window_label, *message)) {
        responder.reject(std::string(kBadCommand));
        return;
    }
    // Straight away, without the pool, so the window follows the mouse even while the pool is busy.
    if (*message == kDrag) {
        // Looked up by label at the time of the call, since the window may have closed after the
        // page sent its message.
        const auto window = frame.app.window(invocation.window_label);
        if (!window) {
            responder.reject(host::kWindowClosed);
            return;
        }
        auto dragged = window->start_drag();
        responder.answer(dragged ? Result<json::value>(nullptr) : std::unexpected(dragged.error()));
        return;
    }
    // The label and message are owned by the task, as the invocation is only borrowed for this
    // call.
    answer_from_pool(
        frame, responder,
        [&frame, window = invocation.window_label, message = std::move(*message)]() -> Result<json::value> {
            if (auto routed = dispatch_task(frame, window, message); !routed) return std::unexpected(routed.error());
            return nullptr;
        });
}

void invoke_population(Frame& frame, const host::Invocation& invocation, const host::CommandResponder& responder) {
    auto server = invocation.string_arg("server");
    auto range = invocation.string_arg("range");
    if (!server || !range) {
        // When both arguments are bad, the error for server is the one reported.
        responder.reject((!server ? server.error() : range.error()).message);
        return;
    }
    answer_from_pool(
        frame, responder,
        [&frame, window = invocation.window_label, server = std::move(*server), range = std::move(*range)] {
            return frame.owners.commands.population(frame, window, server, range);
        });
}

void invoke_agreement(Frame& frame, const host::Invocation& invocation, const host::CommandResponder& responder) {
    auto action = invocation.string_arg("action");
    if (!action) {
        responder.reject(action.error().message);
        return;
    }
    // Runs on the calling thread, so the owner's agreement handler holds up that thread until it
    // returns.
    responder.answer(frame.owners.commands.agreement(frame, invocation.window_label, *action));
}

void invoke_legacy(Frame& frame, const host::Invocation& invocation, const host::CommandResponder& responder) {
    auto moved = frame.owners.commands.legacy(frame, invocation.window_label);
    responder.answer(moved ? Result<json::value>(*moved) : std::unexpected(moved.error()));
}

} // namespace

Error unknown_server_error() { return Error{std::string(kUnknownServer), {}}; }

// Copies the query and responder into the task, since the request is only borrowed; the frame is
// held by reference.
void image_task(Frame& frame, const host::SchemeRequest& request, const host::SchemeResponder& responder) {
    frame.run_blocking([&frame, query = request.query, responder] {
        try {
            responder.respond(frame.owners.commands.covers(frame, query));
        } catch (...) {
            report_panic();
            // Like every other failure of the scheme: the page then loads the address directly.
            responder.respond(host::SchemeResponse{404, {}, {}, {}});
        }
    });
}

Result<void> dispatch_task(Frame& frame, std::string_view window, std::string_view message) {
    auto routed = route_message(frame, window, message);
    // Success and failures of other messages are passed back unchanged; only a failed message with
    // the launch prefix goes on to become an event.
    if (routed || !message.starts_with(kLaunchPrefix)) return routed;
    // Refers into routed, which stays alive until the function returns, so the text is valid for
    // both the report and the event.
    const std::string& text = routed.error().message;
    std::optional<std::string> report_id;
    // The recorder is optional and may itself give no id; in both cases eventId is sent as null.
    if (frame.owners.reporting.record_dispatch_error)
        report_id = frame.owners.reporting.record_dispatch_error(message, text);
    json::object event;
    event["error"] = text;
    event["command"] = message;
    event["eventId"] = report_id ? json::value(*report_id) : json::value(nullptr);
    emit_ostrel(frame.app, std::move(event));
    // The failure has already gone out as an event, so the page's dispatch call resolves with null
    // and the error is not delivered twice.
    return {};
}

void invoke_report(Frame& frame, const json::value& data) {
    if (!frame.mode.preview) return;
    (void)write_preview_report(frame.working_dir, data);
    // Requested even when writing the report failed, so a self-check run ends either way.
    frame.app.exit(0);
}

void invoke_capture(Frame& frame, std::string_view window, std::string_view name) {
    // The name becomes part of a file path in capture_path, so it has to pass is_capture_name
    // first.
    if (!frame.mode.preview || !is_capture_name(name)) return;
    (void)frame.app.run_on_main(
        [&app = frame.app, label = std::string(window), file = capture_path(frame.working_dir, name)] {
            if (const auto target = app.window(label)) (void)target->capture_png(file);
        });
}

bool route_command(Frame& frame, const host::Invocation& invocation, const host::CommandResponder& responder) {
    const std::string_view name = invocation.command;
    const auto& commands = frame.owners.commands;
    static std::once_flag first_command;
    // Marks the phase once per process, on the first command of whatever name, including one that
    // is then not recognised.
    std::call_once(first_command, [] { phase_log::mark("first-command"); });
    if (name == "report") {
        auto data = invocation.arg("data");
        if (!data) {
            responder.reject(data.error().message);
            return true;
        }
        invoke_report(frame, **data);
        responder.resolve(nullptr);
    } else if (name == "legacy") {
        // An owner that was not supplied makes the command unknown: returning false leaves the
        // responder untouched, so the host can give the answer.
        if (!commands.legacy) return false;
        invoke_legacy(frame, invocation, responder);
    } else if (name == "capture") {
        auto capture = invocation.string_arg("name");
        if (!capture) {
            responder.reject(capture.error().message);
            return true;
        }
        invoke_capture(frame, invocation.window_label, *capture);
        // Resolves as soon as the capture has been requested, without reporting whether a picture
        // was written.
        responder.resolve(nullptr);
    } else if (name == "dispatch") {
        invoke_dispatch(frame, invocation, responder);
    } else if (name == "agreement") {
        if (!commands.agreement) return false;
        invoke_agreement(frame, invocation, responder);
    } else if (name == "population") {
        if (!commands.population) return false;
        invoke_population(frame, invocation, responder);
    } else {
        // The responder must not be used on this path, because false passes the answer over to the
        // host.
        return false;
    }
    return true;
}

} // namespace korvel::app
