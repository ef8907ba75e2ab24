/*
 * Turns a Windows command line into a desktop autostart entry and keeps the file on disk in step
 * with it. sync_autostart_entry drives the work through autostart_entry_text, which splits the
 * command, translates the program to a host path, quotes the arguments for Exec and then escapes
 * the whole line. When that yields no text the entry is removed; otherwise the folders are made
 * and the file is replaced through a temporary one. The functions keep no state between calls.
 */
#include "platform/autostart_entry.hpp"

#include "platform/system_error.hpp"

#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace korvel::platform::detail {
namespace {

constexpr const char* kEntryFailed = "Не удалось обновить автозапуск рабочего стола";

// An empty argument needs quotes too: bare, it would leave nothing between two blanks and vanish
// from the command. The percent sign is not in the set because exec_argument doubles it with or
// without quotes.
bool needs_quotes(const std::string& arg) {
    if (arg.empty()) return true;
    for (char c : arg) {
        if (std::string_view(" \t\n\"'\\><~|&;$*?#()`").find(c) != std::string_view::npos) return true;
    }
    return false;
}

// Quoting of the Exec key (freedesktop desktop-entry rules), before the string-value escaping of the whole line.
std::string exec_argument(const std::string& arg) {
    std::string out;
    const bool quote = needs_quotes(arg);
    if (quote) out += '"';
    for (char c : arg) {
        if (quote && (c == '"' || c == '`' || c == '$' || c == '\\')) out += '\\';
        if (c == '%') out += '%'; // field codes are expanded by the desktop: a literal % is written twice
        out += c;
    }
    if (quote) out += '"';
    return out;
}

// String-value escaping of a desktop entry: a backslash is written as two.
std::string escape_value(const std::string& text) {
    // Runs over text that exec_argument has already quoted, so one backslash ends up as four: C:\x
    // becomes "C:\\x" there and "C:\\\\x" here.
    std::string out;
    for (char c : text) {
        if (c == '\\') out += '\\';
        out += c;
    }
    return out;
}

// A reader of the path finds either the old entry or the complete new one, because the text is
// written to a neighbour file, flushed, and only then renamed over it. The neighbour lies in the
// same folder since rename cannot cross file systems.
Result<void> write_whole(const std::string& path, const std::string& text) {
    const std::string tmp = path + ".tmp";
    const int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0600);
    if (fd < 0) return std::unexpected(system_error(kEntryFailed, errno));
    std::size_t done = 0;
    while (done < text.size()) {
        const ssize_t n = ::write(fd, text.data() + done, text.size() - done);
        if (n < 0) {
            if (errno == EINTR) continue;
            // Saved at once, because close and unlink may overwrite errno.
            const int err = errno;
            ::close(fd);
            ::unlink(tmp.c_str());
            return std::unexpected(system_error(kEntryFailed, err));
        }
        // write may take fewer bytes than offered; the next round continues from here.
        done += static_cast<std::size_t>(n);
    }
    if (::fsync(fd) != 0 || ::close(fd) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(system_error(kEntryFailed, err));
    }
    if (::rename(tmp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(tmp.c_str());
        return std::unexpected(system_error(kEntryFailed, err));
    }
    return {};
}

} // namespace

