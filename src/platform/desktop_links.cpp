/*
 * Opens links in the desktop's default handler, but only https ones. The URL is checked before the
 * build's GIO support matters, so a bad link gets the same error in every build, and a good one
 * fails with kNoDesktop where GIO is not compiled in.
 */
#include "platform/services.hpp"

#ifdef KORVEL_PLATFORM_HAVE_GIO
#include <gio/gio.h>
#endif

namespace korvel::platform {
namespace {

constexpr const char* kNotHttps = "Можно открыть только ссылку https";
constexpr const char* kOpenFailed = "Не удалось открыть ссылку в браузере";
constexpr const char* kNoDesktop = "Открытие ссылок недоступно в этой сборке";

bool is_https_url(std::string_view url) {
    constexpr std::string_view kScheme = "https://";
    // The bare scheme is refused as well: at least one character must follow its 8. This also
    // keeps url[i] below in range.
    if (url.size() <= kScheme.size()) return false;
    for (std::size_t i = 0; i < kScheme.size(); ++i) {
        char c = url[i];
        if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
        if (c != kScheme[i]) return false;
    }
    // Blanks and control characters never belong in a URL; a browser would read them differently.
    for (char c : url)
        if (static_cast<unsigned char>(c) <= 0x20 || c == 0x7F) return false;
    return true;
}

class DesktopLinks final : public Links {
    Result<void> open_url_impl(std::string_view url) override {
        if (!is_https_url(url)) return fail(kNotHttps);
#ifdef KORVEL_PLATFORM_HAVE_GIO
        GError* error = nullptr;
        // GIO needs a terminated string, which a view does not promise. The check above has ruled
        // out an inner NUL that would cut it short.
        const std::string text(url);
        if (!g_app_info_launch_default_for_uri(text.c_str(), nullptr, &error)) {
            // Copied before g_error_free releases the message.
            std::string cause = error != nullptr && error->message != nullptr ? error->message : "";
            if (error != nullptr) g_error_free(error);
            return fail(kOpenFailed, std::move(cause));
        }
        return {};
#else
        return fail(kNoDesktop);
#endif
    }
};

} // namespace

std::unique_ptr<Links> make_desktop_links() { return std::make_unique<DesktopLinks>(); }

} // namespace korvel::platform
