#include "host/webkit/bridge_script.hpp"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <sys/random.h>

namespace korvel::host::webkit {
namespace {

// Kept in one piece so it reads as the page sees it. Replies come back as JSON text and are parsed here, so a
// rejection is the plain error text and a value is exactly what the command answered.
constexpr std::string_view kTemplate = R"JS((() => {
    "use strict";
    if (window !== window.top) return;
    if (location.protocol !== "korvel:" || location.host !== "localhost") return;
    const handlers = window.webkit && window.webkit.messageHandlers;
    const channel = handlers && handlers.korvel;
    if (!channel) return;
    const post = channel.postMessage.bind(channel);
    const token = "@TOKEN@";
    const canListen = @LISTEN@;
    const canUnlisten = @UNLISTEN@;
    const listeners = new Map();
    const text = (reason) => (reason && typeof reason.message === "string" ? reason.message : String(reason));

    function invoke(command, args) {
        let message;
        try {
            message = JSON.stringify({ token, command: String(command), args: args === undefined ? {} : args });
        } catch (reason) {
            return Promise.reject(text(reason));
        }
        return post(message).then(
            (reply) => {
                const answer = JSON.parse(reply);
                if (answer.ok) return answer.value;
                throw answer.error;
            },
            (reason) => {
                throw text(reason);
            });
    }

    function listen(event, handler) {
        if (!canListen) return Promise.reject("Подписка на события запрещена");
        if (typeof handler !== "function") return Promise.reject("Нужна функция-обработчик");
        const name = String(event);
        let set = listeners.get(name);
        if (!set) listeners.set(name, (set = new Set()));
        set.add(handler);
        return Promise.resolve(() => {
            set.delete(handler);
        });
    }

    function unlisten(event, handler) {
        if (!canUnlisten) return Promise.reject("Отписка от событий запрещена");
        const name = String(event);
        if (handler === undefined) listeners.delete(name);
        else listeners.get(name)?.delete(handler);
        return Promise.resolve();
    }

    function deliver(event, payloadText) {
        const set = listeners.get(event);
        if (!set || set.size === 0) return;
        const payload = payloadText === "" ? null : JSON.parse(payloadText);
        for (const handler of [...set]) {
            try {
                handler(payload);
            } catch (fault) {
                setTimeout(() => {
                    throw fault;
                });
            }
        }
    }

    Object.defineProperty(window, "__korvelDeliver", { value: deliver });
    Object.defineProperty(window, "__KORVEL__", { value: Object.freeze({ invoke, listen, unlisten }) });
})();
)JS";

// Replaces the first match and does nothing when there is none, so each placeholder must stand
// once in the template. A second @LISTEN@ would reach the page as it is and stop the script from
// parsing.
void replace(std::string& text, std::string_view from, std::string_view to) {
    const auto at = text.find(from);
    if (at != std::string::npos) text.replace(at, from.size(), to);
}

} // namespace

// The token lands between double quotes unescaped, so a quote or line break in it would break the
// script. The permissions become bare true or false constants, so a later change needs a newly
// built script.
std::string bridge_script(std::string_view token, const PagePermissions& permissions) {
    std::string out(kTemplate);
    replace(out, "@TOKEN@", token);
    replace(out, "@LISTEN@", permissions.listen ? "true" : "false");
    replace(out, "@UNLISTEN@", permissions.unlisten ? "true" : "false");
    return out;
}

std::string new_token() {
    unsigned char bytes[16];
    std::size_t filled = 0;
    // getrandom may return fewer bytes than asked for. After 10 of 16, the next round asks for 6
    // at offset 10.
    while (filled < sizeof bytes) {
        const auto got = ::getrandom(bytes + filled, sizeof bytes - filled, 0);
        // A signal is no failure: `filled` is unchanged, so the same request is repeated.
        if (got < 0 && errno == EINTR) continue;
        // A guessable token would open the bridge to every frame; without the system's randomness, stop.
        if (got < 0) std::abort();
        filled += static_cast<std::size_t>(got);
    }
    std::string out;
    char hex[3];
    for (const auto b : bytes) {
        // Zero padding keeps two digits per byte (10 gives "0a"), so 16 bytes make 32 digits. The
        // array holds both digits and the closing zero.
        std::snprintf(hex, sizeof hex, "%02x", b);
        out += hex;
    }
    return out;
}

} // namespace korvel::host::webkit
