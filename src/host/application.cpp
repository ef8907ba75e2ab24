/*
 * Holds the backend-independent part of the host: registering schemes, deciding what a window's
 * page may do, routing its calls and answering page requests. Permissions are worked out from the
 * capability list on each query, and dispatch consults them before the command handler runs.
 */
#include "host/application.hpp"

#include "support/utf8.hpp"

#include <algorithm>

namespace korvel::host {

Result<void> Application::register_scheme(std::string name, SchemeHandler handler) {
    if (auto ok = check_scheme_name(name); !ok) return ok;
    if (!handler) return fail("Нет обработчика схемы адресов " + name);
    // The first handler of a name stays in place. The checks precede the emplace because it moves
    // the name away.
    if (schemes_.contains(name)) return fail("Схема адресов уже зарегистрирована: " + name);
    schemes_.emplace(std::move(name), std::move(handler));
    return {};
}

// Grants add up over the capabilities that list the window. Being listed is enough for the bridge,
// even with an empty permission list.
PagePermissions Application::permissions_for(std::string_view window_label) const {
    PagePermissions out;
    for (const auto& capability : capabilities_) {
        if (std::find(capability.windows.begin(), capability.windows.end(), window_label) == capability.windows.end())
            continue;
        out.bridge = true;
        for (const auto& permission : capability.permissions) {
            if (permission == kAllowListen) out.listen = true;
            if (permission == kAllowUnlisten) out.unlisten = true;
        }
    }
    return out;
}

void Application::dispatch_command(const Invocation& invocation, const CommandResponder& responder) const {
    if (!permissions_for(invocation.window_label).bridge) {
        // Same text as for an unknown command, so the page cannot tell the two cases apart.
        responder.reject(unknown_command_text(invocation.command));
        return;
    }
    // A handler that returns true takes over the answer and may give it later through a copy of
    // the responder.
    const bool taken = command_handler_ && command_handler_(invocation, responder);
    if (!taken) responder.reject(unknown_command_text(invocation.command));
}

namespace {

int hex_value(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Request paths arrive percent-encoded; the store is keyed by the files' own names. Nothing is looked up for a
// path whose decoding is not clean UTF-8 text.
std::optional<std::string> decode_path(std::string_view path) {
    std::string out;
    out.reserve(path.size());
    for (std::size_t i = 0; i < path.size(); ++i) {
        if (path[i] != '%') {
            out += path[i];
            continue;
        }
        // Two hex digits must follow the sign: "%41" gives 4 * 16 + 1 = 65, "A", while a path
        // ending in "%4" is refused.
        if (i + 2 >= path.size() || hex_value(path[i + 1]) < 0 || hex_value(path[i + 2]) < 0) return std::nullopt;
        out += static_cast<char>(hex_value(path[i + 1]) * 16 + hex_value(path[i + 2]));
        i += 2;
    }
    // Checked after decoding, since one character may span several escapes, such as "%D0%90".
    if (out.find('\0') != std::string::npos || !utf8::is_valid(out)) return std::nullopt;
    return out;
}

} // namespace

SchemeResponse Application::serve_page(std::string_view path) const {
    std::optional<PageAsset> asset;
    const auto decoded = decode_path(path);
    // Without a resolver or a decoded path the asset stays empty and the answer is 404.
    if (page_resolver_ && decoded) asset = page_resolver_(*decoded);
    if (!asset) return SchemeResponse{404, "text/plain; charset=utf-8", {}, {}};
    SchemeResponse out;
    out.status = 200;
    out.content_type = std::string(mime_type_for(asset->path));
    out.body = std::move(asset->bytes);
    return out;
}

} // namespace korvel::host
