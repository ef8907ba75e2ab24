#include "core/core_start.hpp"

#include "app/startup.hpp"
#include "core/large_stack.hpp"
#include "host/webkit_application.hpp"
#include "platform/services.hpp"
#include "support/blocking_pool.hpp"
#include "support/process_info.hpp"

#include <cstdio>
#include <cstdlib>
#include <system_error>

namespace korvel::core {
namespace {

constexpr const char* kApplicationId = "com.halvorn.korvel-launcher";
constexpr std::string_view kPreviewStartVariable = "KORVEL_PREVIEW_START";
constexpr int kStartFailedExit = 1;

[[noreturn]] void end_process(int code) {
    // `_Exit` need not flush stdio, so buffered output could be lost without this.
    std::fflush(nullptr);
    // The pool's threads and the frame's workers may still run here; ending without static destruction keeps them
    // from meeting torn-down objects on the way out.
    std::_Exit(code);
}

[[noreturn]] void fail_start(const Error& error) {
    std::fprintf(stderr, "%s\n", error.full_text().c_str());
    end_process(kStartFailedExit);
}

} // namespace

void start_core(const OwnerRegistration& registration) {
    process_info::capture();
    auto system = platform::SystemServices::create();
    if (!system) fail_start(wrap(system.error(), std::string(app::kProductName)));
    // Everything below lives until the process ends.
    auto* owned_system = system->release();
    const platform::Services services = owned_system->services();
    const std::vector<std::string>& arguments = process_info::arguments();
    const app::RunMode mode = app::RunMode::from_arguments(arguments);

    auto* owners = new app::Owners;
    // The services copy on the heap is never freed; the `CoreServices` around it is a temporary
    // and ends with this statement.
    registration(*owners, app::CoreServices{*new platform::Services(services), arguments, mode});

    auto* pool = new BlockingPool;
    auto& parts = *new app::StartupParts{
        .platform = services,
        .arguments = arguments,
        .owners = *owners,
        .make_application =
            [] {
                return host::create_webkit_application(
                    {.identifier = kApplicationId, .name = std::string(app::kProductName)});
            },
        .blocking =
            [pool](std::function<void()> task) {
                // A refused task is dropped; the message is its only trace, as the caller gets no
                // result.
                if (!pool->submit(std::move(task))) std::fprintf(stderr, "korvel: blocking pool refused a task\n");
            },
        .large_stack = run_with_stack,
        .preview_start = services.environment.get_raw(kPreviewStartVariable),
        .working_dir = {},
    };
    // With an error code this overload reports a failed lookup without throwing; the path is then
    // empty and the start goes on.
    std::error_code cwd_error;
    parts.working_dir = std::filesystem::current_path(cwd_error);

    auto outcome = app::run(parts);
    // The process ends right after the loop, so the running core stays in place for the threads still using it.
    (void)parts.running.release();
    if (!outcome) fail_start(outcome.error());
    if (std::holds_alternative<app::HandedOver>(*outcome)) return;
    end_process(std::get<int>(*outcome));
}

} // namespace korvel::core
