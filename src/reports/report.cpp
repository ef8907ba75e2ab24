/*
 * Defines the vocabulary of a report and converts reports to and from their stored JSON form.
 * Kinds, editions, parts and source files are held as fixed tables of names, and reading accepts
 * only names from the first three. Writing and reading mirror each other, so a change to the
 * stored shape has to be made on both sides. Separately, source positions are reduced to entries
 * of the path table: script paths can be matched directly, while core files first go through a
 * label. The tables are constant, so no call depends on an earlier one.
 */
#include "reports/report.hpp"

#include "support/json.hpp"

#include <algorithm>
#include <charconv>
#include <limits>

namespace korvel::reports {
namespace {

// The position of a name is the numeric value of its enumerator, here and in the two tables below.
// Names are looked up by casting the enumerator to an index and read back by casting the index to
// the enumerator, so the order must follow the enum. A name inserted on one side only would shift
// the meaning of those after it.
constexpr std::array<std::string_view, 13> kKindNames = {
    "CorePanic",     "ScriptError",  "UnhandledRejection", "GameLaunch", "Connection", "UncleanExit", "LaunchTimeout",
    "UpdateInstall", "ReleaseCheck", "ServerList",         "News",       "DevBlog",    "SentryTest",
};
constexpr std::array<std::string_view, 3> kEditionNames = {"Legacy", "Enhanced", "Unknown"};
constexpr std::array<std::string_view, 4> kPartNames = {"Server", "Client", "GameFiles", "Other"};
// What a crash report may name as its cause: the fatal signals the crash handler catches, and std::terminate.
constexpr std::array<std::string_view, 7> kCrashCauses = {"SIGSEGV", "SIGBUS",  "SIGILL",   "SIGFPE",
                                                          "SIGABRT", "SIGTRAP", "terminate"};

// Reports name only these files; the order is part of the stored vocabulary.
constexpr std::array<std::string_view, 53> kSourcePaths = {
    "src/cache.cpp",
    "src/commands.cpp",
    "src/game.cpp",
    "src/game/close.cpp",
    "src/game/hardware.cpp",
    "src/game/launch.cpp",
    "src/game/library.cpp",
    "src/lib.cpp",
    "src/migration.cpp",
    "src/platform.cpp",
    "src/portal.cpp",
    "src/screenshots.cpp",
    "src/theme.cpp",
    "src/updates.cpp",
    "ui/app.js",
    "ui/brands.js",
    "ui/core/bridge.js",
    "ui/core/dom.js",
    "ui/core/format.js",
    "ui/core/navigation.js",
    "ui/core/select.js",
    "ui/core/state.js",
    "ui/core/storage.js",
    "ui/domain/changelog.js",
    "ui/domain/hardware.js",
    "ui/domain/launch.js",
    "ui/domain/population.js",
    "ui/domain/preferences.js",
    "ui/domain/remedies.js",
    "src/startup.cpp",
    "ui/domain/sessions.js",
    "ui/domain/themes.js",
    "ui/events.js",
    "ui/icons.js",
    "ui/main.js",
    "ui/preview.js",
    "ui/screens/appearance.js",
    "ui/screens/color.js",
    "ui/screens/diagnostics.js",
    "ui/screens/news.js",
    "ui/screens/profile.js",
    "ui/screens/releases.js",
    "ui/screens/servers.js",
    "ui/screens/settings.js",
    "ui/screens/updates.js",
    "ui/shell/community.js",
    "ui/shell/desktop.js",
    "ui/shell/intro.js",
    "ui/shell/launch.js",
    "ui/shell/layout.js",
    "ui/shell/notifications.js",
    "ui/shell/winter.js",
    "src/reporting.cpp",
};

// Our core is not split like the table's modules: each of our files (or folders, ending in "/") stands for one
// label. The first match wins, so files come before their folder. Files outside this list give no frame.
struct LabelRule {
    // Ending in ".cpp" it must equal the whole path; otherwise it is a prefix, even without a
    // final slash. "src/game/launch" therefore takes both "src/game/launch.cpp" and
    // "src/game/launch_x.cpp", and has to stand before "src/game/".
    std::string_view ours;
    // Has to be matched by an entry of kSourcePaths; otherwise core_position finds the label but
    // still returns no position.
    std::string_view label;
};
constexpr std::array<LabelRule, 23> kCoreLabels = {{
    {"src/app/startup.cpp", "src/startup.cpp"},
    {"src/app/crash_guard.cpp", "src/startup.cpp"},
    {"src/app/commands.cpp", "src/commands.cpp"},
    {"src/app/router.cpp", "src/commands.cpp"},
    {"src/app/message_grammar.cpp", "src/commands.cpp"},
    {"src/app/migration.cpp", "src/migration.cpp"},
    {"src/app/self_check.cpp", "src/screenshots.cpp"},
    {"src/app/", "src/lib.cpp"},
    {"src/core/", "src/lib.cpp"},
    {"src/support/", "src/lib.cpp"},
    {"src/terms/", "src/lib.cpp"},
    {"src/platform/", "src/platform.cpp"},
    {"src/portal/cache", "src/cache.cpp"},
    {"src/portal/image_cache", "src/cache.cpp"},
    {"src/portal/", "src/portal.cpp"},
    {"src/game/close", "src/game/close.cpp"},
    {"src/game/hardware", "src/game/hardware.cpp"},
    {"src/game/launch", "src/game/launch.cpp"},
    {"src/game/detection", "src/game/library.cpp"},
    {"src/game/library", "src/game/library.cpp"},
    {"src/game/", "src/game.cpp"},
    {"src/updates/", "src/updates.cpp"},
    {"src/reports/", "src/reporting.cpp"},
}};

template <std::size_t N>
std::optional<std::size_t> index_of(const std::array<std::string_view, N>& names, std::string_view name) {
    const auto it = std::find(names.begin(), names.end(), name);
    if (it == names.end()) return std::nullopt;
    return static_cast<std::size_t>(it - names.begin());
}

// A name as a plain string, or as a one-entry object {"Name": null}.
std::optional<std::string_view> unit_name(const json::value& value) {
    // The returned view points into the JSON value, which must outlive it.
    if (const auto* text = value.if_string()) return std::string_view(*text);
    if (const auto* object = value.if_object(); object && object->size() == 1 && object->begin()->value().is_null())
        return std::string_view(object->begin()->key());
    return std::nullopt;
}

// Only a name found in the table gets as far as the cast, so the result is always within the
// table; an unknown name gives nothing instead of a default.
template <class T, std::size_t N>
std::optional<T> parse_unit(const json::value& value, const std::array<std::string_view, N>& names) {
    const auto name = unit_name(value);
    if (!name) return std::nullopt;
    const auto index = index_of(names, *name);
    if (!index) return std::nullopt;
    return static_cast<T>(*index);
}

// Connection is the one kind with data, stored as {"Connection": ["Legacy", "Server"]}: edition
// first, then part. Other kinds are stored as their bare name, and the form {"News": null} is read
// as well.
std::optional<Kind> parse_kind(const json::value& value) {
    if (const auto* object = value.if_object(); object && object->size() == 1) {
        const auto& entry = *object->begin();
        if (entry.key() == "Connection") {
            const auto* pair = entry.value().if_array();
            // Returns here instead of falling through, so a Connection with a missing, extra or
            // unknown element makes the kind invalid.
            if (!pair || pair->size() != 2) return std::nullopt;
            const auto edition = parse_unit<Edition>((*pair)[0], kEditionNames);
            const auto part = parse_unit<ConnectionPart>((*pair)[1], kPartNames);
            if (!edition || !part) return std::nullopt;
            return Kind::connection(*edition, *part);
        }
    }
    const auto name = parse_unit<KindName>(value, kKindNames);
    // The bare word "Connection" is in the name table but lacks its edition and part, so it is
    // refused here.
    if (!name || *name == KindName::Connection) return std::nullopt;
    return Kind{*name};
}

// Boost.JSON's parser stores an integer as signed when it fits and as unsigned only above that
// range, so both forms are tried. Negative numbers and floating-point values such as 5.0 are
// refused.
template <class T> std::optional<T> unsigned_of(const json::value& value) {
    std::uint64_t number = 0;
    if (const auto* u = value.if_uint64()) {
        number = *u;
    } else if (const auto* i = value.if_int64(); i && *i >= 0) {
        number = static_cast<std::uint64_t>(*i);
    } else {
        return std::nullopt;
    }
    // Refuses instead of truncating: 4294967296 read as a 32-bit number would otherwise become 0.
    if (number > std::numeric_limits<T>::max()) return std::nullopt;
    return static_cast<T>(number);
}

// Needs all three keys with usable types. The file name is taken as stored and is not compared
// with the path table.
std::optional<Position> parse_frame(const json::value& value) {
    const auto* object = value.if_object();
    if (!object) return std::nullopt;
    const auto* file = json::find(*object, "file");
    const auto* line = json::find(*object, "line");
    const auto* column = json::find(*object, "column");
    if (!file || !file->is_string() || !line || !column) return std::nullopt;
    const auto l = unsigned_of<std::uint32_t>(*line);
    const auto c = unsigned_of<std::uint32_t>(*column);
    if (!l || !c) return std::nullopt;
    return Position{std::string(file->get_string()), *l, *c};
}

bool known_signal(std::string_view name) {
    return std::find(kCrashCauses.begin(), kCrashCauses.end(), name) != kCrashCauses.end();
}

// The inverse of parse_kind: the array order, edition then part, must stay the same in both.
json::value kind_json(const Kind& kind) {
    if (kind.name != KindName::Connection) return json::value(kind_name(kind.name));
    json::object object;
    object["Connection"] = json::array{json::value(edition_name(kind.edition)), json::value(part_name(kind.part))};
    return object;
}

} // namespace

// These three index their tables without a range check, so each enumerator needs an entry. The
// views refer to constant storage and stay valid.
std::string_view kind_name(KindName name) noexcept { return kKindNames[static_cast<std::size_t>(name)]; }
std::string_view edition_name(Edition edition) noexcept { return kEditionNames[static_cast<std::size_t>(edition)]; }
std::string_view part_name(ConnectionPart part) noexcept { return kPartNames[static_cast<std::size_t>(part)]; }

// Unlike parse_kind, this accepts "Connection", since it yields only the name and no edition or
// part.
std::optional<KindName> kind_from_name(std::string_view name) noexcept {
    const auto index = index_of(kKindNames, name);
    if (!index) return std::nullopt;
    return static_cast<KindName>(*index);
}

// Never fails: a piece that is empty, not purely digits or too large for 32 bits counts as 0, and
// pieces beyond the size of Version are ignored. "1.4b.7" gives 1, 0, 7.
Version parse_version(std::string_view text) noexcept {
    Version version{};
    for (std::size_t i = 0; i < version.size(); ++i) {
        const std::size_t dot = text.find('.');
        const std::string_view piece = text.substr(0, dot);
        std::uint32_t number = 0;
        const auto [end, error] = std::from_chars(piece.data(), piece.data() + piece.size(), number);
        // Comparing the end pointer rejects a piece with trailing characters; from_chars alone
        // would read "4b" as 4.
        version[i] = error == std::errc{} && end == piece.data() + piece.size() && !piece.empty() ? number : 0;
        // The pieces not reached keep the 0 they were initialized with, so "2.1" gives 2, 1, 0.
        if (dot == std::string_view::npos) break;
        text.remove_prefix(dot + 1);
    }
    return version;
}

std::string to_stored_json(const Report& report) {
    json::object object;
    object["id"] = report.id;
    object["at"] = report.at;
    object["kind"] = kind_json(report.kind);
    object["version"] = json::array{report.version[0], report.version[1], report.version[2]};
    // Written as null when unknown, whereas "signal" below is left out altogether; the reader
    // accepts both null and a missing key for the build.
    object["build"] = report.build ? json::value(*report.build) : json::value(nullptr);
    json::array frames;
    for (const auto& frame : report.frames) {
        json::object entry;
        entry["file"] = frame.file;
        entry["line"] = frame.line;
        entry["column"] = frame.column;
        frames.push_back(std::move(entry));
    }
    object["frames"] = std::move(frames);
    if (report.signal) object["signal"] = *report.signal;
    return json::stringify(object);
}

// All or nothing: one malformed required field or frame discards the whole report, so a caller
// never gets a partly filled one. Only "build" and "signal" may be absent.
std::optional<Report> parse_stored_report(std::string_view text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_object()) return std::nullopt;
    const auto& object = parsed->get_object();
    const auto* id = json::find(object, "id");
    const auto* at = json::find(object, "at");
    const auto* kind = json::find(object, "kind");
    const auto* version = json::find(object, "version");
    const auto* build = json::find(object, "build");
    const auto* frames = json::find(object, "frames");
    // For "at" and "kind" only presence is checked here; their types are checked when they are
    // converted below.
    if (!id || !id->is_string() || !at || !kind || !version || !version->is_array() || !frames || !frames->is_array())
        return std::nullopt;

