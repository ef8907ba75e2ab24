// The launcher's command-line and script-environment rules and its wait for an updated copy, apart from the flow
// that acts on them.
#include "launcher/launch_flow.hpp"

#include "platform/named_objects.hpp"
#include "platform/processes.hpp"

#include <algorithm>

namespace korvel::launcher {
namespace {

constexpr std::size_t kTokenLength = 32;

} // namespace

// Arguments must match exactly, in any order; repeats change nothing and unknown ones are ignored.
// An empty list leaves every flag false.
LauncherFlags read_flags(const std::vector<std::string>& args) {
    LauncherFlags flags;
    for (std::size_t i = 1; i < args.size(); ++i) {
        const auto& arg = args[i];
        if (arg == "--preview")
            flags.preview = true;
        else if (arg == "--test-instance")
            flags.test_instance = true;
        else if (arg == "--uninstall")
            flags.uninstall = true;
        else if (arg == "--tray")
            flags.tray = true;
        else if (arg == "--safe-mode")
            flags.safe_mode = true;
    }
    return flags;
}

bool is_hex_token_char(char c) { return (c >= '0' && c <= '9') || (c >= 'A' && c <= 'F') || (c >= 'a' && c <= 'f'); }

// The prefix has 10 characters, so only an argument of 42 can pass. The result is a view into the
// argument and is valid only while that text lives; its letter case is kept, and the event name is
// built from it unchanged.
std::optional<std::string_view> restart_token(std::string_view argument) {
    if (!argument.starts_with(kRestartPrefix)) return std::nullopt;
    const auto token = argument.substr(kRestartPrefix.size());
    if (token.size() != kTokenLength) return std::nullopt;
    if (!std::all_of(token.begin(), token.end(), is_hex_token_char)) return std::nullopt;
    return token;
}

EnvironmentChanges script_environment(const ScriptEnvironmentInput& input) {
    EnvironmentChanges changes;
    // This entry is made even when there is no process id, so that a value inherited from the
    // launcher's own environment does not reach the script.
    changes["KORVEL_REMOVE"] =
        input.remove_for_process ? std::optional<std::string>(std::to_string(*input.remove_for_process)) : std::nullopt;
    changes["KORVEL_RUNTIME"] = std::string(input.runtime_id);
    changes["KORVEL_INSTALL_UI"] = std::string(input.install_ui);
    changes["KORVEL_TERMS"] = std::string(input.terms);
    changes["KORVEL_PRIVACY"] = std::string(input.privacy);
    changes["KORVEL_RIGHTS"] = std::string(input.rights);
    changes["KORVEL_SETUP"] = std::string(input.quiet ? "quiet" : "interactive");
    changes["KORVEL_SOURCE"] = input.source;
    changes["LOCALAPPDATA"] = input.local_app_data;
    return changes;
}

// A set event, an ended copy and an exhausted wait all return success, so the caller cannot tell
// them apart. The process is queried only after a wait times out, so with the default step an
// ended copy is noticed after about 500 ms at most. With zero waits it returns at once.
Result<void> wait_for_copy(platform::Event& event, platform::ChildProcess& child, const RestartWait& timing) {
    for (int step = 0; step < timing.waits; ++step) {
        auto waited = event.wait(timing.step);
        if (!waited) return std::unexpected(waited.error());
        if (*waited != platform::WaitResult::timed_out) return {};
        auto ended = child.has_ended();
        if (!ended) return std::unexpected(ended.error());
        if (*ended) return {};
    }
    return {};
}

} // namespace korvel::launcher
