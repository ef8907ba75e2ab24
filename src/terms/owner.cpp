/*
 * Plugs the terms code into the core's frame. At registration, register_owner stores the gate
 * rule, the start-up reader of the acceptance flag and the agreement command. The first two need
 * only the message or the environment, while the command gets an AgreementHost built from the
 * running frame on each call.
 */
#include "terms/owner.hpp"

#include "app/frame.hpp"
#include "terms/agreement.hpp"
#include "terms/legal_texts.hpp"

namespace korvel::terms {
namespace {

// The frame's operations as the command needs them; the frame itself skips the parts of the core not built.
AgreementHost agreement_host(app::Frame& frame) {
    // The callbacks hold the frame by reference, so neither the host nor a copy of one of them may
    // outlive it.
    AgreementHost host;
    host.preview = frame.mode.preview;
    host.arguments = frame.arguments;
    host.terms_text = builtin_terms_text();
    host.terms_record = [&frame] { return terms_record_host_path(frame.platform.environment); };
    host.show_main_window = [&frame] { return frame.show_main_window(); };
    host.focus_main_window = [&frame] { return frame.focus_main_window(); };
    host.reset_crash_guard = [&frame] { frame.reset_crash_guard(); };
    host.signal_restart_handover = [&frame] { frame.signal_restart_handover(); };
    host.init_reporting = [&frame] { frame.init_reporting(); };
    host.reporting_on = [&frame] { return frame.reporting_on(); };
    return host;
}

} // namespace

void register_owner(app::Owners& owners, const app::CoreServices& services) {
    owners.terms.allowed_before_acceptance = [](const app::State& state, std::string_view message) {
        return allowed_before_acceptance(state, message);
    };
    // The environment is kept by reference and must outlive this reader; the preview flag is
    // copied now.
    owners.terms.load_terms_accepted = [&env = services.platform.environment, preview = services.mode.preview] {
        return load_terms_accepted(env, preview);
    };
    owners.commands.agreement = [](app::Frame& frame, std::string_view window, std::string_view action) {
        return handle_agreement(frame.state, window, action, agreement_host(frame));
    };
}

} // namespace korvel::terms