    Report report;
    report.id = std::string(id->get_string());
    const auto seconds = unsigned_of<std::uint64_t>(*at);
    const auto read_kind = parse_kind(*kind);
    if (!seconds || !read_kind) return std::nullopt;
    report.at = *seconds;
    report.kind = *read_kind;
    const auto& parts = version->get_array();
    if (parts.size() != 3) return std::nullopt;
    for (std::size_t i = 0; i < 3; ++i) {
        const auto part = unsigned_of<std::uint32_t>(parts[i]);
        if (!part) return std::nullopt;
        report.version[i] = *part;
    }
    // Missing and null both mean that the build is unknown, but a value that is present and not a
    // 32-bit unsigned number invalidates the report.
    if (build && !build->is_null()) {
        const auto number = unsigned_of<std::uint32_t>(*build);
        if (!number) return std::nullopt;
        report.build = *number;
    }
    for (const auto& entry : frames->get_array()) {
        auto frame = parse_frame(entry);
        if (!frame) return std::nullopt;
        report.frames.push_back(std::move(*frame));
    }
    // Like any key this reader does not know, a cause outside the known set is ignored.
    if (const auto* signal = json::find(object, "signal");
        signal && signal->is_string() && known_signal(signal->get_string()))
        report.signal = std::string(signal->get_string());
    return report;
}

