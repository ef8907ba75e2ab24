#pragma once
// Other programs' top-level windows: which a process has, bringing one to the front and asking one to close.
// On Linux this is X11 through an own XCB connection per call; without a display there are no windows.
#include "support/result.hpp"

#include <cstdint>
#include <vector>

namespace korvel::platform {

inline constexpr const char* kNoCloseProtocol = "Окно не принимает запрос на закрытие";

struct TopWindow {
    std::uint32_t id = 0;
    bool visible = false; // shown or minimised (a minimised window is still a visible one)
    bool minimised = false;
    bool owned = false; // belongs to another window (a dialog or tool window)

    friend bool operator==(const TopWindow&, const TopWindow&) = default;
};

class Windows {
public:
    virtual ~Windows() = default;

    // The process's top-level windows in the desktop's order. The owning process is the one the display server
    // names for the window, never what the window claims.
    [[nodiscard]] Result<std::vector<TopWindow>> top_windows(std::uint32_t pid) const { return top_windows_impl(pid); }
    // Restores a minimised window and makes it the active one.
    Result<void> bring_to_front(const TopWindow& window) { return bring_to_front_impl(window); }
    // Asks the program to close the window as its own close button would; a window that does not take such
    // requests fails with kNoCloseProtocol. Never ends the program.
    Result<void> ask_to_close(const TopWindow& window) { return ask_to_close_impl(window); }

private:
    [[nodiscard]] virtual Result<std::vector<TopWindow>> top_windows_impl(std::uint32_t pid) const = 0;
    virtual Result<void> bring_to_front_impl(const TopWindow& window) = 0;
    virtual Result<void> ask_to_close_impl(const TopWindow& window) = 0;
};

} // namespace korvel::platform
