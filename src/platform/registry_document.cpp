/*
 * Keeps one registry hive as a JSON tree in memory and converts values between raw Windows bytes
 * and their JSON form. "keys" is a flat map from a full path to an object whose "values" maps
 * names to type and data, so a parent may exist only as the front part of a longer path. Parsing
 * checks the whole tree first, and the later operations rely on that shape without testing it
 * again. Lookups walk the entries and compare folded names, while the stored spelling stays as it
 * was created.
 */
#include "platform/registry_document.hpp"

#include "support/json.hpp"
#include "support/utf8.hpp"

#include <algorithm>
#include <array>

namespace korvel::platform {
namespace {

constexpr const char* kDamagedRoot = "Документ реестра должен быть объектом JSON";
constexpr const char* kDamagedKeys = "Поле \"keys\" должно быть объектом";
constexpr const char* kDamagedKey = "Раздел должен быть объектом с полем \"values\"";
constexpr const char* kDamagedValue = "Значение должно быть объектом с полями \"type\" и \"data\"";
constexpr const char* kUnknownType = "Неизвестный тип значения";

// Deep enough for keys > key > values > value > data array.
constexpr std::size_t kMaxDocumentDepth = 8;

struct TypeName {
    ValueType type;
    std::string_view name;
};
// One table serves both directions, so a type name that is written is also one that parsing
// accepts.
constexpr std::array<TypeName, 6> kTypeNames = {{
    {ValueType::sz, "REG_SZ"},
    {ValueType::expand_sz, "REG_EXPAND_SZ"},
    {ValueType::multi_sz, "REG_MULTI_SZ"},
    {ValueType::dword, "REG_DWORD"},
    {ValueType::qword, "REG_QWORD"},
    {ValueType::binary, "REG_BINARY"},
}};

// Decodes one code point of valid UTF-8 (the store only holds valid UTF-8) and folds it.
char32_t fold_code_point(char32_t c) {
    if (c >= U'a' && c <= U'z') return c - 0x20;
    // 0xF7 is the division sign, not a letter; subtracting 0x20 would make it equal to the
    // multiplication sign 0xD7. The sharp s at 0xDF lies outside the range and stays as it is.
    if ((c >= 0xE0 && c <= 0xFE && c != 0xF7)) return c - 0x20; // Latin-1 letters
    // The capital of U+00FF lies outside Latin-1, so the fixed distance of 0x20 does not hold for
    // it.
    if (c == 0xFF) return 0x178;
    if (c >= 0x3B1 && c <= 0x3C9 && c != 0x3C2) return c - 0x20; // Greek
    // Subtracting 0x20 would give 0x3A2, which is no letter. Mapped to 0x3A3, the final sigma
    // equals the ordinary one, since 0x3C3 - 0x20 = 0x3A3.
    if (c == 0x3C2) return 0x3A3;                                // final sigma
    if (c >= 0x430 && c <= 0x44F) return c - 0x20;               // Cyrillic а-я
    // This row sits 0x50 above its capitals, not 0x20: ё U+0451 becomes Ё U+0401.
    if (c >= 0x450 && c <= 0x45F) return c - 0x50;               // Cyrillic ѐ-џ
    return c;
}

// The first byte carries the length and the top bits, each further byte six more bits. U+0401
// takes the two-byte form: 0xC0 | 0x10 = 0xD0, then 0x80 | 0x01 = 0x81.
void append_utf8(std::string& out, char32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

// Writes the low byte first whatever the byte order of the machine, so "A" becomes 41 00. No
// terminator is added; callers that need one append it themselves.
std::vector<std::uint8_t> utf16le_bytes(std::u16string_view units) {
    std::vector<std::uint8_t> out;
    out.reserve(units.size() * 2);
    for (char16_t u : units) {
        out.push_back(static_cast<std::uint8_t>(u & 0xFF));
        out.push_back(static_cast<std::uint8_t>(u >> 8));
    }
    return out;
}

// The reverse of utf16le_bytes. An odd byte count cannot be whole units and is refused, which also
// keeps data[i + 1] in range.
Result<std::u16string> units_of(const std::vector<std::uint8_t>& data) {
    if (data.size() % 2 != 0) return fail(detail::kBadValueData);
    std::u16string units;
    units.reserve(data.size() / 2);
    for (std::size_t i = 0; i < data.size(); i += 2)
        units.push_back(static_cast<char16_t>(data[i] | (data[i + 1] << 8)));
    return units;
}

std::vector<std::uint8_t> text_data(std::string_view utf8) {
    auto units = utf8::to_utf16(utf8);
    // Text that is not UTF-8 cannot reach the store; keep what converts.
    if (!units) units = utf8::to_utf16(utf8::sanitize(utf8));
    return utf16le_bytes(*units);
}

// Takes both letter cases, although value_to_json writes lower case only; -1 marks a character
// that is no hex digit.
int hex_digit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// Built from pointer and length, so a NUL inside the text does not end it.
std::string json_string(const boost::json::string& s) { return {s.data(), s.size()}; }

// The same number can come in two kinds: value_to_json stores a uint64, while the parser yields an
// int64 whenever the number fits one. Both must be accepted, or a value would read differently
// before and after a reload. Negative numbers, those above max and those parsed as floating point
// (1.0, 1e3) are refused.
Result<std::uint64_t> json_unsigned(const boost::json::value& v, std::uint64_t max) {
    if (v.is_uint64() && v.get_uint64() <= max) return v.get_uint64();
    if (v.is_int64() && v.get_int64() >= 0 && static_cast<std::uint64_t>(v.get_int64()) <= max)
        return static_cast<std::uint64_t>(v.get_int64());
    return fail(detail::kBadValueData);
}

// Establishes the shape the other operations build on: each key is an object with a well-formed
// path, and "values", when present, is an object whose members all decode. A missing "keys" or
// "values" is allowed and means there are none. Members with other names are not looked at.
Result<void> validate_document(const boost::json::value& doc) {
    if (!doc.is_object()) return fail(kDamagedRoot);
    const auto* keys = doc.get_object().if_contains("keys");
    if (keys == nullptr) return {};
    if (!keys->is_object()) return fail(kDamagedKeys);
    for (const auto& key : keys->get_object()) {
        const std::string path(key.key());
        if (!detail::split_key_path(path)) return fail(kDamagedKey, path);
        if (!key.value().is_object()) return fail(kDamagedKey, path);
        const auto* values = key.value().get_object().if_contains("values");
        if (values == nullptr) continue;
        if (!values->is_object()) return fail(kDamagedKey, path);
        for (const auto& value : values->get_object()) {
            // Decoded only to prove that it can be; the result is dropped. The error names the key
            // path and the value, so the damaged place can be found in a large document.
            if (auto v = detail::value_from_json(value.value()); !v)
                return std::unexpected(
                    wrap(v.error(), kDamagedValue + std::string(": ") + path + "\\" + std::string(value.key())));
        }
    }
    return {};
}

// Appends v to out, with indent as the nesting level of the line it starts on (two spaces each).
// An object that holds another object is spread over lines, one member per line; other objects and
// arrays stay on one line. Member order is kept as stored.
void pretty(const boost::json::value& v, std::string& out, int indent) {
    const auto pad = [&](int n) { out.append(static_cast<std::size_t>(n) * 2, ' '); };
    switch (v.kind()) {
    case boost::json::kind::object: {
        const auto& obj = v.get_object();
        if (obj.empty()) {
            out += "{}";
            return;
        }
        // A value ({"type": ..., "data": ...}) stays on one line.
        if (std::none_of(obj.begin(), obj.end(), [](const auto& m) { return m.value().is_object(); })) {
            out += "{";
            bool first = true;
            for (const auto& m : obj) {
                if (!first) out += ", ";
                first = false;
                // Names go through the serializer to be quoted and escaped; a key path needs this,
                // since each "\" in it must be written as "\\".
                out += boost::json::serialize(boost::json::value(m.key()));
                out += ": ";
                pretty(m.value(), out, indent + 1);
            }
            out += "}";
            return;
        }
        out += "{\n";
        bool first = true;
        for (const auto& m : obj) {
            if (!first) out += ",\n";
            first = false;
            pad(indent + 1);
            out += boost::json::serialize(boost::json::value(m.key()));
            out += ": ";
            pretty(m.value(), out, indent + 1);
        }
        out += "\n";
        pad(indent);
        out += "}";
        return;
    }
    case boost::json::kind::array: {
        const auto& arr = v.get_array();
        if (arr.empty()) {
            out += "[]";
            return;
        }
        out += "[";
        bool first = true;
        for (const auto& item : arr) {
            if (!first) out += ", ";
            first = false;
            pretty(item, out, indent + 1);
        }
        out += "]";
        return;
    }
    default:
        out += json::stringify(v);
    }
}

} // namespace

std::string_view value_type_name(ValueType type) noexcept {
    for (const auto& t : kTypeNames)
        if (t.type == type) return t.name;
    // Reached only for a number outside the enumeration, as the table covers all six types.
    return "REG_SZ";
}

// The match is exact, letter case included: "reg_sz" gives none, and a document holding it is
// refused as having an unknown type.
std::optional<ValueType> value_type_from_name(std::string_view name) noexcept {
    for (const auto& t : kTypeNames)
        if (t.name == name) return t.type;
    return std::nullopt;
}

std::string_view hive_file_stem(Hive hive) noexcept {
    switch (hive) {
    case Hive::current_user:
        return "HKCU";
    case Hive::local_machine:
        return "HKLM";
    case Hive::classes_root:
        return "HKCR";
    }
    return "HKCU";
}

// Stores the text without a terminating NUL, so "ab" is four bytes: 61 00 62 00.
RegistryValue RegistryValue::string(std::string_view utf8) { return {ValueType::sz, text_data(utf8)}; }
RegistryValue RegistryValue::expand_string(std::string_view utf8) { return {ValueType::expand_sz, text_data(utf8)}; }

// Each string is closed by a NUL unit and the list by one more: {"a", "b"} gives 61 00 00 00 62 00
// 00 00 00 00. An empty list is a single NUL unit and a list of one empty string is two, a
// difference that value_to_json uses to tell them apart.
RegistryValue RegistryValue::multi_string(const std::vector<std::string>& utf8_strings) {
    RegistryValue out{ValueType::multi_sz, {}};
    for (const auto& s : utf8_strings) {
        auto bytes = text_data(s);
        out.data.insert(out.data.end(), bytes.begin(), bytes.end());
        out.data.push_back(0);
        out.data.push_back(0);
    }
    out.data.push_back(0);
    out.data.push_back(0);
    return out;
}

// Shifting gives little-endian bytes on any machine: 0x12345678 is stored as 78 56 34 12.
RegistryValue RegistryValue::dword(std::uint32_t number) {
    RegistryValue out{ValueType::dword, {}};
    for (int i = 0; i < 4; ++i) out.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    return out;
}

RegistryValue RegistryValue::qword(std::uint64_t number) {
    RegistryValue out{ValueType::qword, {}};
    for (int i = 0; i < 8; ++i) out.data.push_back(static_cast<std::uint8_t>(number >> (8 * i)));
    return out;
}

RegistryValue RegistryValue::binary(std::vector<std::uint8_t> bytes) { return {ValueType::binary, std::move(bytes)}; }

// Decodes code point by code point, folds each and encodes it again. The result serves for
// comparing only; what is stored is the caller's or the existing spelling. Bytes that do not
// decode are copied unchanged, so any input yields a result.
std::string fold_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    std::size_t i = 0;
    while (i < name.size()) {
        const auto b = static_cast<unsigned char>(name[i]);
        // The high bits of the first byte give the length: 0xD1 >> 5 is 6, hence two bytes. A
        // stray continuation byte (0x80 to 0xBF) or anything from 0xF8 up gives 0. The test that
        // follows also catches a sequence cut off by the end of the name, which keeps the reads of
        // name[i + k] in range.
        std::size_t len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
        if (len == 0 || i + len > name.size()) {
            out += name[i++]; // not UTF-8: compared exactly
            continue;
        }
        // Keeps the payload bits of the first byte; the loop shifts in six more per continuation
        // byte. For D1 91 that is 0x11, then 0x11 << 6 | 0x11 = 0x451.
        char32_t c = len == 1 ? b : len == 2 ? (b & 0x1F) : len == 3 ? (b & 0x0F) : (b & 0x07);
        bool ok = true;
        for (std::size_t k = 1; k < len; ++k) {
            const auto cont = static_cast<unsigned char>(name[i + k]);
            if ((cont >> 6) != 0x2) ok = false;
            c = (c << 6) | (cont & 0x3F);
        }
        if (!ok) {
            // Only the first byte is passed over, so a valid character starting right after it is
            // still decoded and folded.
            out += name[i++];
            continue;
        }
        append_utf8(out, fold_code_point(c));
        i += len;
    }
    return out;
}

bool same_name(std::string_view a, std::string_view b) { return fold_name(a) == fold_name(b); }

namespace detail {

// "A\B" gives A and B, and the empty path gives no names, which stands for the root of the hive.
// "\A", "A\" and "A\\B" each contain an empty name and fail, as does a NUL in a name.
Result<std::vector<std::string>> split_key_path(std::string_view path) {
    std::vector<std::string> out;
    if (path.empty()) return out;
    std::size_t start = 0;
    while (true) {
        const std::size_t end = path.find('\\', start);
        const std::string_view name = path.substr(start, end == std::string_view::npos ? path.npos : end - start);
        if (name.empty() || name.find('\0') != std::string_view::npos) return fail(kBadKeyPath, std::string(path));
        out.emplace_back(name);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return out;
}

// The reverse of value_from_json. Data that does not fit its type (an odd byte count in text, a
// number of the wrong width) fails here, so write_value cannot put it into the document.
Result<boost::json::object> value_to_json(const RegistryValue& value) {
    boost::json::object out;
    out["type"] = value_type_name(value.type);
    switch (value.type) {
    case ValueType::sz:
    case ValueType::expand_sz: {
        auto units = units_of(value.data);
        if (!units) return std::unexpected(units.error());
        auto text = utf8::from_utf16(*units);
        if (!text) return fail(kBadValueData);
        out["data"] = *text;
        break;
    }
    case ValueType::multi_sz: {
        auto units = units_of(value.data);
        if (!units) return std::unexpected(units.error());
        std::u16string u = *units;
        boost::json::array strings;
        // For {"a", "b"} the units are a 0 b 0 0. Dropping the list's NUL and then the last
        // string's leaves a 0 b, which splits at the inner NUL. Without the second step the split
        // would add an empty string at the end.
        if (!u.empty() && u.back() == 0) u.pop_back(); // the list's terminator
        // An empty list is one NUL and has nothing left here, so the array stays empty. A list of
        // one empty string is two NULs; one is left, and the loop yields a single "".
        if (!u.empty() || units->size() > 1) {
            if (!u.empty() && u.back() == 0) u.pop_back(); // the last string's terminator
            std::size_t start = 0;
            while (true) {
                const std::size_t end = u.find(char16_t{0}, start);
                // For the last string end is npos, and the huge length that results is clamped by
                // substr to the rest of the text.
                auto text = utf8::from_utf16(std::u16string_view(u).substr(start, end - start));
                if (!text) return fail(kBadValueData);
                strings.emplace_back(*text);
                if (end == std::u16string::npos) break;
                start = end + 1;
            }
        }
        out["data"] = std::move(strings);
        break;
    }
    case ValueType::dword:
    case ValueType::qword: {
        const std::size_t width = value.type == ValueType::dword ? 4 : 8;
        // The width must be exact: short data would be read past its end, and extra bytes would be
        // lost on the way to a number.
        if (value.data.size() != width) return fail(kBadValueData);
        std::uint64_t n = 0;
        for (std::size_t i = 0; i < width; ++i) n |= static_cast<std::uint64_t>(value.data[i]) << (8 * i);
        out["data"] = n;
        break;
    }
    case ValueType::binary: {
        static constexpr char kHex[] = "0123456789abcdef";
        std::string hex;
        for (auto b : value.data) {
            // High half first, so the byte 0xAB becomes "ab"; value_from_json reads the digits in
            // the same order.
            hex += kHex[b >> 4];
            hex += kHex[b & 0xF];
        }
        out["data"] = hex;
        break;
    }
    }
    return out;
}

// Used both to check a document while it is parsed and to read a value later, so what parsing lets
// in can also be read. "type" is checked first, because it decides which JSON kind "data" must
// have.
Result<RegistryValue> value_from_json(const boost::json::value& json) {
    if (!json.is_object()) return fail(kDamagedValue);
    const auto& obj = json.get_object();
    const auto* type_field = obj.if_contains("type");
    const auto* data = obj.if_contains("data");
    if (type_field == nullptr || !type_field->is_string() || data == nullptr) return fail(kDamagedValue);
    const auto type = value_type_from_name(json_string(type_field->get_string()));
    if (!type) return fail(kUnknownType, json_string(type_field->get_string()));
    switch (*type) {
    case ValueType::sz:
    case ValueType::expand_sz:
        if (!data->is_string()) return fail(kBadValueData);
        return RegistryValue{*type, text_data(json_string(data->get_string()))};
    case ValueType::multi_sz: {
        if (!data->is_array()) return fail(kBadValueData);
        std::vector<std::string> strings;
        for (const auto& item : data->get_array()) {
            if (!item.is_string()) return fail(kBadValueData);
            strings.push_back(json_string(item.get_string()));
        }
        return RegistryValue::multi_string(strings);
    }
    case ValueType::dword: {
        // A number above 4294967295 is refused here, before the cast to 32 bits could cut it.
        auto n = json_unsigned(*data, 0xFFFFFFFFull);
        if (!n) return std::unexpected(n.error());
        return RegistryValue::dword(static_cast<std::uint32_t>(*n));
    }
    case ValueType::qword: {
        auto n = json_unsigned(*data, ~0ull);
        if (!n) return std::unexpected(n.error());
        return RegistryValue::qword(*n);
    }
    case ValueType::binary: {
        if (!data->is_string()) return fail(kBadValueData);
        const auto hex = json_string(data->get_string());
        // Two digits make a byte; an odd count would leave the last one without its partner at
        // hex[i + 1].
        if (hex.size() % 2 != 0) return fail(kBadValueData);
        std::vector<std::uint8_t> bytes;
        for (std::size_t i = 0; i < hex.size(); i += 2) {
            const int hi = hex_digit(hex[i]);
            const int lo = hex_digit(hex[i + 1]);
            if (hi < 0 || lo < 0) return fail(kBadValueData);
            bytes.push_back(static_cast<std::uint8_t>(hi * 16 + lo));
        }
        return RegistryValue::binary(std::move(bytes));
    }
    }
    return fail(kUnknownType);
}

// Starts with an empty "keys", because the non-const keys() expects the member to be there
// already.
HiveDocument::HiveDocument() { root_["keys"] = boost::json::object(); }

// Yields a document only when the text parses and passes validation; otherwise the caller gets the
// error and no partial hive. The whole root is taken over, so members this code does not know
// survive to the next serialize().
Result<HiveDocument> HiveDocument::parse(std::string_view text) {
    auto doc = json::parse(text, kMaxDocumentDepth);
    if (!doc) return std::unexpected(doc.error());
    if (auto ok = validate_document(*doc); !ok) return std::unexpected(ok.error());
    HiveDocument out;
    out.root_ = std::move(doc->get_object());
    // Indexing a missing member inserts a null, which is no object, so the non-const keys() would
    // fail on it.
    if (!out.root_.contains("keys")) out.root_["keys"] = boost::json::object();
    return out;
}

std::string HiveDocument::serialize() const {
    std::string out;
    pretty(boost::json::value(root_), out, 0);
    out += '\n';
    return out;
}

boost::json::object& HiveDocument::keys() { return root_["keys"].as_object(); }
// A const lookup cannot insert the member, so this form answers null when there is no object, and
// its callers skip their loop.
const boost::json::object* HiveDocument::keys() const {
    const auto* k = root_.if_contains("keys");
    return k != nullptr && k->is_object() ? &k->get_object() : nullptr;
}

namespace {

// Joins the first count names in folded form, so paths can be compared up to any depth:
// Software\Run with count 1 gives "SOFTWARE". count must not exceed the number of names.
std::string folded_path(const std::vector<std::string>& names, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        if (i > 0) out += '\\';
        out += fold_name(names[i]);
    }
    return out;
}

// True only for keys below the prefix, not for the prefix itself. The test for "\" keeps "SOFT"
// from matching "SOFTWARE\RUN". An empty prefix is the root, above everything.
bool has_prefix(std::string_view folded_key, std::string_view folded_prefix) {
    if (folded_prefix.empty()) return true;
    return folded_key.size() > folded_prefix.size() && folded_key.substr(0, folded_prefix.size()) == folded_prefix &&
           folded_key[folded_prefix.size()] == '\\';
}

} // namespace

Result<bool> HiveDocument::key_exists(std::string_view path) const {
    auto names = split_key_path(path);
    if (!names) return std::unexpected(names.error());
    // The root exists even in an empty hive.
    if (names->empty()) return true;
    const std::string want = folded_path(*names, names->size());
    if (const auto* k = keys()) {
        for (const auto& entry : *k) {
            const std::string f = fold_name(std::string_view(entry.key()));
            // With only "Software\Run" stored, "software" exists too, through its subkey.
            if (f == want || has_prefix(f, want)) return true;
        }
    }
    return false;
}

// Adds one entry for the full path and none for its parents, since key_exists finds those through
// the longer path. A key that already has an entry is left untouched, spelling included. The empty
// path gets an entry named "", which lets the root hold values.
Result<void> HiveDocument::create_key(std::string_view path) {
    auto names = split_key_path(path);
    if (!names) return std::unexpected(names.error());
    auto& k = keys();
    const std::string want = folded_path(*names, names->size());
    for (const auto& entry : k)
        if (fold_name(std::string_view(entry.key())) == want) return {};
    // Spell each name as an existing key already spells it, so "SOFTWARE\x" lands beside "Software".
    std::vector<std::string> spelled = *names;
    // For each depth, the first stored key that shares the first i names lends the spelling of
    // name i. With "Software\Foo" stored, "SOFTWARE\Bar" is created as "Software\Bar"; Bar has no
    // model and keeps the caller's letters.
    for (std::size_t i = 1; i <= names->size(); ++i) {
        const std::string prefix = folded_path(*names, i);
        for (const auto& entry : k) {
            auto existing = split_key_path(std::string_view(entry.key()));
            if (!existing || existing->size() < i) continue;
            if (folded_path(*existing, i) == prefix) {
                spelled[i - 1] = (*existing)[i - 1];
                break;
            }
        }
    }
    std::string key_text;
    for (std::size_t i = 0; i < spelled.size(); ++i) {
        if (i > 0) key_text += '\\';
        key_text += spelled[i];
    }
    boost::json::object entry;
    entry["values"] = boost::json::object();
    k[key_text] = std::move(entry);
    return {};
}

// A missing key is an error, a missing value is an empty optional. A parent known only through its
// subkeys has no entry, so the loop finds nothing and the answer is also empty.
Result<std::optional<RegistryValue>> HiveDocument::read_value(std::string_view path, std::string_view name) const {
    auto exists = key_exists(path);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail(kKeyNotFound, std::string(path));
    // Dereferenced below without a check, because key_exists has already split the same path
    // successfully.
    auto names = split_key_path(path);
    const std::string want = folded_path(*names, names->size());
    const std::string want_name = fold_name(name);
    if (const auto* k = keys()) {
        for (const auto& entry : *k) {
            if (fold_name(std::string_view(entry.key())) != want) continue;
            const auto* values = entry.value().get_object().if_contains("values");
            if (values == nullptr) continue;
            for (const auto& v : values->get_object()) {
                if (fold_name(std::string_view(v.key())) != want_name) continue;
                auto value = value_from_json(v.value());
                if (!value) return std::unexpected(value.error());
                return std::optional<RegistryValue>(std::move(*value));
            }
        }
    }
    return std::optional<RegistryValue>();
}

Result<void> HiveDocument::write_value(std::string_view path, std::string_view name, const RegistryValue& value) {
    auto exists = key_exists(path);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail(kKeyNotFound, std::string(path));
    // Converted before anything is changed, so a value that cannot be stored leaves the document
    // as it was.
    auto json = value_to_json(value);
    if (!json) return std::unexpected(json.error());
    // A key that exists only through its subkeys has no entry to hold values yet; this adds one
    // and does nothing for a key that has its own.
    if (auto made = create_key(path); !made) return made;
    auto names = split_key_path(path);
    const std::string want = folded_path(*names, names->size());
    const std::string want_name = fold_name(name);
    for (auto& entry : keys()) {
        if (fold_name(std::string_view(entry.key())) != want) continue;
        auto& obj = entry.value().as_object();
        // Validation allows a key without "values", so a loaded document may lack it.
        if (!obj.contains("values")) obj["values"] = boost::json::object();
        auto& values = obj["values"].as_object();
        for (auto& v : values) {
            if (fold_name(std::string_view(v.key())) == want_name) {
                // Replaces the content only, so the value keeps its place in the order and the
                // spelling of its name.
                v.value() = std::move(*json);
                return {};
            }
        }
        values[name] = std::move(*json);
        return {};
    }
    return fail(kKeyNotFound, std::string(path));
}

// Answers false for a value that is not there, including in a key known only through its subkeys;
// only a bad path or a missing key is an error.
Result<bool> HiveDocument::delete_value(std::string_view path, std::string_view name) {
    auto exists = key_exists(path);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail(kKeyNotFound, std::string(path));
    auto names = split_key_path(path);
    const std::string want = folded_path(*names, names->size());
    const std::string want_name = fold_name(name);
    for (auto& entry : keys()) {
        if (fold_name(std::string_view(entry.key())) != want) continue;
        auto* values = entry.value().as_object().if_contains("values");
        if (values == nullptr) continue;
        auto& obj = values->as_object();
        const auto doomed = std::find_if(
            obj.begin(), obj.end(), [&](const auto& v) { return fold_name(std::string_view(v.key())) == want_name; });
        if (doomed == obj.end()) return false;
        // Rebuilt, because erase would reorder the members; only once the value is known to be there, so a miss
        // leaves the others as they were.
        boost::json::object kept;
        for (auto& v : obj)
            if (&v != &*doomed) kept[v.key()] = std::move(v.value());
        obj = std::move(kept);
        return true;
    }
    return false;
}

// Works in three passes: make the key, read all old values, then apply the changes in order.
// Reading before the first write means that a name listed twice reports the original value both
// times. An error in the last pass leaves the earlier changes in this object, so a caller that
// wants all or nothing must not store the document after a failure.
Result<std::vector<std::optional<RegistryValue>>> HiveDocument::update_values(std::string_view path,
                                                                              std::span<const ValueChange> changes) {
    if (auto made = create_key(path); !made) return std::unexpected(made.error());
    std::vector<std::optional<RegistryValue>> previous;
    previous.reserve(changes.size());
    for (const auto& change : changes) {
        auto before = read_value(path, change.name);
        if (!before) return std::unexpected(before.error());
        previous.push_back(std::move(*before));
    }
    for (const auto& change : changes) {
        // A deletion that finds nothing answers false, which is no error, so the update goes on.
        if (change.value) {
            if (auto written = write_value(path, change.name, *change.value); !written)
                return std::unexpected(written.error());
        } else if (auto deleted = delete_value(path, change.name); !deleted) {
            return std::unexpected(deleted.error());
        }
    }
    return previous;
}

// Gives the names as spelled in the document; a key that exists only through its subkeys has an
// empty list.
Result<std::vector<std::string>> HiveDocument::list_values(std::string_view path) const {
    auto exists = key_exists(path);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail(kKeyNotFound, std::string(path));
    auto names = split_key_path(path);
    const std::string want = folded_path(*names, names->size());
    std::vector<std::string> out;
    if (const auto* k = keys()) {
        for (const auto& entry : *k) {
            if (fold_name(std::string_view(entry.key())) != want) continue;
            if (const auto* values = entry.value().get_object().if_contains("values"))
                for (const auto& v : values->get_object()) out.emplace_back(v.key());
        }
    }
    return out;
}

// Derives the children from the longer stored paths. With "Software\A\X", "Software\B" and
// "SOFTWARE\a" stored in that order, "software" lists A and B: the first spelling met is given,
// and later ones that fold the same are skipped.
Result<std::vector<std::string>> HiveDocument::list_subkeys(std::string_view path) const {
    auto exists = key_exists(path);
    if (!exists) return std::unexpected(exists.error());
    if (!*exists) return fail(kKeyNotFound, std::string(path));
    auto names = split_key_path(path);
    const std::string want = folded_path(*names, names->size());
    std::vector<std::string> out;
    std::vector<std::string> seen;
    if (const auto* k = keys()) {
        for (const auto& entry : *k) {
            auto parts = split_key_path(std::string_view(entry.key()));
            // Only a path longer than the requested one has a child name at that depth, which also
            // keeps the index below in range.
            if (!parts || parts->size() <= names->size()) continue;
            if (folded_path(*parts, names->size()) != want) continue;
            const std::string& child = (*parts)[names->size()];
            const std::string folded = fold_name(child);
            if (std::find(seen.begin(), seen.end(), folded) != seen.end()) continue;
            seen.push_back(folded);
            out.push_back(child);
        }
    }
    return out;
}

} // namespace detail
} // namespace korvel::platform
