#pragma once
// The `population` command: one server's player history from the population-history service, checked strictly
// against the server that was asked for. Nothing is kept between calls.
#include "app/frame.hpp"
#include "portal/population_reader.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <chrono>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::portal {

inline constexpr const char* kPopulationLocked = "Недоступно до принятия соглашения";
inline constexpr const char* kBadServerNumber = "Некорректный номер сервера";
inline constexpr const char* kUnknownPopulationServer = "Неизвестный сервер";
inline constexpr const char* kPopulationFailed = "Не удалось получить график";
inline constexpr const char* kPopulationUnavailable = "История онлайна недоступна";

// 512 KiB holds a month of readings with room to spare; more is not an answer for one chart.
inline constexpr std::uint64_t kPopulationBodyLimit = 512 * 1024;
// The service is asked while a dialog waits; a slow answer is dropped rather than left to hang.
inline constexpr std::chrono::milliseconds kPopulationTimeout{8000};

[[nodiscard]] std::string population_url(std::uint32_t id, std::string_view range);

// Blocking. Any failure's reason is for tests only: the command answers one text for all of them.
[[nodiscard]] Result<std::vector<PopulationSample>>
fetch_population_history(std::uint32_t id, std::string_view name, std::string_view range,
                         std::chrono::milliseconds timeout = kPopulationTimeout);

// The command body; runs on the blocking pool.
[[nodiscard]] Result<json::value> population_command(app::Frame& frame, std::string_view window,
                                                     std::string_view server, std::string_view range,
                                                     std::chrono::milliseconds timeout = kPopulationTimeout);

} // namespace korvel::portal
