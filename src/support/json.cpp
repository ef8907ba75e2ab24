#include "support/json.hpp"

#include "support/utf8.hpp"

#include <charconv>
#include <cmath>
#include <cstdlib>
#include <vector>

namespace korvel::json {
namespace {

constexpr const char* kTooDeep = "Слишком глубокая вложенность JSON";
constexpr const char* kNumberOutOfRange = "Число в JSON не помещается в допустимый диапазон";

bool non_finite(const value& v) noexcept { return v.is_double() && !std::isfinite(v.get_double()); }

// The parser reads a number past a double's range as infinity, which no JSON text can hold; keeping it would make
// the next write unreadable. Iterative, since callers may allow any depth.
bool holds_non_finite(const value& root) {
    std::vector<const value*> pending{&root};
    while (!pending.empty()) {
        const value* v = pending.back();
        pending.pop_back();
        if (non_finite(*v)) return true;
        if (v->is_array())
            for (const auto& item : v->get_array()) pending.push_back(&item);
        else if (v->is_object())
            for (const auto& member : v->get_object()) pending.push_back(&member.value());
    }
    return false;
}

bool needs_repair(const value& v) noexcept {
    switch (v.kind()) {
    case boost::json::kind::string: {
        const auto& s = v.get_string();
        return !utf8::is_valid({s.data(), s.size()});
    }
    case boost::json::kind::array:
        for (const auto& item : v.get_array())
            if (needs_repair(item)) return true;
        return false;
    case boost::json::kind::object:
        for (const auto& member : v.get_object()) {
            if (!utf8::is_valid({member.key().data(), member.key().size()})) return true;
            if (needs_repair(member.value())) return true;
        }
        return false;
    default:
        return non_finite(v);
    }
}

// Invalid UTF-8 becomes U+FFFD and a non-finite number null, so the text is always JSON.
value repaired(const value& v) {
    switch (v.kind()) {
    case boost::json::kind::string: {
        const auto& s = v.get_string();
        return value(utf8::sanitize({s.data(), s.size()}));
    }
    case boost::json::kind::array: {
        array out;
        out.reserve(v.get_array().size());
        for (const auto& item : v.get_array()) out.push_back(repaired(item));
        return out;
    }
    case boost::json::kind::object: {
        object out;
        out.reserve(v.get_object().size());
        for (const auto& member : v.get_object())
            out.insert_or_assign(utf8::sanitize({member.key().data(), member.key().size()}), repaired(member.value()));
        return out;
    }
    default:
        if (non_finite(v)) return nullptr;
        return v;
    }
}

void append_string(std::string& out, std::string_view text) {
    static constexpr char kHex[] = "0123456789abcdef";
    out += '"';
    for (const char c : text) {
        switch (c) {
        case '"':
            out += "\\\"";
            break;
        case '\\':
            out += "\\\\";
            break;
        case '\b':
            out += "\\b";
            break;
        case '\f':
            out += "\\f";
            break;
        case '\n':
            out += "\\n";
            break;
        case '\r':
            out += "\\r";
            break;
        case '\t':
            out += "\\t";
            break;
        default:
            if (static_cast<unsigned char>(c) < 0x20) {
                out += "\\u00";
                out += kHex[(static_cast<unsigned char>(c) >> 4) & 15];
                out += kHex[static_cast<unsigned char>(c) & 15];
            } else {
                out += c;
            }
        }
    }
    out += '"';
}

// Number::toString: the shortest digits that read back as the same double, placed as ECMAScript places them.
void append_double(std::string& out, double d) {
    if (!std::isfinite(d)) {
        out += "null";
        return;
    }
    if (d == 0) {
        out += '0';
        return;
    }
    char buffer[64];
    const auto done = std::to_chars(buffer, buffer + sizeof buffer, d, std::chars_format::scientific);
    std::string_view text(buffer, static_cast<std::size_t>(done.ptr - buffer));
    if (text.front() == '-') {
        out += '-';
        text.remove_prefix(1);
    }
    const auto e = text.find('e');
    std::string digits;
    for (const char c : text.substr(0, e))
        if (c != '.') digits += c;
    const int exponent = std::atoi(std::string(text.substr(e + 1)).c_str());
    const int k = static_cast<int>(digits.size());
    const int n = exponent + 1; // the value is 0.digits times 10^n
    if (k <= n && n <= 21) {
        out += digits;
        out.append(static_cast<std::size_t>(n - k), '0');
    } else if (0 < n && n <= 21) {
        out += digits.substr(0, static_cast<std::size_t>(n));
        out += '.';
        out += digits.substr(static_cast<std::size_t>(n));
    } else if (-6 < n && n <= 0) {
        out += "0.";
        out.append(static_cast<std::size_t>(-n), '0');
        out += digits;
    } else {
        out += digits.front();
        if (k > 1) {
            out += '.';
            out += digits.substr(1);
        }
        out += 'e';
        out += n - 1 >= 0 ? '+' : '-';
        out += std::to_string(std::abs(n - 1));
    }
}

void append_pretty(std::string& out, const value& v, std::size_t depth) {
    const auto newline = [&](std::size_t level) {
        out += '\n';
        out.append(level * 2, ' ');
    };
    switch (v.kind()) {
    case boost::json::kind::object: {
        const auto& obj = v.get_object();
        if (obj.empty()) {
            out += "{}";
            return;
        }
        out += '{';
        bool first = true;
        for (const auto& member : obj) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            append_string(out, {member.key().data(), member.key().size()});
            out += ": ";
            append_pretty(out, member.value(), depth + 1);
        }
        newline(depth);
        out += '}';
        return;
    }
    case boost::json::kind::array: {
        const auto& arr = v.get_array();
        if (arr.empty()) {
            out += "[]";
            return;
        }
        out += '[';
        bool first = true;
        for (const auto& item : arr) {
            if (!first) out += ',';
            first = false;
            newline(depth + 1);
            append_pretty(out, item, depth + 1);
        }
        newline(depth);
        out += ']';
        return;
    }
    case boost::json::kind::string:
        append_string(out, {v.get_string().data(), v.get_string().size()});
        return;
    case boost::json::kind::double_:
        append_double(out, v.get_double());
        return;
    case boost::json::kind::int64:
        out += std::to_string(v.get_int64());
        return;
    case boost::json::kind::uint64:
        out += std::to_string(v.get_uint64());
        return;
    case boost::json::kind::bool_:
        out += v.get_bool() ? "true" : "false";
        return;
    case boost::json::kind::null:
        out += "null";
        return;
    }
}

} // namespace

