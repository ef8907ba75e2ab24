#pragma once
// An error report as it is stored and sent: what kind of failure, when, in which version and Windows build, and at
// which code positions. Never a message text, a user path or user data.
#include <array>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::reports {

enum class KindName {
    CorePanic,
    ScriptError,
    UnhandledRejection,
    GameLaunch,
    Connection,
    UncleanExit,
    LaunchTimeout,
    UpdateInstall,
    ReleaseCheck,
    ServerList,
    News,
    DevBlog,
    SentryTest,
};

enum class Edition { Legacy, Enhanced, Unknown };
enum class ConnectionPart { Server, Client, GameFiles, Other };

// Edition and part carry meaning only for Connection; they stay at their defaults for every other kind.
struct Kind {
    KindName name = KindName::CorePanic;
    Edition edition = Edition::Unknown;
    ConnectionPart part = ConnectionPart::Other;

    static Kind connection(Edition edition, ConnectionPart part) { return {KindName::Connection, edition, part}; }
    friend bool operator==(const Kind& a, const Kind& b) {
        if (a.name != b.name) return false;
        return a.name != KindName::Connection || (a.edition == b.edition && a.part == b.part);
    }
};

struct Position {
    std::string file; // always an entry of the source path table
    std::uint32_t line = 0;
    std::uint32_t column = 0;
    friend bool operator==(const Position&, const Position&) = default;
};

using Version = std::array<std::uint32_t, 3>;

struct Report {
    std::string id; // UUID v4, hyphenated lower case; also the file name and the event id
    std::uint64_t at = 0;
    Kind kind;
    Version version{};
    std::optional<std::uint32_t> build;
    std::vector<Position> frames;
    // A CorePanic of a crash: the fatal signal's name ("SIGSEGV") or "terminate". Stored after "frames" only when
    // present; readers of older versions ignore it.
    std::optional<std::string> signal;
};

[[nodiscard]] std::string_view kind_name(KindName name) noexcept;
[[nodiscard]] std::optional<KindName> kind_from_name(std::string_view name) noexcept;
[[nodiscard]] std::string_view edition_name(Edition edition) noexcept;
[[nodiscard]] std::string_view part_name(ConnectionPart part) noexcept;

// "0.8.35" gives {0, 8, 35}; a missing part or one that is not a number gives 0.
[[nodiscard]] Version parse_version(std::string_view text) noexcept;

// Compact JSON with the keys in their fixed order.
[[nodiscard]] std::string to_stored_json(const Report& report);
// The stored form read strictly (keys in any order, unknown keys ignored, "build" optional); none when it is not
// a valid report. Ages are not judged here.
[[nodiscard]] std::optional<Report> parse_stored_report(std::string_view text);

// The source files a report may name, in their fixed order.
[[nodiscard]] std::span<const std::string_view> source_path_table() noexcept;
// A location mapped onto the table (backslashes read as slashes); none outside it.
[[nodiscard]] std::optional<Position> map_source_path(std::string_view file, std::uint32_t line, std::uint32_t column);
// The table entry that stands for one of our core files (a path relative to the tree, as the build gives
// std::source_location), or none for a file that no entry stands for.
[[nodiscard]] std::optional<std::string_view> core_label(std::string_view file) noexcept;
// A core location (file relative to the tree) as a frame, through core_label.
[[nodiscard]] std::optional<Position> core_position(std::string_view file, std::uint32_t line, std::uint32_t column);

} // namespace korvel::reports
