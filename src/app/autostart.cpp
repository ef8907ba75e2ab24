/*
 * Compares the current user's Run value with the command this executable would register, and
 * reports whether they match. autostart_state reads the value through read_registry_string, which
 * turns raw UTF-16LE registry bytes into UTF-8 text, and sets it against the result of
 * autostart_command. An unreadable value counts as not enabled, while an unknown executable path
 * is an error.
 */
#include "app/autostart.hpp"

#include "support/utf8.hpp"

namespace korvel::app {
namespace {

// UTF-16LE data as text. Windows data need not be valid UTF-16: an unpaired surrogate reads as U+FFFD and an
// odd last byte is not part of any unit.
std::string decode_utf16le(const std::vector<std::uint8_t>& data) {
    std::u16string units;
    units.reserve(data.size() / 2);
    // Three bytes 41 00 42 give the single unit 0x0041; the bound i + 1 < size keeps the last byte
    // from being read as half a unit.
    for (std::size_t i = 0; i + 1 < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    for (std::size_t i = 0; i < units.size(); ++i) {
        const char16_t u = units[i];
        // A high surrogate followed by a low one is kept and both are stepped over, so D83D DE00
        // survives, while D83D 0041 becomes FFFD 0041.
        if (u >= 0xD800 && u <= 0xDBFF && i + 1 < units.size() && units[i + 1] >= 0xDC00 && units[i + 1] <= 0xDFFF) {
            ++i;
        } else if (u >= 0xD800 && u <= 0xDFFF) {
            units[i] = 0xFFFD;
        }
    }
    auto text = utf8::from_utf16(units);
    return text ? *text : std::string();
}

} // namespace

Result<std::string> autostart_command(const platform::Processes& processes) {
    auto exe = processes.current_exe_path();
    if (!exe) return std::unexpected(exe.error());
    // The quotes keep a path with spaces as one argument.
    return "\"" + *exe + "\" --tray";
}

Result<json::object> autostart_state(const platform::Registry& registry, const platform::Processes& processes) {
    const auto value = read_registry_string(registry, platform::Hive::current_user, kAutostartKey, kAutostartValue);
    auto command = autostart_command(processes);
    if (!command) return std::unexpected(command.error());
    json::object desktop;
    desktop["startup"] = value.has_value() && *value == *command;
    json::object out;
    out["desktop"] = std::move(desktop);
    return out;
}

Result<json::object> autostart_state(const platform::Services& services) {
    return autostart_state(services.registry, services.processes);
}

std::optional<std::string> read_registry_string(const platform::Registry& registry, platform::Hive root,
                                                std::string_view subkey, std::string_view name) {
    auto exists = registry.key_exists(root, subkey);
    if (!exists || !*exists) return std::nullopt;
    auto value = registry.read_value(root, subkey, name);
    if (!value || !*value) return std::nullopt;
    const auto& v = **value;
    if (v.type != platform::ValueType::sz && v.type != platform::ValueType::expand_sz &&
        v.type != platform::ValueType::multi_sz)
        return std::nullopt;
    std::string text = decode_utf16le(v.data);
    while (!text.empty() && text.back() == '\0') text.pop_back();
    // Runs after the trailing NULs are gone, so "a\0b\0\0" becomes "a\nb" with no line feeds at
    // the end.
    if (v.type == platform::ValueType::multi_sz)
        for (char& c : text)
            if (c == '\0') c = '\n';
    return text;
}

} // namespace korvel::app
