#pragma once
// The terms gate and the `agreement` command: what the pages may do before the user agreement is accepted, and how
// they ask for the state, report a legal panel on screen and store the acceptance.
#include "app/state.hpp"
#include "platform/environment.hpp"
#include "platform/win_path.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::terms {

inline constexpr std::string_view kAcceptFirst = "Сначала примите условия использования";
inline constexpr std::string_view kOpenTermsFirst = "Сначала откройте условия";
inline constexpr std::string_view kForeignWindow = "Неожиданный запрос соглашения";
inline constexpr std::string_view kSaveFailed = "Не удалось сохранить выбор. Проверьте доступ к локальным данным.";

// "<LOCALAPPDATA>\Korvel Launcher\Agreements\terms-v1.json" in Windows form; none without LOCALAPPDATA. It is
// never under the data root, so a data root kept under an older folder name still finds it.
[[nodiscard]] std::optional<std::string> terms_record_path(std::optional<std::string_view> local_app_data);
// The same as a host path for file access; none without LOCALAPPDATA or when it is not a drive path.
[[nodiscard]] std::optional<std::filesystem::path>
terms_record_host_path(std::optional<std::string_view> local_app_data, const platform::DriveMap& drives);

// The record's host path from this process's LOCALAPPDATA.
[[nodiscard]] std::optional<std::filesystem::path> terms_record_host_path(const platform::Environment& env);

// The start-up reading of the terms flag: false in a self-check run or without a record path.
[[nodiscard]] bool load_terms_accepted(bool preview, const std::optional<std::filesystem::path>& record,
                                       std::string_view terms_text);
// The same for the built-in terms text and the record under LOCALAPPDATA.
[[nodiscard]] bool load_terms_accepted(const platform::Environment& env, bool preview);

// The router's gate: everything once accepted; before that only the window controls and the official download.
[[nodiscard]] bool allowed_before_acceptance(const app::State& state, std::string_view message) noexcept;

// What the `agreement` command needs from the rest of the core. A hook left empty is a part of the core that is
// not built: its step is skipped.
struct AgreementHost {
    bool preview = false;                                               // self-check run
    std::vector<std::string> arguments;                                 // process arguments, the program path included
    std::string_view terms_text;                                        // the built-in terms text
    std::function<std::optional<std::filesystem::path>()> terms_record; // host path of "terms-v1.json"
    std::function<Result<void>()> show_main_window;
    std::function<Result<void>()> focus_main_window;
    std::function<void()> reset_crash_guard;       // crash-guard counter back to 0
    std::function<void()> signal_restart_handover; // a pending restart hand-over learns the pages are shown
    std::function<void()> init_reporting;          // start error reporting (first acceptance of the process)
    std::function<bool()> reporting_on;            // the process-wide reporting flag
};

// The body of the `agreement` command: a JSON boolean, or the refusal text.
[[nodiscard]] Result<json::value> handle_agreement(app::State& state, std::string_view window_label,
                                                   std::string_view action, const AgreementHost& host);

} // namespace korvel::terms
