#pragma once
// Results and errors. The error's message is the Russian sentence shown to the user; wrapping keeps the lower
// messages as causes so logs and reports can show the whole chain.
#include <expected>
#include <string>
#include <utility>
#include <vector>

namespace korvel {

struct Error {
    std::string message;             // what the user reads
    std::vector<std::string> causes; // lower messages, outermost first

    // "message: cause: cause" for logs and one-line notices.
    [[nodiscard]] std::string full_text() const {
        std::string out = message;
        for (const auto& cause : causes) {
            out += ": ";
            out += cause;
        }
        return out;
    }
};

template <class T = void> using Result = std::expected<T, Error>;

[[nodiscard]] inline std::unexpected<Error> fail(std::string message) {
    return std::unexpected<Error>(Error{std::move(message), {}});
}

[[nodiscard]] inline std::unexpected<Error> fail(std::string message, std::string cause) {
    return std::unexpected<Error>(Error{std::move(message), {std::move(cause)}});
}

// A new user message on top of a lower error, which becomes the first cause.
[[nodiscard]] inline Error wrap(Error lower, std::string message) {
    Error out{std::move(message), {}};
    out.causes.reserve(lower.causes.size() + 1);
    out.causes.push_back(std::move(lower.message));
    for (auto& cause : lower.causes) out.causes.push_back(std::move(cause));
    return out;
}

template <class T> [[nodiscard]] Result<T> with_context(Result<T> result, std::string message) {
    if (result) return result;
    return std::unexpected<Error>(wrap(std::move(result.error()), std::move(message)));
}

} // namespace korvel
