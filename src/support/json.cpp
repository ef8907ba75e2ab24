#include "support/json.hpp"

#include "support/utf8.hpp"

#include <cmath>
#include <vector>

namespace korvel::json {
namespace {

constexpr const char* kNotJson = "Данные не в формате JSON";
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

std::string stringify(const value& v) noexcept {
    try {
        if (needs_repair(v)) return boost::json::serialize(repaired(v));
        return boost::json::serialize(v);
    } catch (...) {
        // Only allocation can fail here; an empty text is the one answer that cannot fail again.
        return {};
    }
}

const value* find(const object& obj, std::string_view key) noexcept { return obj.if_contains(key); }

} // namespace korvel::json
