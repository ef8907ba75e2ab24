/*
 * Builds one JSON object from hardware queries, registry values and the game and client lookups.
 * Processor load needs two samples, so the first is taken before the other queries and the second
 * after them, which lets their running time count towards the measuring window. The small helpers
 * turn raw readings into figures or into none, and the summary writes none as null.
 */
#include "game/hardware_summary.hpp"

#include "app/autostart.hpp"
#include "game/client_location.hpp"
#include "game/installations.hpp"

#include <charconv>
#include <thread>

namespace korvel::game {
namespace {

constexpr double kGigabyte = 1073741824.0;

// Keeps the fraction, unlike installed_gigabytes: 536870912 bytes give 0.5.
double gigabytes(std::uint64_t bytes) { return static_cast<double>(bytes) / kGigabyte; }

} // namespace

// Adding half a gigabyte before the truncating division rounds to the nearest: 524288 KiB gives 1,
// 524287 gives 0.
std::uint64_t installed_gigabytes(std::uint64_t kib) { return (kib + 524288U) / 1048576U; }

std::optional<std::uint64_t> processor_usage(const Result<platform::ProcessorTimes>& first,
                                             const Result<platform::ProcessorTimes>& second) {
    if (!first || !second) return std::nullopt;
    const auto total_before = first->kernel + first->user;
    const auto total_after = second->kernel + second->user;
    // Tested before subtracting, so the differences below cannot come from a counter that went
    // backwards.
    if (total_after < total_before || second->idle < first->idle) return std::nullopt;
    const auto total = total_after - total_before;
    const auto idle = second->idle - first->idle;
    if (total == 0 || idle > total) return std::nullopt;
    // Idle time is taken as part of the total. If kernel grows by 300, user by 100 and idle by
    // 300, the total is 400 and the load is 100 * 100 / 400 = 25.
    return (total - idle) * 100 / total;
}

std::optional<std::uint32_t> build_number(std::string_view text) {
    std::uint32_t value = 0;
    if (text.empty() || text.front() < '0' || text.front() > '9') return std::nullopt;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, 10);
    // The whole text must be consumed: "22631" is accepted, "22631a" stops early and gives none,
    // and 4294967296 is out of range.
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

json::value volume_json(const platform::Hardware& hardware, std::string_view windows_path) {
    auto volume = hardware.volume(windows_path);
    if (!volume) return nullptr;
    json::object out;
    out["drive"] = volume->drive;
    out["free"] = gigabytes(volume->free_bytes);
    out["total"] = gigabytes(volume->total_bytes);
    // Null means the drive kind is unknown, which is different from false.
    out["ssd"] = volume->ssd ? json::value(*volume->ssd) : json::value(nullptr);
    return out;
}

json::object hardware_summary(const platform::Services& services, const platform::Hardware& hardware,
                              std::string_view data_root, const SummaryClock& clock) {
    const auto started = clock.now();
    const auto first = hardware.processor_times();

    const auto games = find_games(services);
    json::object volumes;
    // Keyed by edition; if two games shared one, the later would replace the earlier.
    for (const auto& game : games) volumes[game.edition] = volume_json(hardware, game.dir);
    if (games.empty()) volumes["default"] = volume_json(hardware, data_root);

    const auto installed = hardware.installed_memory_kib();
    const auto memory = hardware.memory_status();
    // The registry name is preferred, and the hardware query is asked only when it is missing.
    auto cpu =
        app::read_registry_string(services.registry, platform::Hive::local_machine, kProcessorKey, kProcessorValue);
    if (!cpu) cpu = hardware.processor_name();
    const auto build_text =
        app::read_registry_string(services.registry, platform::Hive::local_machine, kWindowsKey, kBuildValue);
    const auto build = build_text ? build_number(*build_text) : std::nullopt;

    json::array gpu;
    for (const auto& adapter : hardware.adapters()) {
        json::object entry;
        entry["name"] = adapter.name;
        entry["vram"] =
            adapter.dedicated_bytes ? json::value(gigabytes(*adapter.dedicated_bytes)) : json::value(nullptr);
        gpu.push_back(std::move(entry));
    }

    const auto elapsed = clock.now() - started;
    // Sleeps only for what is left of the window: after 120 ms of queries, 230 ms remain. Sampling
    // sooner would measure too short a span.
    if (elapsed < kUsageWindow) clock.sleep(kUsageWindow - elapsed);
    const auto usage = processor_usage(first, hardware.processor_times());

    json::object out;
    out["games"] = games_json(games);
    out["cpu"] = cpu ? json::value(*cpu) : json::value(nullptr);
    out["usage"] = usage ? json::value(*usage) : json::value(nullptr);
    out["build"] = build ? json::value(*build) : json::value(nullptr);
    // A figure that could not be read is null, never 0: the pages then show it as unknown and advise nothing on it.
    const bool memory_known = memory && memory->total_bytes > 0;
    out["ram"] = installed && *installed > 0 ? json::value(installed_gigabytes(*installed)) : json::value(nullptr);
    out["usable"] = memory_known ? json::value(gigabytes(memory->total_bytes)) : json::value(nullptr);
    out["available"] = memory_known ? json::value(gigabytes(memory->available_bytes)) : json::value(nullptr);
    // With no adapters this is an empty array, not null.
    out["gpu"] = std::move(gpu);
    out["volumes"] = std::move(volumes);
    const auto rage = find_ragemp_exe(services);
    out["ragePath"] = rage ? json::value(*rage) : json::value(nullptr);
    // Always a string, and it may name a file that does not exist, whereas "ragePath" is null when
    // nothing was found.
    out["official"] = official_launcher_path(services);
    return out;
}

} // namespace korvel::game
