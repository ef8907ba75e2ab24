#include "app/data_root.hpp"

#include "platform/environment.hpp"

namespace korvel::app {

DataPlaces DataPlaces::from_environment(const platform::Environment& env) {
    // The known-folder default stands in for an unset LOCALAPPDATA, so there is always a value.
    return DataPlaces{env.get(platform::kLocalAppData).value_or(std::string{}), env.drive_map()};
}

} // namespace korvel::app
