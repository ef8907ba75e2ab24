/*
 * Reads the arguments of a page's call and settles that call. Copies of a responder share one
 * block with the delivery function and an answered flag; resolving and rejecting both end in
 * settle, which lets a single answer through.
 */
#include "host/commands.hpp"

#include <atomic>
#include <mutex>

namespace korvel::host {
namespace {

constexpr const char* kNoAnswer = "Команда завершилась без ответа";

std::string quoted(std::string_view text) {
    std::string out = "«";
    out += text;
    out += "»";
    return out;
}

} // namespace

Result<const json::value*> Invocation::arg(std::string_view name) const {
    // The pointer leads into args, so it is valid only while the invocation lives unchanged.
    if (const auto* v = json::find(args, name)) return v;
    return fail("Команда " + quoted(command) + ": нет аргумента " + quoted(name));
}

Result<std::string> Invocation::string_arg(std::string_view name) const {
    auto v = arg(name);
    if (!v) return std::unexpected(std::move(v.error()));
    if (!(*v)->is_string())
        return fail("Команда " + quoted(command) + ": аргумент " + quoted(name) + " должен быть строкой");
    const auto& s = (*v)->get_string();
    return std::string(s.data(), s.size());
}

std::string unknown_command_text(std::string_view command) { return "Команда " + quoted(command) + " не найдена"; }

struct CommandResponder::Shared {
    Deliver deliver;
    std::atomic<bool> answered{false};

    bool settle(CommandAnswer answer) {
        // The exchange sets the flag and returns its old value in one step, so of two threads
        // answering at once just one sees false and delivers.
        if (answered.exchange(true)) return false;
        if (deliver) deliver(std::move(answer));
        return true;
    }
    ~Shared() {
        // Runs on whichever thread drops the last copy, so the delivery function may be called
        // from there.
        if (!answered.load()) settle(CommandAnswer{false, nullptr, kNoAnswer});
    }
};

CommandResponder::CommandResponder(Deliver deliver) : shared_(std::make_shared<Shared>()) {
    shared_->deliver = std::move(deliver);
}

// Returns true only when this answer was the one accepted.
bool CommandResponder::resolve(json::value value) const { return shared_->settle({true, std::move(value), {}}); }

bool CommandResponder::reject(std::string error) const { return shared_->settle({false, nullptr, std::move(error)}); }

bool CommandResponder::answer(Result<json::value> result) const {
    if (result) return resolve(std::move(*result));
    return reject(std::move(result.error().message));
}

bool CommandResponder::answered() const { return shared_->answered.load(); }

} // namespace korvel::host
