#pragma once
// The pending-crash record: what a dying process leaves for the next start. It is written by a signal handler, so
// the writing side works on a fixed-size draft and a caller's buffer only; the reading side treats the bytes as
// hostile and refuses a record whole at the first field out of bounds.
#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::crash {

enum class Cause : std::uint8_t { signal = 1, terminate = 2 };

// Frames in a module captured before the crash carry its number; the core is always module 0.
inline constexpr std::uint16_t kCoreModule = 0;
inline constexpr std::uint16_t kUnknownModule = 0xFFFF;

// Deep enough to reach a thread's start from any of our crash sites, small enough for one page.
inline constexpr std::size_t kMaxFrames = 64;
inline constexpr std::size_t kVersionBytes = 31;
inline constexpr std::size_t kThreadNameBytes = 15; // the kernel's limit for a thread name
inline constexpr std::size_t kBuildIdBytes = 32;
inline constexpr std::size_t kMaxRecordBytes = 1024;

struct RecordFrame {
    std::uint16_t module = kUnknownModule;
    // Within the module, already pointing into the instruction that was running (a return address minus one).
    std::uint64_t offset = 0;
    friend bool operator==(const RecordFrame&, const RecordFrame&) = default;
};

// Filled in place by the handler: fixed arrays, lengths beside them.
struct RecordDraft {
    Cause cause = Cause::signal;
    std::uint32_t signal = 0;
    std::uint64_t fault_address = 0;
    std::array<char, kVersionBytes> version{};
    std::uint8_t version_size = 0;
    std::array<char, kThreadNameBytes> thread{};
    std::uint8_t thread_size = 0;
    std::array<std::uint8_t, kBuildIdBytes> core_build_id{};
    std::uint8_t core_build_id_size = 0;
    std::array<RecordFrame, kMaxFrames> frames{};
    std::uint16_t frame_count = 0;
};

// The record's bytes in `out`; 0 when it does not fit. Touches nothing but its arguments.
std::size_t encode_record(const RecordDraft& draft, std::span<std::uint8_t> out) noexcept;

struct CrashRecord {
    Cause cause = Cause::signal;
    std::uint32_t signal = 0;
    std::uint64_t fault_address = 0;
    std::string version;
    std::string thread;
    std::vector<std::uint8_t> core_build_id;
    std::vector<RecordFrame> frames; // innermost first
};

// None for anything that is not a whole record of this format: wrong magic or format, a length or count out of
// bounds, a signal outside the fatal set, a text that is not plain printable ASCII, a wrong checksum.
[[nodiscard]] std::optional<CrashRecord> parse_record(std::span<const std::uint8_t> bytes);

// The fatal signals a record may name, and their names ("SIGSEGV"); none for any other number.
[[nodiscard]] std::optional<std::string> fatal_signal_name(std::uint32_t signal);
[[nodiscard]] std::optional<std::uint32_t> fatal_signal_number(std::string_view name);

} // namespace korvel::crash