std::vector<std::string> split_windows_command_line(std::string_view command) {
    std::vector<std::string> out;
    std::size_t i = 0;
    // The program: quotes only group, no escapes.
    std::string program;
    if (i < command.size() && command[i] == '"') {
        ++i;
        while (i < command.size() && command[i] != '"') program += command[i++];
        // Without a closing quote the program runs to the end of the command. Text glued to the
        // closing quote, as in "a"b, becomes the first argument, b.
        if (i < command.size()) ++i;
    } else {
        while (i < command.size() && command[i] != ' ' && command[i] != '\t') program += command[i++];
    }
    // Pushed even when empty, so the result has at least one element and autostart_entry_text may
    // call front().
    out.push_back(std::move(program));
    while (true) {
        while (i < command.size() && (command[i] == ' ' || command[i] == '\t')) ++i;
        if (i >= command.size()) break;
        std::string arg;
        bool in_quotes = false;
        while (i < command.size()) {
            const char c = command[i];
            if (!in_quotes && (c == ' ' || c == '\t')) break;
            if (c == '\\') {
                // Backslashes count only in front of a quote. Three and a quote give n = 3: one
                // backslash and a literal quote, which is consumed here. Two and a quote give one
                // backslash, and the quote stays for the next round to toggle in_quotes.
                std::size_t n = 0;
                while (i < command.size() && command[i] == '\\') {
                    ++n;
                    ++i;
                }
                if (i < command.size() && command[i] == '"') {
                    arg.append(n / 2, '\\');
                    if (n % 2 == 1) {
                        arg += '"';
                        ++i;
                    }
                } else {
                    arg.append(n, '\\');
                }
                continue;
            }
            if (c == '"') {
                if (in_quotes && i + 1 < command.size() && command[i + 1] == '"') {
                    arg += '"'; // "" inside quotes is a literal quote
                    i += 2;
                    continue;
                }
                in_quotes = !in_quotes;
                ++i;
                continue;
            }
            arg += c;
            ++i;
        }
        // A bare "" arrives here as an empty argument and is kept, while trailing blanks end the
        // loop before an argument is begun.
        out.push_back(std::move(arg));
    }
    return out;
}

std::optional<std::string> autostart_entry_text(std::string_view command, const DriveMap& drives) {
    // A line break would end the Exec line and turn the rest into lines of its own. The cast
    // matters where char is signed: bytes of Cyrillic text would be negative there and count as
    // below 0x20.
    for (char c : command)
        if (static_cast<unsigned char>(c) < 0x20 || c == 0x7F) return std::nullopt;
    const auto args = split_windows_command_line(command);
    auto program = drives.to_host(args.front());
    if (!program) return std::nullopt;
    std::string exec = exec_argument(*program);
    for (std::size_t i = 1; i < args.size(); ++i) exec += ' ' + exec_argument(args[i]);
    std::string text = "[Desktop Entry]\n"
                       "Type=Application\n"
                       "Name=Korvel Launcher\n"
                       "Comment=Запуск Korvel Launcher в трее при входе в систему\n";
    text += "Exec=" + escape_value(exec) + "\n";
    text += "Terminal=false\n"
            "NoDisplay=true\n"
            "X-GNOME-Autostart-enabled=true\n";
    return text;
}

Result<void> sync_autostart_entry(const std::string& autostart_dir, const std::optional<std::string>& command,
                                  const DriveMap& drives) {
    const std::string path = autostart_dir + "/" + std::string(kAutostartDesktopFileName);
    std::optional<std::string> text;
    if (command) text = autostart_entry_text(*command, drives);
    if (!text) {
        // A missing entry is already the wanted state, so ENOENT is success.
        if (::unlink(path.c_str()) != 0 && errno != ENOENT) return std::unexpected(system_error(kEntryFailed, errno));
        return {};
    }
    // The autostart folder is created like the desktop creates it; its parent is the user's config folder.
    std::string made;
    // Makes each prefix in turn: for /a/b it is /a at pos 2 and /a/b at pos 4, the full length.
    // Starting at 1 skips the leading slash, which would give an empty name.
    for (std::size_t pos = 1; pos <= autostart_dir.size(); ++pos) {
        if (pos == autostart_dir.size() || autostart_dir[pos] == '/') {
            made = autostart_dir.substr(0, pos);
            if (::mkdir(made.c_str(), 0700) != 0 && errno != EEXIST)
                return std::unexpected(system_error(kEntryFailed, errno));
        }
    }
    return write_whole(path, *text);
}

} // namespace korvel::platform::detail
