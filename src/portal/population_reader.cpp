/*
 * Turns the text of a population answer into typed data in one streaming pass, then turns its
 * readings into a sorted series for output. The parser calls the handler as it meets tokens: a key
 * sets the slot, and the value after it is checked against that slot and the innermost frame
 * before it is stored. A refusal stops the parse, so read_response hands out the collected data
 * only after a complete, accepted document. The later functions keep no state: samples_from
 * filters, orders and thins the readings, and write_samples turns samples into JSON.
 */
#include "portal/population_reader.hpp"

#include "support/time.hpp"

#include <boost/json/basic_parser_impl.hpp>

#include <algorithm>
#include <bitset>

namespace korvel::portal {
namespace {

namespace bj = boost::json;
using boost::system::error_code;

constexpr const char* kInvalidAnswer = "Некорректный ответ службы онлайна";
constexpr std::uint64_t kMaxUnsigned32 = 4294967295ull;

// What the value under the current key is.
enum class Slot { ignore, server, chart_data, server_id, name, timestamp, players };

// One object or array the reader is inside.
enum class Frame { response, server, chart_data, reading, skip };

// Callback target of basic_parser. Strings, keys and numbers may arrive in parts, so the part
// callbacks collect them in a buffer; the closing callback appends the last part, takes the whole
// and clears the buffer for the next token.
struct Handler {
    // basic_parser requires these four limits. The largest std::size_t switches them off, so the
    // reading count in begin_container and the depth in read_response do the limiting.
    static constexpr std::size_t max_object_size = std::size_t(-1);
    static constexpr std::size_t max_array_size = std::size_t(-1);
    static constexpr std::size_t max_key_size = std::size_t(-1);
    static constexpr std::size_t max_string_size = std::size_t(-1);

    PopulationResponse out;
    // Open containers from the root inwards, innermost last. Containers of an ignored value are
    // counted in skip_depth and not pushed here.
    std::vector<Frame> frames;
    // Follows the object frames only: an open chartData array has a frame but no entry here. Bits
    // 0 and 1 stand for the two listed keys in the order take_key numbers them.
    std::vector<std::bitset<2>> seen; // listed keys met, per object frame
    // Set by take_key before each value in an object that is being read. Array elements have no
    // key, so inside chartData this is left over from earlier and the frame decides instead.
    Slot slot = Slot::ignore;
    bool root_seen = false;
    int skip_depth = 0;
    std::string key;
    std::string text;
    std::string number;
    bool too_many = false;

    bool fail(error_code& ec) {
        ec = bj::error::syntax;
        return false;
    }

    // A value of a listed key came; true when it may be read (not skipped).
    bool skipping() const { return skip_depth > 0; }

    bool begin_container(bool object, error_code& ec) {
        // Containers inside an ignored value only move the count. For an unknown key holding
        // {"a":[1]} the depth goes 1, 2, 1, 0, and reading resumes after that.
        if (skipping()) {
            ++skip_depth;
            return true;
        }
        if (frames.empty()) {
            if (!object || root_seen) return fail(ec);
            root_seen = true;
            frames.push_back(Frame::response);
            seen.emplace_back();
            return true;
        }
        switch (frames.back()) {
        case Frame::chart_data:
            if (!object) return fail(ec);
            // Tested before the append: the 4096th reading is taken, and the opening of a 4097th
            // stops the parse.
            if (out.readings.size() == kMaxReadings) {
                too_many = true;
                return fail(ec);
            }
            out.readings.emplace_back();
            frames.push_back(Frame::reading);
            seen.emplace_back();
            return true;
        case Frame::response:
        case Frame::server:
        case Frame::reading:
            break;
        case Frame::skip:
            return fail(ec);
        }
        switch (slot) {
        case Slot::ignore:
            skip_depth = 1;
            return true;
        case Slot::server:
            if (!object) return fail(ec);
            frames.push_back(Frame::server);
            seen.emplace_back();
            return true;
        case Slot::chart_data:
            if (object) return fail(ec);
            frames.push_back(Frame::chart_data);
            return true;
        default:
            return fail(ec);
        }
    }

    bool end_container(error_code& ec) {
        if (skipping()) {
            --skip_depth;
            return true;
        }
        // Cannot be empty: the parser reports an end only after its begin, and each accepted begin
        // outside a skipped value pushed a frame.
        const Frame frame = frames.back();
        frames.pop_back();
        // Has to leave before seen is popped. The array added no entry, so a pop here would drop
        // the key record of the response around it.
        if (frame == Frame::chart_data) return true;
        const auto met = seen.back();
        seen.pop_back();
        // Required keys: both of the response and of the server, the timestamp of a reading.
        if (frame == Frame::reading) return met[0] ? true : fail(ec);
        return met.all() ? true : fail(ec);
    }

