#pragma once
// Commands from the page: a name, a JSON argument object and the label of the calling window. The page's promise
// is settled through a responder that any thread may use, exactly once.
#include "support/json.hpp"
#include "support/result.hpp"

#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::host {

struct Invocation {
    std::string command;
    json::object args;        // the page's argument object ({} when it passed none)
    std::string window_label; // supplied by the host, never by the page

    // The named argument, or the host's argument error (missing, or of the wrong type).
    [[nodiscard]] Result<const json::value*> arg(std::string_view name) const;
    [[nodiscard]] Result<std::string> string_arg(std::string_view name) const;
};

// How a settled call reaches the page: resolved with a JSON value or rejected with a plain text.
struct CommandAnswer {
    bool resolved = false;
    json::value value; // when resolved
    std::string error; // when rejected
};

// Settles one call. Copies share the call; the first answer wins and later ones are ignored. When the last copy
// goes away unanswered the call is rejected, so a page promise never hangs.
class CommandResponder {
public:
    using Deliver = std::function<void(CommandAnswer)>;

    // `deliver` runs once, on the thread that answers; the backend hands the answer to its own thread from there.
    explicit CommandResponder(Deliver deliver);

    bool resolve(json::value value) const;
    bool reject(std::string error) const;
    // A failure rejects with the error's user message.
    bool answer(Result<json::value> result) const;
    [[nodiscard]] bool answered() const;

private:
    struct Shared;
    std::shared_ptr<Shared> shared_;
};

// Returns false for a command it does not know; the host then rejects the call as unknown.
using CommandHandler = std::function<bool(const Invocation&, const CommandResponder&)>;

// The host's rejection text for a command that no handler took.
[[nodiscard]] std::string unknown_command_text(std::string_view command);

} // namespace korvel::host
