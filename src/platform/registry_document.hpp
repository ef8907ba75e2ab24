#pragma once
// One hive's document ({"keys": {path: {"values": {name: {"type", "data"}}}}}) and the operations on it, shared
// by the file store and the test double so both match names and convert data the same way. Members the format
// does not know are kept as they were.
#include "platform/registry.hpp"

#include <boost/json.hpp>

namespace korvel::platform::detail {

inline constexpr const char* kKeyNotFound = "Раздел реестра не найден";
inline constexpr const char* kBadKeyPath = "Недопустимый путь раздела реестра";
inline constexpr const char* kBadValueData = "Недопустимые данные значения реестра";

// The names of a key path; "" is the hive's root. An empty name inside the path is an error.
[[nodiscard]] Result<std::vector<std::string>> split_key_path(std::string_view path);

class HiveDocument {
public:
    HiveDocument();
    // Validates the whole document: any malformed key, value, type or data makes it an error.
    [[nodiscard]] static Result<HiveDocument> parse(std::string_view text);
    // Indented JSON, one member per line, so a person can read and edit the file.
    [[nodiscard]] std::string serialize() const;

    Result<void> create_key(std::string_view path);
    [[nodiscard]] Result<bool> key_exists(std::string_view path) const;
    [[nodiscard]] Result<std::optional<RegistryValue>> read_value(std::string_view path, std::string_view name) const;
    Result<void> write_value(std::string_view path, std::string_view name, const RegistryValue& value);
    Result<bool> delete_value(std::string_view path, std::string_view name);
    // Creates the key and applies the changes in order; on an error the document may hold some of them, so the
    // caller keeps only a document that succeeded.
    Result<std::vector<std::optional<RegistryValue>>> update_values(std::string_view path,
                                                                    std::span<const ValueChange> changes);
    [[nodiscard]] Result<std::vector<std::string>> list_values(std::string_view path) const;
    [[nodiscard]] Result<std::vector<std::string>> list_subkeys(std::string_view path) const;

private:
    boost::json::object root_;
    boost::json::object& keys();
    [[nodiscard]] const boost::json::object* keys() const;
};

// JSON form of a value ({"type": ..., "data": ...}) and back.
[[nodiscard]] Result<boost::json::object> value_to_json(const RegistryValue& value);
[[nodiscard]] Result<RegistryValue> value_from_json(const boost::json::value& json);

} // namespace korvel::platform::detail