    // Maps a key of the current object to its slot, refusing a listed key met before.
    bool take_key(std::string_view name, error_code& ec) {
        if (skipping()) return true;
        int index = -1;
        switch (frames.back()) {
        case Frame::response:
            slot = name == "server" ? Slot::server : name == "chartData" ? Slot::chart_data : Slot::ignore;
            index = slot == Slot::server ? 0 : slot == Slot::chart_data ? 1 : -1;
            break;
        case Frame::server:
            slot = name == "serverId" ? Slot::server_id : name == "name" ? Slot::name : Slot::ignore;
            index = slot == Slot::server_id ? 0 : slot == Slot::name ? 1 : -1;
            break;
        case Frame::reading:
            slot = name == "timestamp" ? Slot::timestamp : name == "players" ? Slot::players : Slot::ignore;
            index = slot == Slot::timestamp ? 0 : slot == Slot::players ? 1 : -1;
            break;
        default:
            return fail(ec);
        }
        // Index -1 is an unlisted key, which may repeat. A listed key is refused at its second
        // appearance, before its value is looked at.
        if (index >= 0) {
            if (seen.back()[static_cast<std::size_t>(index)]) return fail(ec);
            seen.back().set(static_cast<std::size_t>(index));
        }
        return true;
    }

    // A scalar in the current place: inside an array only an ignored value may be a scalar.
    bool scalar_allowed() const { return skipping() || (!frames.empty() && frames.back() != Frame::chart_data); }

    // Reached only with slot server_id or players, so the else branch means players. The digit
    // test refuses a minus sign even before a zero, and the range test precedes the casts, so
    // 4294967296 fails instead of being stored as 0.
    bool unsigned_value(std::string_view digits, std::uint64_t value, error_code& ec) {
        // The parser accepted a number; only a plain run of digits is an unsigned integer here.
        if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; }))
            return fail(ec);
        if (value > kMaxUnsigned32) return fail(ec);
        if (slot == Slot::server_id)
            out.server_id = static_cast<std::uint32_t>(value);
        else
            out.readings.back().players = static_cast<std::uint32_t>(value);
        return true;
    }

    bool on_number(std::string_view last_part, std::optional<std::uint64_t> value, error_code& ec) {
        // The buffer is emptied before any return below; otherwise the digits of an ignored number
        // would be joined to the next one.
        number.append(last_part);
        const std::string digits = std::move(number);
        number.clear();
        if (skipping() || (slot == Slot::ignore && scalar_allowed())) return true;
        if (!scalar_allowed()) return fail(ec);
        if (slot != Slot::server_id && slot != Slot::players) return fail(ec);
        // No value means a negative number or one the parser reported as a double, so 1e3 and 5.0
        // are refused although they are whole.
        if (!value) return fail(ec);
        return unsigned_value(digits, *value, ec);
    }

    bool on_document_begin(error_code&) { return true; }
    bool on_document_end(error_code&) { return true; }
    bool on_array_begin(error_code& ec) { return begin_container(false, ec); }
    bool on_array_end(std::size_t, error_code& ec) { return end_container(ec); }
    bool on_object_begin(error_code& ec) { return begin_container(true, ec); }
    bool on_object_end(std::size_t, error_code& ec) { return end_container(ec); }
    bool on_string_part(bj::string_view s, std::size_t, error_code&) {
        if (!skipping()) text.append(s.data(), s.size());
        return true;
    }
    bool on_string(bj::string_view s, std::size_t, error_code& ec) {
        if (skipping()) return true;
        text.append(s.data(), s.size());
        std::string value = std::move(text);
        text.clear();
        // Catches a string placed directly in chartData, whatever slot still holds from the
        // previous reading.
        if (!scalar_allowed()) return fail(ec);
        switch (slot) {
        case Slot::ignore:
            return true;
        case Slot::name:
            out.name = std::move(value);
            return true;
        case Slot::timestamp:
            // back() exists because the timestamp slot is set only inside a reading frame, and
            // begin_container appended the reading when it opened that frame.
            out.readings.back().timestamp = std::move(value);
            return true;
        default:
            return fail(ec);
        }
    }
    bool on_key_part(bj::string_view s, std::size_t, error_code&) {
        if (!skipping()) key.append(s.data(), s.size());
        return true;
    }
    bool on_key(bj::string_view s, std::size_t, error_code& ec) {
        if (skipping()) return true;
        key.append(s.data(), s.size());
        const std::string name = std::move(key);
        key.clear();
        return take_key(name, ec);
    }
    bool on_number_part(bj::string_view s, error_code&) {
        if (!skipping()) number.append(s.data(), s.size());
        return true;
    }
    bool on_int64(std::int64_t i, bj::string_view s, error_code& ec) {
        return on_number({s.data(), s.size()}, i < 0 ? std::nullopt : std::optional<std::uint64_t>(i), ec);
    }
    bool on_uint64(std::uint64_t u, bj::string_view s, error_code& ec) {
        return on_number({s.data(), s.size()}, u, ec);
    }
    bool on_double(double, bj::string_view s, error_code& ec) {
        return on_number({s.data(), s.size()}, std::nullopt, ec);
    }
    bool on_bool(bool, error_code& ec) {
        if (skipping()) return true;
        return scalar_allowed() && slot == Slot::ignore ? true : fail(ec);
    }
    bool on_null(error_code& ec) {
        if (skipping()) return true;
        if (!scalar_allowed()) return fail(ec);
        // "players": null is a reading without a value.
        return slot == Slot::ignore || slot == Slot::players ? true : fail(ec);
    }
    // Required by the parser's interface. The options in read_response leave comments disabled, so
    // a comment in the body is a syntax error.
    bool on_comment_part(bj::string_view, error_code&) { return true; }
    bool on_comment(bj::string_view, error_code&) { return true; }
};

