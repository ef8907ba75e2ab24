#include "app/app_context.hpp"
#include "app/autostart.hpp"
#include "app/data_root_owners.hpp"
#include "app/frame.hpp"
#include "core/core_start.hpp"
#include "game/owner.hpp"
#include "portal/owner.hpp"
#include "portal/site_reader.hpp"
#include "reports/owner.hpp"
#include "terms/owner.hpp"
#include "updates/owner.hpp"

#include <memory>

// Every subsystem adds its owners here; the frame's own messages are already in the table. The core links every
// subsystem library, so a subsystem that is left out is a build error, and tests/integration/app checks that this
// registration leaves no seam of app::Owners empty.

namespace korvel::core {
namespace {

void register_application_core(app::Owners& owners) {
    // The brand lookup is read when the context is applied, after every owner has registered.
    owners.context.build = [&owners]() -> Result<app::ContextApplier> {
        auto context = std::make_shared<const app::AppContext>(app::context_thread());
        return app::ContextApplier([context, &owners](host::Application& application) {
            app::apply_context(application, *context, owners.context.brand);
        });
    };
    owners.handshake.autostart_state = [](app::Frame& frame) { return app::autostart_state(frame.platform); };
}

} // namespace

void register_owners(app::Owners& owners, const app::CoreServices& services) {
    register_application_core(owners);
    app::register_data_root_owners(owners, services);
    // Before the subsystems that take its recording seams when they register.
    reports::register_owner(owners, services);
    portal::register_owner(owners, services);
    terms::register_owner(owners, services);
    game::register_owner(owners, services, [](app::State& state) { return portal::refresh_portal(state, false); });
    updates::register_owner(owners, services);
}

} // namespace korvel::core
