#pragma once
// The Windows registry as a file-backed store: one JSON document per hive in KORVEL_REGISTRY_DIR (default
// $XDG_CONFIG_HOME/korvel-registry). Key paths and value names match ignoring letter case and keep the case
// they were created with; "" names the default value. Value data is the raw Windows form, so a value read and
// written back keeps its type and bytes.
#include "support/result.hpp"

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::platform {

enum class Hive { current_user, local_machine, classes_root };

enum class ValueType { sz, expand_sz, multi_sz, dword, qword, binary };

// "REG_SZ", "REG_EXPAND_SZ", ...
[[nodiscard]] std::string_view value_type_name(ValueType type) noexcept;
[[nodiscard]] std::optional<ValueType> value_type_from_name(std::string_view name) noexcept;
// "HKCU", "HKLM", "HKCR" (the hive document's file name without ".json").
[[nodiscard]] std::string_view hive_file_stem(Hive hive) noexcept;

// Raw data as Windows stores it: REG_SZ and REG_EXPAND_SZ are UTF-16LE without an added terminator (a NUL
// stored in the document stays in the data); REG_MULTI_SZ is each string in UTF-16LE followed by a NUL, then
// a final NUL; REG_DWORD 4 and REG_QWORD 8 bytes little-endian; REG_BINARY the bytes.
struct RegistryValue {
    ValueType type = ValueType::sz;
    std::vector<std::uint8_t> data;

    [[nodiscard]] static RegistryValue string(std::string_view utf8);
    [[nodiscard]] static RegistryValue expand_string(std::string_view utf8);
    [[nodiscard]] static RegistryValue multi_string(const std::vector<std::string>& utf8_strings);
    [[nodiscard]] static RegistryValue dword(std::uint32_t number);
    [[nodiscard]] static RegistryValue qword(std::uint64_t number);
    [[nodiscard]] static RegistryValue binary(std::vector<std::uint8_t> bytes);

    friend bool operator==(const RegistryValue&, const RegistryValue&) = default;
};

// Letter case folding for key and value names. Windows compares names by upper-casing each UTF-16 unit with
// its own table; we fold ASCII, Latin-1, Greek and Cyrillic letters (the scripts names are written in here)
// and compare everything else exactly.
[[nodiscard]] std::string fold_name(std::string_view name);
[[nodiscard]] bool same_name(std::string_view a, std::string_view b);

// One value of an update: the data to set, or none to delete the value (one that is already gone counts as
// deleted).
struct ValueChange {
    std::string name;
    std::optional<RegistryValue> value;
};

class Registry {
public:
    virtual ~Registry() = default;

    // Creates the key and any missing parents (as RegCreateKeyEx). Key paths use "\" between names; an empty
    // name (leading, trailing or doubled "\") is refused.
    Result<void> create_key(Hive hive, std::string_view path) { return create_key_impl(hive, path); }
    // True when the key exists (a key exists when it or any subkey was created).
    [[nodiscard]] Result<bool> key_exists(Hive hive, std::string_view path) const {
        return key_exists_impl(hive, path);
    }
    // The value, or none when the key exists and the value does not. A missing key is an error.
    [[nodiscard]] Result<std::optional<RegistryValue>> read_value(Hive hive, std::string_view path,
                                                                  std::string_view name) const {
        return read_value_impl(hive, path, name);
    }
    // Sets the value in an existing key; a value of the same name in other letter case is replaced and keeps
    // its name's spelling.
    Result<void> write_value(Hive hive, std::string_view path, std::string_view name, const RegistryValue& value) {
        return write_value_impl(hive, path, name, value);
    }
    // Deletes the value; false when it did not exist. A missing key is an error.
    Result<bool> delete_value(Hive hive, std::string_view path, std::string_view name) {
        return delete_value_impl(hive, path, name);
    }
    // Creates the key when it is missing and applies every change in one replacement of the hive, so a reader, a
    // crash or a kill sees all of them or none. Answers what each changed name held before, in the order of
    // `changes` (none: it did not exist). A value that cannot be read fails the update before anything is written.
    Result<std::vector<std::optional<RegistryValue>>> update_values(Hive hive, std::string_view path,
                                                                    std::span<const ValueChange> changes) {
        return update_values_impl(hive, path, changes);
    }
    // Names of the key's values and of its direct subkeys, in stored order.
    [[nodiscard]] Result<std::vector<std::string>> list_values(Hive hive, std::string_view path) const {
        return list_values_impl(hive, path);
    }
    [[nodiscard]] Result<std::vector<std::string>> list_subkeys(Hive hive, std::string_view path) const {
        return list_subkeys_impl(hive, path);
    }

private:
    virtual Result<void> create_key_impl(Hive hive, std::string_view path) = 0;
    [[nodiscard]] virtual Result<bool> key_exists_impl(Hive hive, std::string_view path) const = 0;
    [[nodiscard]] virtual Result<std::optional<RegistryValue>> read_value_impl(Hive hive, std::string_view path,
                                                                               std::string_view name) const = 0;
    virtual Result<void> write_value_impl(Hive hive, std::string_view path, std::string_view name,
                                          const RegistryValue& value) = 0;
    virtual Result<bool> delete_value_impl(Hive hive, std::string_view path, std::string_view name) = 0;
    virtual Result<std::vector<std::optional<RegistryValue>>>
    update_values_impl(Hive hive, std::string_view path, std::span<const ValueChange> changes) = 0;
    [[nodiscard]] virtual Result<std::vector<std::string>> list_values_impl(Hive hive, std::string_view path) const = 0;
    [[nodiscard]] virtual Result<std::vector<std::string>> list_subkeys_impl(Hive hive,
                                                                             std::string_view path) const = 0;
};

// The Run key and value kept in step with the desktop's autostart entry.
inline constexpr std::string_view kRunKeyPath = "Software\\Microsoft\\Windows\\CurrentVersion\\Run";
inline constexpr std::string_view kAutostartValueName = "Korvel-Community-Launcher";
// The XDG autostart entry's file name in $XDG_CONFIG_HOME/autostart/.
inline constexpr std::string_view kAutostartDesktopFileName = "korvel-community-launcher.desktop";

} // namespace korvel::platform
