#pragma once
// The notification-area icon with its menu. Operations may be called from any thread.
#include "host/types.hpp"
#include "support/result.hpp"

#include <functional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::host {

enum class MouseButton { left, middle, right };
enum class ButtonState { down, up };

struct TrayIconEvent {
    enum class Kind { click, double_click };
    Kind kind = Kind::click;
    MouseButton button = MouseButton::left;
    ButtonState state = ButtonState::up;
};

struct TrayMenuItem {
    std::string id;
    std::string text;
    bool enabled = true;
};

struct TrayOptions {
    std::string id;
    Icon icon; // empty: the application's default icon
    std::string tooltip;
    std::vector<TrayMenuItem> menu;
    bool visible = false;
    // Both run on the main thread.
    std::function<void(std::string_view item_id)> on_menu;
    std::function<void(const TrayIconEvent&)> on_icon;
};

class Tray {
public:
    virtual ~Tray() = default;
    Tray(const Tray&) = delete;
    Tray& operator=(const Tray&) = delete;

    [[nodiscard]] const std::string& id() const { return id_; }
    Result<void> set_visible(bool visible) { return set_visible_impl(visible); }
    Result<bool> is_visible() { return is_visible_impl(); }
    Result<void> set_tooltip(std::string text) { return set_tooltip_impl(std::move(text)); }
    // Whether the desktop has somewhere to show the icon now (a StatusNotifierItem host, or an XEmbed
    // notification area where there is none); without one a visible icon is seen nowhere.
    [[nodiscard]] Result<bool> has_area() { return has_area_impl(); }

protected:
    explicit Tray(std::string id) : id_(std::move(id)) {}

private:
    virtual Result<void> set_visible_impl(bool visible) = 0;
    virtual Result<bool> is_visible_impl() = 0;
    virtual Result<void> set_tooltip_impl(std::string text) = 0;
    virtual Result<bool> has_area_impl() = 0;

    // Set at construction and left alone by this class, so id() returns a reference without a
    // lock.
    std::string id_;
};

} // namespace korvel::host
