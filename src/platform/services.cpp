/*
 * Builds the real services in dependency order: the environment comes first because the registry,
 * named objects, processes and windows are set up from it. If named objects fail, the half-built
 * bundle is destroyed and their error returned.
 */
#include "platform/services.hpp"

namespace korvel::platform {

Result<std::unique_ptr<SystemServices>> SystemServices::create() {
    auto out = std::unique_ptr<SystemServices>(new SystemServices());
    out->environment_ = make_process_environment();
    out->registry_ = make_file_registry(*out->environment_);
    auto objects = make_file_named_objects(*out->environment_);
    if (!objects) return std::unexpected(objects.error());
    out->objects_ = std::move(*objects);
    out->processes_ = make_proc_processes(out->environment_->drive_map());
    out->links_ = make_desktop_links();
#if KORVEL_PLATFORM_HAVE_XCB
    out->windows_ = make_x11_windows(*out->environment_);
#endif
    return out;
}

} // namespace korvel::platform
