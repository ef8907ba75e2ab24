#include "app/app_context.hpp"
#include "app/autostart.hpp"
#include "app/data_root_owners.hpp"
#include "app/frame.hpp"
#include "core/core_start.hpp"
#if KORVEL_PORTAL
#include "portal/owner.hpp"
#endif
#if KORVEL_TERMS
#include "terms/owner.hpp"
#endif
#if KORVEL_GAME
#include "game/owner.hpp"
#endif
#if KORVEL_UPDATES
#include "updates/owner.hpp"
#endif
#if KORVEL_REPORTS
#include "reports/owner.hpp"
#endif
#if KORVEL_GAME && KORVEL_PORTAL
#include "portal/site_reader.hpp"
#endif

#include <memory>

// Each subsystem that is part of the build adds its owners here, guarded by the macro its library defines for the
// core (KORVEL_<LIBRARY>=1, see CMakeLists.txt). The frame's own messages are already in the table. A subsystem
// that is not built registers nothing: its messages fail as unknown links and the frame skips its steps.

namespace korvel::core {
namespace {

void register_application_core(app::Owners& owners) {
    owners.context.build = []() -> Result<app::ContextApplier> {
        auto context = std::make_shared<const app::AppContext>(app::context_thread());
        return app::ContextApplier(
            [context](host::Application& application) { app::apply_context(application, *context); });
    };
    owners.handshake.autostart_state = [](app::Frame& frame) { return app::autostart_state(frame.platform); };
}

} // namespace

void register_owners(app::Owners& owners, const app::CoreServices& services) {
    register_application_core(owners);
    app::register_data_root_owners(owners, services);
#if KORVEL_PORTAL
    portal::register_owner(owners, services);
#endif
#if KORVEL_TERMS
    terms::register_owner(owners, services);
#endif
#if KORVEL_GAME
    game::ListRefresh list_refresh;
#if KORVEL_PORTAL
    list_refresh = [](app::State& state) { return portal::refresh_portal(state, false); };
#endif
    game::register_owner(owners, services, std::move(list_refresh));
#endif
#if KORVEL_UPDATES
    updates::register_owner(owners, services);
#endif
#if KORVEL_REPORTS
    reports::register_owner(owners, services);
#endif
}

} // namespace korvel::core
