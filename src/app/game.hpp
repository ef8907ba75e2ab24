#pragma once
// One found GTA V installation, as the game detection builds it and the pages receive it.
#include <string>
#include <string_view>

namespace korvel::app {

inline constexpr std::string_view kEditionLegacy = "Legacy";
inline constexpr std::string_view kEditionEnhanced = "Enhanced";

struct Game {
    std::string dir;      // the folder exactly as its source gave it (Windows-form, not normalised)
    std::string edition;  // kEditionLegacy or kEditionEnhanced
    std::string platform; // "steam", "egs", "rgl", RAGE Multiplayer's own "type" text, or empty
    bool active = false;  // the folder RAGE Multiplayer is configured to use

    friend bool operator==(const Game&, const Game&) = default;
};

} // namespace korvel::app
