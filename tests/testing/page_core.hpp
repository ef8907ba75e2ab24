#pragma once
// The application context of a test build of the core: one page served for every path, the main window allowed
// the given host permissions, and whatever else the test core adds to the application before it runs.
#include "app/owners.hpp"
#include "host/application.hpp"

#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace korvel::testing {

inline std::function<Result<app::ContextApplier>()> page_context(std::string page,
                                                                 std::vector<std::string> permissions = {},
                                                                 std::function<void(host::Application&)> more = {}) {
    return [page = std::move(page), permissions = std::move(permissions),
            more = std::move(more)]() -> Result<app::ContextApplier> {
        return app::ContextApplier([page, permissions, more](host::Application& app) {
            app.add_capability({"main", {"main"}, permissions});
            if (more) more(app);
            app.set_page_resolver([page](std::string_view) {
                return std::optional<host::PageAsset>(host::PageAsset{"/index.html", page});
            });
        });
    };
}

} // namespace korvel::testing
