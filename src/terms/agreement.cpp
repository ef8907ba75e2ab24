/*
 * Holds back what the pages may ask for until the user agreement is accepted, and runs the command
 * that gets it accepted. The command moves the shared state in order: "shown" sets the shown flag,
 * "accept" needs that flag and claims the accepted one, and "offerReports" needs acceptance. The
 * message gate reads the same accepted flag. Separate functions locate the stored record and tell
 * whether it counts for the current text.
 */
#include "terms/agreement.hpp"

#include "terms/acceptance.hpp"
#include "terms/legal_texts.hpp"

#include <algorithm>
#include <array>

namespace korvel::terms {
namespace {

constexpr std::string_view kMainWindow = "main";
constexpr std::string_view kRecordTail = "Korvel Launcher\\Agreements\\terms-v1.json";
// The window controls and the official client's download page stay usable so the user can always leave or get
// the official client without agreeing to anything.
constexpr std::array<std::string_view, 4> kAllowedBeforeAcceptance = {"close", "min", "max", "download"};

std::unexpected<Error> refuse(std::string_view text) { return fail(std::string(text)); }

Result<json::value> shown(app::State& state, const AgreementHost& host) {
    if (state.ui_ready.load()) return refuse(kOpenTermsFirst);
    if (!host.preview) {
        if (host.show_main_window) {
            // A window that cannot be shown ends the call before `ui_shown` is set, so accepting
            // stays refused. A failed focus is ignored.
            if (auto showing = host.show_main_window(); !showing) return std::unexpected(showing.error());
        }
        if (host.focus_main_window) (void)host.focus_main_window();
    }
    if (host.reset_crash_guard) host.reset_crash_guard();
    // Set before the hand-over signal, so whoever reacts to it already finds the flag.
    state.ui_shown.store(true);
    if (host.signal_restart_handover) host.signal_restart_handover();
    return json::value(state.terms_accepted.load());
}

Result<json::value> accept(app::State& state, const AgreementHost& host) {
    if (state.terms_accepted.load() || !state.ui_shown.load()) return refuse(kOpenTermsFirst);
    if (!host.preview) {
        // An empty hook counts as no record path, so outside a self-check run acceptance fails
        // rather than being kept in memory alone.
        const auto record = host.terms_record ? host.terms_record() : std::nullopt;
        // Without LOCALAPPDATA there is nowhere to keep the choice; that is a save failure like any other.
        if (!record || !save_acceptance(*record, host.terms_text)) return refuse(kSaveFailed);
    }
    // The record is saved first: with the flag set before a failed save, later messages would pass
    // the gate without a stored choice. A self-check run gets here without writing. Reporting
    // starts only for a call whose claim answers true.
    if (app::claim(state.terms_accepted) && host.init_reporting) host.init_reporting();
    return json::value(true);
}

Result<json::value> offer_reports(const app::State& state, const AgreementHost& host) {
    if (!state.terms_accepted.load()) return refuse(kOpenTermsFirst);
    if (host.reporting_on && host.reporting_on()) return json::value(false);
    // An argument of exactly "--tray" turns the offer off.
    const bool tray = std::ranges::find(host.arguments, std::string_view("--tray")) != host.arguments.end();
    return json::value(!tray);
}

} // namespace

std::optional<std::string> terms_record_path(std::optional<std::string_view> local_app_data) {
    if (!local_app_data || local_app_data->empty()) return std::nullopt;
    return platform::join(*local_app_data, kRecordTail);
}

std::optional<std::filesystem::path> terms_record_host_path(std::optional<std::string_view> local_app_data,
                                                            const platform::DriveMap& drives) {
    const auto record = terms_record_path(local_app_data);
    if (!record) return std::nullopt;
    auto host = drives.to_host(*record);
    if (!host) return std::nullopt;
    return std::filesystem::path(*host);
}

std::optional<std::filesystem::path> terms_record_host_path(const platform::Environment& env) {
    return terms_record_host_path(env.get(platform::kLocalAppData), env.drive_map());
}

bool load_terms_accepted(const platform::Environment& env, bool preview) {
    // Returning here keeps a self-check run from touching the environment or the file.
    if (preview) return false;
    return load_terms_accepted(false, terms_record_host_path(env), builtin_terms_text());
}

bool load_terms_accepted(bool preview, const std::optional<std::filesystem::path>& record,
                         std::string_view terms_text) {
    if (preview || !record) return false;
    return is_accepted(*record, terms_text);
}

bool allowed_before_acceptance(const app::State& state, std::string_view message) noexcept {
    if (state.terms_accepted.load()) return true;
    // Names are matched whole and by case, so an unknown or differently written message is held
    // back.
    return std::ranges::find(kAllowedBeforeAcceptance, message) != kAllowedBeforeAcceptance.end();
}

Result<json::value> handle_agreement(app::State& state, std::string_view window_label, std::string_view action,
                                     const AgreementHost& host) {
    // The window is checked before the action, so another window cannot even read the status.
    if (window_label != kMainWindow) return refuse(kForeignWindow);
    if (action == "status") return json::value(state.terms_accepted.load());
    if (action == "shown") return shown(state, host);
    if (action == "accept") return accept(state, host);
    if (action == "offerReports") return offer_reports(state, host);
    return refuse(kOpenTermsFirst);
}

} // namespace korvel::terms
