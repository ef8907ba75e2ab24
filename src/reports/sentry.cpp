/*
 * Turns a Report into a Sentry event and an HTTP status into a delivery code, without doing any
 * network work or keeping state between calls. One path runs from build_sentry_event to
 * build_envelope, which takes its header id from the event's "event_id". The other starts at
 * parse_dsn, whose checked parts envelope_url and auth_header join without checking them again.
 * Bad input gives an empty optional rather than an exception of its own. Once the request is
 * answered, answer_code decides between delivered, dropped and a wait in seconds.
 */
#include "reports/sentry.hpp"

#include "support/crash_record.hpp"
#include "support/time.hpp"
#include "support/uuid.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace korvel::reports {
namespace {

constexpr std::string_view kRelease = "korvel-launcher@";
constexpr std::string_view kTestValue = "Sentry test error - Korvel Launcher";
constexpr std::size_t kFramesSent = 8;

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_host_char(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || is_digit(c) || c == '.' || c == '-';
}

bool script_kind(KindName name) { return name == KindName::ScriptError || name == KindName::UnhandledRejection; }

std::string_view stage(KindName name) {
    switch (name) {
    case KindName::CorePanic:
    case KindName::SentryTest:
        return "runtime";
    case KindName::ScriptError:
    case KindName::UnhandledRejection:
        return "interface";
    case KindName::GameLaunch:
    case KindName::Connection:
    case KindName::LaunchTimeout:
        return "launch";
    case KindName::UncleanExit:
        return "previous_session";
    case KindName::UpdateInstall:
    case KindName::ReleaseCheck:
        return "update";
    case KindName::ServerList:
    case KindName::News:
    case KindName::DevBlog:
        return "feeds";
    }
    // For a value that no case names; an enum variable can hold one.
    return "runtime";
}

std::string exception_type(const Kind& kind) {
    if (kind.name == KindName::Connection) return "Connection." + std::string(part_name(kind.part));
    return std::string(kind_name(kind.name));
}

// How a crash reached us, in Sentry's mechanism form: the signal handler with the signal, or std::terminate.
json::object crash_mechanism(std::string_view cause) {
    json::object mechanism;
    mechanism["handled"] = false;
    // A cause that maps to no signal number is reported as a terminate, without the "meta" block.
    const auto number = crash::fatal_signal_number(cause);
    if (!number) {
        mechanism["type"] = "terminate";
        return mechanism;
    }
    mechanism["type"] = "signalhandler";
    json::object signal;
    signal["number"] = *number;
    signal["name"] = cause;
    mechanism["meta"] = json::object{{"signal", std::move(signal)}};
    return mechanism;
}

bool in_table(std::string_view file) {
    const auto table = source_path_table();
    return std::find(table.begin(), table.end(), file) != table.end();
}

} // namespace

std::optional<Dsn> parse_dsn(std::string_view text) {
    constexpr std::string_view scheme = "https://";
    if (!text.starts_with(scheme)) return std::nullopt;
    text.remove_prefix(scheme.size());
    const std::size_t at = text.find('@');
    // The position test comes first: an '@' at 32 proves there are at least 33 characters, so
    // begin() + 32 stays inside the text. A missing '@' gives npos and fails here too.
    if (at != 32 || !std::all_of(text.begin(), text.begin() + 32, is_hex)) return std::nullopt;
    Dsn dsn;
    dsn.public_key = std::string(text.substr(0, 32));
    text.remove_prefix(33);
    const std::size_t slash = text.find('/');
    if (slash == std::string_view::npos) return std::nullopt;
    std::string_view authority = text.substr(0, slash);
    std::string_view project = text.substr(slash + 1);
    const std::size_t colon = authority.find(':');
    // With no colon the count is npos and the host is the whole authority. For "host:443" the
    // colon is at 4, leaving "host" here and "443" for the port check, where a second colon would
    // fail as a non-digit.
    const std::string_view host = authority.substr(0, colon);
    if (host.empty() || !std::all_of(host.begin(), host.end(), is_host_char)) return std::nullopt;
    if (colon != std::string_view::npos) {
        const std::string_view port = authority.substr(colon + 1);
        if (port.empty() || port.size() > 5 || !std::all_of(port.begin(), port.end(), is_digit)) return std::nullopt;
    }
    // One trailing slash is tolerated: "42/" becomes "42", but "42//" becomes "42/" and fails the
    // digit check.
    if (project.ends_with('/')) project.remove_suffix(1);
    if (project.empty() || project.size() > 20 || !std::all_of(project.begin(), project.end(), is_digit))
        return std::nullopt;
    // Keeps the port, so envelope_url can use the field as it stands.
    dsn.host = std::string(authority);
    dsn.project = std::string(project);
    return dsn;
}

std::string envelope_url(const Dsn& dsn) { return "https://" + dsn.host + "/api/" + dsn.project + "/envelope/"; }

