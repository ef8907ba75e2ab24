#pragma once
// Starting the RAGE Multiplayer client connected to a server: the router's launch form (address refresh),
// `connect_to_server` with its connect mutex, refusals, launch values and their restoration, `start_in_folder`,
// and "stopWait:".
#include "app/frame.hpp"
#include "app/state.hpp"
#include "platform/services.hpp"
#include "support/clock.hpp"
#include "support/json.hpp"
#include "support/result.hpp"

#include <chrono>
#include <functional>
#include <string>
#include <string_view>

namespace korvel::game {

inline constexpr std::string_view kConnectMutex = "Local\\Korvel-Launcher-Connect";

inline constexpr const char* kPickEdition = "Выберите версию GTA V";
inline constexpr const char* kUnknownEdition = "Неизвестная версия GTA V";
inline constexpr const char* kRefreshFailed =
    "Не удалось обновить адрес сервера. Проверьте соединение и повторите попытку.";
inline constexpr const char* kLaunchInPreview = "Запуск отключён в предпросмотре";
inline constexpr const char* kPickVersion = "Выберите версию";
inline constexpr const char* kLaunchBusy = "Идёт запуск RAGE MP";
inline constexpr const char* kAlreadyRunning =
    "GTA V или RAGE MP уже запущены. Проверьте окно клиента и завершите предыдущий запуск.";
inline constexpr const char* kEditionMissing = "Файлы выбранной версии GTA V не найдены. Проверьте папку в настройках.";
inline constexpr const char* kRefreshList = "Обновите список серверов";
inline constexpr const char* kPickRage = "Укажите ragemp_v.exe в настройках";
inline constexpr const char* kServerUnavailable = "Сервер недоступен. Обновите список.";
inline constexpr const char* kNoRageFolder = "Не найдена папка RAGE MP";
inline constexpr const char* kRageStartFailed = "Не удалось запустить RAGE MP. Проверьте доступ к файлу ragemp_v.exe.";
inline constexpr const char* kRestoreFailed = "Не удалось полностью восстановить настройки RAGE MP";
inline constexpr const char* kNoFolder = "Нет папки";
inline constexpr const char* kPreview = "Предпросмотр";

// The router refreshes an address older than this before connecting; connect refuses one older than the other.
inline constexpr std::chrono::seconds kRefreshAge{119};
inline constexpr std::chrono::seconds kMaxAddressAge{179};

// Refreshes the server list ({"list", "news"} on success); the portal supplies it.
using ListRefresh = std::function<Result<json::object>(app::State&)>;
// A new wait id (UUID v4 text); fails when the random source cannot be read.
using WaitIdSource = std::function<Result<std::string>()>;

struct LaunchContext {
    app::State& state;
    platform::Services platform;
    bool preview = false;
    const MonotonicClock& clock;
    WaitIdSource wait_id;
};

// Starts the program alone in a session of its own (standard input on /dev/null), in its own folder, without
// waiting; the handle is dropped.
[[nodiscard]] Result<void> start_in_folder(platform::Processes& processes, std::string_view exe);

// The whole launch message ("server3:Enhanced") → {"game", "pending", "waitId", "rageRunning", "elapsed"}.
[[nodiscard]] Result<json::object> connect_to_server(const LaunchContext& context, std::string_view message);

// The router's launch form: checks the edition, refreshes an old or missing address (its result emitted first),
// connects and emits the reply. `refresh` may be empty while the portal is not built: the step is skipped.
[[nodiscard]] Result<void> launch_form(const LaunchContext& context, host::Application& app, const ListRefresh& refresh,
                                       std::string_view message);

// "stopWait:": ends the pending launch when `wait_id` is its id, then sends the launch status ("cancelled" set
// when this call ended the wait and no game runs).
[[nodiscard]] Result<void> stop_wait(const LaunchContext& context, host::Application& app, std::string_view wait_id);

} // namespace korvel::game
