#pragma once
// The swap of a verified download into the running program's place, the start of the new version and the wait
// for its pages, with the restore of the old program when anything fails; the rollback to the previous patch and
// the integrity check of the running file.
#include "updates/update_context.hpp"

#include <chrono>
#include <functional>
#include <optional>
#include <string>

namespace korvel::updates {

inline constexpr const char* kBackupExists = "Резервная копия уже существует";
inline constexpr const char* kInstalledFileMismatch = "Ошибка проверки установленного файла";
inline constexpr const char* kNoAnswer = "Новая версия не ответила.";
inline constexpr const char* kRestored = "Обновление не удалось. Восстановлена предыдущая версия лаунчера.";
inline constexpr const char* kRestoreBackup = "Восстановите файл ";
inline constexpr const char* kSafeModeOnly = "Доступно только при безопасном запуске";
inline constexpr const char* kNoPreviousPatch = "Нет предыдущего исправления";
inline constexpr const char* kFileDiffers =
    "Файл отличается от релиза. Закройте приложение и повторно установите лаунчер из GitHub.";

struct SwapTiming {
    // 90 waits of 500 ms: a cold start of the new version with its quiet install fits well inside.
    std::chrono::milliseconds step{500};
    int waits = 90;
    std::function<void()> after_hash; // tests only: runs between the hash and the start
};

Result<void> verify_installed_update(UpdateContext& context, const SwapRequest& request, const SwapTiming& timing = {});

// The running version with its patch one lower, "X.Y.Z"; none for patch 0.
[[nodiscard]] std::optional<std::string> previous_patch(const Version& running);

Result<void> rollback_update(UpdateContext& context);
// "recover": an error becomes {"installError": text}, without report or id.
void handle_recover(UpdateContext& context);

// None when the running file is its version's signed release, otherwise the text to show.
[[nodiscard]] std::optional<std::string> check_integrity(UpdateContext& context);
void handle_integrity(UpdateContext& context);

} // namespace korvel::updates
