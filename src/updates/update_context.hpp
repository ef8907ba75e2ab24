#pragma once
// What the update code needs of the running core, gathered once per call by the owner (from the frame) or by a
// test (from doubles and local fixtures).
#include "app/state.hpp"
#include "platform/named_objects.hpp"
#include "platform/update_files.hpp"
#include "support/clock.hpp"
#include "support/json.hpp"
#include "support/result.hpp"
#include "updates/release_feed.hpp"

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <source_location>
#include <string>
#include <string_view>

namespace korvel::updates {

// What the swap gets once the download is proved: the files and the restart hand-over's event.
struct SwapRequest {
    std::string exe_path;      // Windows-form, the running program
    std::string download_path; // the verified download beside it
    std::string backup_path;   // where the running program's bytes are kept
    ReleaseCandidate release;
    platform::Event& event; // manual reset, not signalled
    std::string token;      // 32 lower-case hexadecimal digits
};

struct UpdateContext {
    app::State& state;
    ReleaseSource source;
    platform::UpdateFiles& files;
    platform::NamedObjects& objects;
    bool preview = false;
    // The running program, Windows-form.
    std::function<Result<std::string>()> current_exe_path;
    // The shared web client's strict text fetch.
    std::function<Result<std::string>(std::string_view url)> fetch_text;
    std::function<void(json::object)> emit;
    // The data root as a host path; empty when it cannot be found.
    std::function<std::filesystem::path()> data_root;
    // Answers a report id; absent while reports are not built.
    std::function<std::optional<std::string>(std::string_view kind, std::source_location where)> record_report;
    // The game's launch status; absent while the game owner is not built.
    std::function<json::object()> launch_status;
    // Puts the verified download in place and starts it; absent until the swap is built.
    std::function<Result<void>(const SwapRequest&)> swap;
    std::function<void(int code)> request_exit;
    std::function<std::string_view()> release_notes;
    MonotonicClock* clock = &steady_clock();
    std::function<void(std::chrono::milliseconds)> sleep;
};

} // namespace korvel::updates
