#pragma once
// The install request: checks, the download with one retry, progress and cancellation, the size and digest
// checks, the restart event, the swap, and what stays on disk afterwards.
#include "portal/http_client.hpp"
#include "updates/update_context.hpp"

#include <optional>
#include <string_view>

namespace korvel::updates {

inline constexpr const char* kPreviewRefused = "Condition failed: `!preview()`";
inline constexpr const char* kNothingOffered = "Проверьте обновления";
inline constexpr const char* kVersionChanged = "Версия изменилась";
inline constexpr const char* kReleaseChanged = "Выпуск изменился. Проверьте обновления.";
inline constexpr const char* kGameRunning = "Игра снова запущена. Повторите установку после выхода из игры.";
inline constexpr const char* kNotLocalExe = "Нужен локальный EXE";
inline constexpr const char* kNoLauncherFolder = "Нет папки лаунчера";
inline constexpr const char* kFreeSpaceUnknown = "Не удалось проверить свободное место в папке лаунчера";
inline constexpr const char* kDownloadFailed = "Не удалось скачать обновление с GitHub. Проверьте соединение.";
inline constexpr const char* kSizeMismatch = "Размер обновления не совпадает с релизом";
inline constexpr const char* kWriteFailed = "Не удалось записать обновление на диск";
inline constexpr const char* kInterruptedTwice =
    "Загрузка прервалась дважды. Проверьте соединение и повторите обновление.";
inline constexpr const char* kDigestMismatch = "Не совпадает SHA-256";
inline constexpr const char* kRestartNotPrepared = "Не удалось подготовить перезапуск";
inline constexpr const char* kDownloadCancelled = "Загрузка отменена";

// Room the update needs beyond its own size: the backup is a second copy, and the disk must not end up full.
inline constexpr std::uint64_t kFreeSpaceMargin = 8 * 1024 * 1024;
// A 200 MB asset on a slow link; the window cannot close meanwhile, but a cancel ends it at once.
inline constexpr std::chrono::seconds kDownloadTimeout{480};
inline constexpr std::chrono::seconds kRetryPause{2};

// Whether a request that failed before the status line retries: only failures a second try can mend.
[[nodiscard]] bool retries_request_failure(portal::HttpFailure kind) noexcept;

// "Недостаточно места ... N МБ." when `available` is below size + margin.
[[nodiscard]] std::optional<std::string> free_space_refusal(std::uint64_t size, std::uint64_t available);

// The whole install; refusals and failures come back as errors, a cancel as success with its event sent.
Result<void> install_update(UpdateContext& context, std::string_view version, bool after);
// Also the rollback's path. The caller holds update_lock.
Result<void> download_and_install(UpdateContext& context, const ReleaseCandidate& release);

// "install:"/"installAfter:": an error becomes {"installError", "eventId"} and an "UpdateInstall" report.
void handle_install(UpdateContext& context, std::string_view version, bool after);

void cancel_download(app::State& state, std::string_view id_text);
[[nodiscard]] bool download_cancelled(const app::State& state);

// Moves the versioned backup to `backups_folder`\previous.exe.bak, replacing an older copy.
Result<void> keep_previous_backup(platform::UpdateFiles& files, std::string_view backup_path,
                                  std::string_view backups_folder);

// Clears what an interrupted update left (update_names.hpp), under the update lock: downloads and copies that no
// running install holds, and versioned backups whose hand-over has ended, finished as the update would have.
// Called once by a new process before it looks for updates.
void remove_update_leftovers(UpdateContext& context);

} // namespace korvel::updates