// Gives the whole header line, name included, ready for a request's header list.
std::string auth_header(const Dsn& dsn, std::uint64_t unix_seconds) {
    return "X-Sentry-Auth: Sentry sentry_version=7, sentry_key=" + dsn.public_key +
           ", sentry_timestamp=" + std::to_string(unix_seconds);
}

std::optional<json::object> build_sentry_event(const Report& report) {
    const auto id = uuid::parse(report.id);
    if (!id) return std::nullopt;
    const KindName name = report.kind.name;

    json::object exception;
    exception["type"] = exception_type(report.kind);
    // Outside the test event the value just repeats the type, so no free text from the report
    // travels in it.
    exception["value"] = name == KindName::SentryTest ? std::string(kTestValue) : exception_type(report.kind);
    if (report.signal) exception["mechanism"] = crash_mechanism(*report.signal);
    if (!report.frames.empty()) {
        json::array frames;
        for (std::size_t i = 0; i < report.frames.size(); ++i) {
            const Position& frame = report.frames[i];
            // Checked for every frame, sent or not: a report naming a file outside the table is not ours.
            if (!in_table(frame.file)) return std::nullopt;
            // Skips instead of stopping, so the table check above still sees the rest: of ten
            // frames, 0 to 7 are sent, while 8 and 9 can still reject the report.
            if (i >= kFramesSent) continue;
            json::object entry;
            entry["filename"] = frame.file;
            entry["lineno"] = frame.line;
            entry["colno"] = frame.column;
            entry["in_app"] = true;
            frames.push_back(std::move(entry));
        }
        json::object stacktrace;
        stacktrace["frames"] = std::move(frames);
        exception["stacktrace"] = std::move(stacktrace);
    }

    json::object tags;
    tags["component"] = script_kind(name) ? "webview" : "core";
    tags["stage"] = stage(name);
    if (name == KindName::Connection) {
        tags["edition"] = edition_name(report.kind.edition);
        tags["cause"] = part_name(report.kind.part);
    }
    if (report.build) tags["windows_build"] = std::to_string(*report.build);

    json::object event;
    event["event_id"] = uuid::to_simple(*id);
    // The formatter takes signed seconds, and a larger unsigned value would turn negative in the
    // cast. Such a time takes the error branch, as does one the formatter rejects.
    const bool representable = report.at <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
    auto stamp = representable ? datetime::format_rfc3339_utc({static_cast<std::int64_t>(report.at), 0})
                               : Result<std::string>(std::unexpected(Error{}));
    if (stamp) {
        event["timestamp"] = *stamp;
    } else {
        // Sentry also accepts a plain number of Unix seconds, so an unformattable time doesn't
        // cost the event.
        event["timestamp"] = report.at;
    }
    event["release"] = std::string(kRelease) + std::to_string(report.version[0]) + "." +
                       std::to_string(report.version[1]) + "." + std::to_string(report.version[2]);
    event["platform"] = script_kind(name) ? "javascript" : "native";
    event["environment"] = name == KindName::SentryTest ? "verification" : "production";
    event["level"] = name == KindName::UncleanExit ? "warning" : "error";
    event["exception"] = json::object{{"values", json::array{std::move(exception)}}};
    event["tags"] = std::move(tags);
    return event;
}

std::optional<std::string> build_envelope(const json::object& event) {
    const auto* id = json::find(event, "event_id");
    if (!id || !id->is_string()) return std::nullopt;
    // Serialized once, because the item's length must match exactly the bytes that follow. The
    // final newline is not counted in it.
    const std::string payload = json::stringify(event);
    json::object header;
    header["event_id"] = id->get_string();
    json::object item;
    item["type"] = "event";
    item["length"] = payload.size();
    return json::stringify(header) + "\n" + json::stringify(item) + "\n" + payload + "\n";
}

int answer_code(long status, const std::optional<std::string>& retry_after) {
    if (status >= 200 && status <= 299) return kDelivered;
    // The event itself was turned down, so sending the same bytes again would not help.
    if (status == 400 || status == 413 || status == 422) return kRefused;
    if (status != 429) return kRetryUnknown;
    if (!retry_after) return kRetryRateLimited;
    std::string_view text = *retry_after;
    // std::from_chars accepts no plus sign, so "+30" is read as "30". A lone "+" leaves nothing
    // and gets the default wait.
    if (text.starts_with('+')) text.remove_prefix(1);
    // Retry-After may also be an HTTP date; that form is not parsed and gets the default wait.
    if (text.empty() || !std::all_of(text.begin(), text.end(), is_digit)) return kRetryRateLimited;
    // A huge value saturates rather than wrapping round to a short wait.
    std::uint64_t seconds = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), seconds);
    if (error != std::errc{} || end != text.data() + text.size() ||
        seconds > static_cast<std::uint64_t>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    // Codes 0 and 1 already mean delivered and refused, so a wait of "0" or "1" becomes 2, while
    // "30" stays 30.
    return std::max(2, static_cast<int>(seconds));
}

} // namespace korvel::reports