Result<value> parse(std::string_view text, std::size_t max_depth) {
    boost::json::parse_options options;
    options.max_depth = max_depth;
    boost::system::error_code ec;
    // The parser validates UTF-8 itself and never recurses, so deep input fails cleanly.
    value out = boost::json::parse(text, ec, {}, options);
    if (ec) {
        if (ec == boost::json::error::too_deep) return fail(kTooDeep);
        return fail(kNotJson, ec.message());
    }
    if (holds_non_finite(out)) return fail(kNumberOutOfRange, "number does not fit a finite double");
    return out;
}

Result<value> parse_first(std::string_view text, std::size_t& consumed, std::size_t max_depth) {
    boost::json::parse_options options;
    options.max_depth = max_depth;
    boost::json::parser parser({}, options);
    boost::system::error_code ec;
    consumed = parser.write_some(text.data(), text.size(), ec);
    if (ec) {
        if (ec == boost::json::error::too_deep) return fail(kTooDeep);
        return fail(kNotJson, ec.message());
    }
    return parser.release();
}

std::string stringify(const value& v) noexcept {
    try {
        if (needs_repair(v)) return boost::json::serialize(repaired(v));
        return boost::json::serialize(v);
    } catch (...) {
        // Only allocation can fail here; an empty text is the one answer that cannot fail again.
        return {};
    }
}

std::string stringify_pretty(const value& v) noexcept {
    try {
        std::string out;
        if (needs_repair(v))
            append_pretty(out, repaired(v), 0);
        else
            append_pretty(out, v, 0);
        return out;
    } catch (...) {
        return {};
    }
}

const value* find(const object& obj, std::string_view key) noexcept { return obj.if_contains(key); }

} // namespace korvel::json