bool json_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// 32 is the distance between the cases in ASCII: 'A' is 65 and becomes 97, 'a'. Bytes of UTF-8
// letters pass unchanged, and the locale plays no part.
char ascii_lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + 32) : c; }

} // namespace

Result<PopulationResponse> read_response(std::string_view body) {
    bj::parse_options options;
    // The parser counts containers inside ignored values too, so an unknown key cannot bring in
    // deeper nesting.
    options.max_depth = 64;
    bj::basic_parser<Handler> parser(options);
    error_code ec;
    // The false says that no more input follows, which makes a body cut off in the middle an error
    // instead of a pause.
    const std::size_t used = parser.write_some(false, body.data(), body.size(), ec);
    if (ec) {
        // The handler's refusals share one syntax code, so only this flag tells an excess of
        // readings from the others.
        if (parser.handler().too_many) return fail(kInvalidAnswer, "more than 4096 readings");
        return fail(kInvalidAnswer, ec.message());
    }
    if (!std::all_of(body.begin() + static_cast<std::ptrdiff_t>(used), body.end(), json_space))
        return fail(kInvalidAnswer, "text after the document");
    return std::move(parser.handler().out);
}

bool same_server_name(std::string_view a, std::string_view b) noexcept {
    if (a.size() != b.size()) return false;
    for (std::size_t i = 0; i < a.size(); ++i)
        if (ascii_lower(a[i]) != ascii_lower(b[i])) return false;
    return true;
}

std::vector<PopulationSample> samples_from(const std::vector<Reading>& readings) {
    std::vector<PopulationSample> samples;
    samples.reserve(readings.size());
    for (const auto& reading : readings) {
        // Unusable readings go before the ordering, so none can take the place of a usable one
        // with the same time. A count of exactly 1,000,000 stays.
        if (!reading.players || *reading.players > kMaxPlayers) continue;
        const auto parsed = datetime::parse_rfc3339(reading.timestamp, datetime::Separator::kAnyCharacter);
        if (!parsed) continue;
        samples.push_back({datetime::to_unix_millis(datetime::to_unix(*parsed)), *reading.players});
    }
    // std::unique drops only adjacent equals and keeps the first, so the sort must come before it
    // and must be stable. Times 2000, 1000, 2000 with players 5, 7, 9 become 1000 with 7 and 2000
    // with 5.
    std::stable_sort(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.time < b.time; });
    samples.erase(
        std::unique(samples.begin(), samples.end(), [](const auto& a, const auto& b) { return a.time == b.time; }),
        samples.end());
    return samples;
}

json::value write_samples(const std::vector<PopulationSample>& samples) {
    json::array out;
    out.reserve(samples.size());
    for (const auto& sample : samples) {
        json::object item;
        item["time"] = sample.time;
        item["players"] = sample.players;
        out.push_back(std::move(item));
    }
    return out;
}

} // namespace korvel::portal
