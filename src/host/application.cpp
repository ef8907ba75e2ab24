#include "host/application.hpp"

#include <algorithm>

namespace korvel::host {

Result<void> Application::register_scheme(std::string name, SchemeHandler handler) {
    if (auto ok = check_scheme_name(name); !ok) return ok;
    if (!handler) return fail("Нет обработчика схемы адресов " + name);
    if (schemes_.contains(name)) return fail("Схема адресов уже зарегистрирована: " + name);
    schemes_.emplace(std::move(name), std::move(handler));
    return {};
}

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
        responder.reject(unknown_command_text(invocation.command));
        return;
    }
    const bool taken = command_handler_ && command_handler_(invocation, responder);
    if (!taken) responder.reject(unknown_command_text(invocation.command));
}

SchemeResponse Application::serve_page(std::string_view path) const {
    std::optional<PageAsset> asset;
    if (page_resolver_) asset = page_resolver_(path);
    if (!asset) return SchemeResponse{404, "text/plain; charset=utf-8", {}, {}};
    SchemeResponse out;
    out.status = 200;
    out.content_type = std::string(mime_type_for(asset->path));
    out.body = std::move(asset->bytes);
    return out;
}

} // namespace korvel::host