std::span<const std::string_view> source_path_table() noexcept { return kSourcePaths; }

// Returns the table's own spelling, never the caller's, so folders around the project tree do not
// get into a position. A path that matches no entry gives nothing. Line and column pass through
// unchanged.
std::optional<Position> map_source_path(std::string_view file, std::uint32_t line, std::uint32_t column) {
    std::string name(file);
    std::replace(name.begin(), name.end(), '\\', '/');
    const std::string_view n = name;
    for (const std::string_view entry : kSourcePaths) {
        const std::size_t slash = entry.find('/');
        const std::string_view without_first = entry.substr(slash + 1);
        // Three forms match: the entry itself, a longer path ending in it, and the entry without
        // its first folder. For "ui/events.js" these are "ui/events.js", "C:/x/ui/events.js" and
        // "events.js". The slash test keeps "myui/events.js" out, and the size test must come
        // first because the index would wrap around on a shorter name.
        const bool matches = n == entry ||
                             (n.size() > entry.size() && n.ends_with(entry) && n[n.size() - entry.size() - 1] == '/') ||
                             n == without_first;
        if (matches) return Position{std::string(entry), line, column};
    }
    return std::nullopt;
}

// Expects forward slashes; only map_source_path converts backslashes. The returned view refers to
// the constant rule table, not to the argument.
std::optional<std::string_view> core_label(std::string_view file) noexcept {
    // A compiler cache may hand the compiler a path relative to the build folder ("../../src/app/x.cpp"), which
    // the build's prefix map does not shorten; the tree's own part of it is what counts.
    while (file.starts_with("../") || file.starts_with("./")) file.remove_prefix(file.starts_with("./") ? 2 : 3);
    // Table order decides: "src/app/router.cpp" meets its own rule and becomes "src/commands.cpp",
    // while a file in that folder without a rule reaches "src/app/" and becomes "src/lib.cpp".
    for (const auto& rule : kCoreLabels) {
        const bool whole_file = rule.ours.ends_with(".cpp");
        if (whole_file ? file == rule.ours : file.starts_with(rule.ours)) return rule.label;
    }
    return std::nullopt;
}

std::optional<Position> core_position(std::string_view file, std::uint32_t line, std::uint32_t column) {
    const auto label = core_label(file);
    if (!label) return std::nullopt;
    return map_source_path(*label, line, column);
}

} // namespace korvel::reports
