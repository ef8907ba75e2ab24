/*
 * Turns an error number into a short Russian phrase, and wraps a caller's message in an Error
 * whose cause list holds that phrase.
 */
#include "platform/system_error.hpp"

#include <cerrno>

namespace korvel::platform {

// The number is passed in rather than read from errno here, so a caller must save it before
// another call can overwrite it.
std::string system_error_text(int error_number) {
    switch (error_number) {
    case ENOENT:
        return "Файл или папка не найдены";
    case EACCES:
    case EPERM:
        return "Отказано в доступе";
    case EEXIST:
        return "Файл уже существует";
    case ENOTDIR:
        return "Часть пути не является папкой";
    case EISDIR:
        return "Это папка, а не файл";
    case ENOSPC:
        return "Недостаточно места на диске";
    case EDQUOT:
        return "Превышена дисковая квота";
    case EROFS:
        return "Файловая система доступна только для чтения";
    case ENAMETOOLONG:
        return "Слишком длинное имя файла";
    case ELOOP:
        return "Слишком много символических ссылок в пути";
    case ENOEXEC:
        return "Файл не является программой";
    case ETXTBSY:
        return "Файл занят другим процессом";
    case EBUSY:
        return "Ресурс занят";
    case EIO:
        return "Ошибка ввода-вывода";
    case ENOMEM:
        return "Недостаточно памяти";
    case EMFILE:
    case ENFILE:
        return "Открыто слишком много файлов";
    case ESRCH:
        return "Процесс не найден";
    // On Linux EWOULDBLOCK has the same value, so it lands here too and cannot have a case of its
    // own.
    case EAGAIN:
        return "Ресурс временно недоступен";
    case EINVAL:
        return "Недопустимый аргумент";
    // The number stays in the text so that an unlisted error can still be looked up: 32 gives the
    // phrase followed by 32.
    default:
        return "Системная ошибка " + std::to_string(error_number);
    }
}

Error system_error(std::string message, int error_number) {
    return Error{std::move(message), {system_error_text(error_number)}};
}

} // namespace korvel::platform
