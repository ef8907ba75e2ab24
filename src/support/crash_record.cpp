/*
 * Turns a crash draft into a flat, checksummed run of bytes and turns such bytes back into a
 * record. `encode_record` pushes each field through a `Writer` over the caller's buffer, and
 * `parse_record` pulls them through a `Reader` in the same order, so a field changed in one must
 * change in the other and in the size constants. The reading side settles sizes first, then
 * meaning, and the checksum last. One signal table serves both name lookups and the parser's check
 * of the signal number.
 */
#include "support/crash_record.hpp"

#include <algorithm>
#include <csignal>

namespace korvel::crash {
namespace {

// Layout, little-endian: "KVCR", u16 format, u8 cause, u8 version length, u32 signal, u16 frame count, u8 thread
// name length, u8 build-id length, u64 fault address; then the version, the thread name, the build id, each frame
// as u16 module and u64 offset, and last an FNV-1a checksum of everything before it.
constexpr std::array<std::uint8_t, 4> kMagic = {'K', 'V', 'C', 'R'};
constexpr std::uint16_t kFormat = 1;
// The fixed fields add up as 4 + 2 + 1 + 1 + 4 + 2 + 1 + 1 + 8 = 24. With every length at its
// limit a record takes 24 + 31 + 15 + 32 + 64 * 10 + 8 = 750 bytes, which stays below
// `kMaxRecordBytes`.
constexpr std::size_t kHeaderBytes = 24;
constexpr std::size_t kFrameBytes = 10;
constexpr std::size_t kChecksumBytes = 8;

struct SignalName {
    int number;
    const char* name;
};
// A signal missing here has no name, and `parse_record` refuses any record that carries it.
constexpr std::array<SignalName, 6> kFatalSignals = {{
    {SIGSEGV, "SIGSEGV"},
    {SIGBUS, "SIGBUS"},
    {SIGILL, "SIGILL"},
    {SIGFPE, "SIGFPE"},
    {SIGABRT, "SIGABRT"},
    {SIGTRAP, "SIGTRAP"},
}};

std::uint64_t fnv1a(std::span<const std::uint8_t> bytes) noexcept {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    for (const std::uint8_t byte : bytes) {
        hash ^= byte;
        hash *= 0x100000001b3ULL;
    }
    return hash;
}

// Failure is sticky: once a field does not fit, every later write is dropped, so the encoder can
// write all fields in a row and test the size afterwards.
class Writer {
public:
    explicit Writer(std::span<std::uint8_t> out) noexcept : out_(out) {}
    // Shifting makes the byte order independent of the host: `put(0x0102, 2)` stores 02, then 01.
    // Room is checked for the whole field first, so no field is ever half written. `width` must
    // not exceed 8.
    void put(std::uint64_t value, std::size_t width) noexcept {
        if (!room(width)) return;
        for (std::size_t i = 0; i < width; ++i) out_[at_++] = static_cast<std::uint8_t>(value >> (8 * i));
    }
    void put_bytes(const void* data, std::size_t size) noexcept {
        if (!room(size)) return;
        const auto* bytes = static_cast<const std::uint8_t*>(data);
        for (std::size_t i = 0; i < size; ++i) out_[at_++] = bytes[i];
    }
    // Zero stands for failure here, while `written` still returns the bytes that fitted before it.
    [[nodiscard]] std::size_t size() const noexcept { return failed_ ? 0 : at_; }
    [[nodiscard]] std::span<const std::uint8_t> written() const noexcept { return out_.first(at_); }

private:
    bool room(std::size_t size) noexcept {
        // `at_` never passes the end of `out_`, so the subtraction cannot wrap.
        if (failed_ || out_.size() - at_ < size) failed_ = true;
        return !failed_;
    }
    std::span<std::uint8_t> out_;
    std::size_t at_ = 0;
    bool failed_ = false;
};

class Reader {
public:
    explicit Reader(std::span<const std::uint8_t> in) : in_(in) {}
    std::optional<std::uint64_t> get(std::size_t width) {
        if (in_.size() - at_ < width) return std::nullopt;
        std::uint64_t value = 0;
        // The byte is widened to 64 bits before the shift, since the last byte of an 8-byte field
        // moves up by 56.
        for (std::size_t i = 0; i < width; ++i) value |= std::uint64_t{in_[at_++]} << (8 * i);
        return value;
    }
    // The result is a view into the input, so it lasts only as long as the caller's bytes. A
    // failed read leaves the position where it was.
    std::optional<std::span<const std::uint8_t>> get_bytes(std::size_t size) {
        if (in_.size() - at_ < size) return std::nullopt;
        auto bytes = in_.subspan(at_, size);
        at_ += size;
        return bytes;
    }
    [[nodiscard]] std::size_t at() const { return at_; }

private:
    std::span<const std::uint8_t> in_;
    std::size_t at_ = 0;
};

bool plain_text(std::span<const std::uint8_t> bytes) {
    for (const std::uint8_t byte : bytes)
        if (byte < 0x20 || byte > 0x7e) return false;
    return true;
}

} // namespace

std::size_t encode_record(const RecordDraft& draft, std::span<std::uint8_t> out) noexcept {
    // These lengths decide how much is read from the draft's fixed arrays, so they are checked
    // before any copying.
    if (draft.version_size > kVersionBytes || draft.thread_size > kThreadNameBytes ||
        draft.core_build_id_size > kBuildIdBytes || draft.frame_count > kMaxFrames)
        return 0;
    Writer writer(out);
    writer.put_bytes(kMagic.data(), kMagic.size());
    writer.put(kFormat, 2);
    writer.put(static_cast<std::uint8_t>(draft.cause), 1);
    writer.put(draft.version_size, 1);
    writer.put(draft.signal, 4);
    writer.put(draft.frame_count, 2);
    writer.put(draft.thread_size, 1);
    writer.put(draft.core_build_id_size, 1);
    writer.put(draft.fault_address, 8);
    writer.put_bytes(draft.version.data(), draft.version_size);
    writer.put_bytes(draft.thread.data(), draft.thread_size);
    writer.put_bytes(draft.core_build_id.data(), draft.core_build_id_size);
    for (std::size_t i = 0; i < draft.frame_count; ++i) {
        writer.put(draft.frames[i].module, 2);
        writer.put(draft.frames[i].offset, 8);
    }
    // Must come before the checksum, which would otherwise be computed over a truncated prefix. If
    // the checksum itself does not fit, the final `size()` gives 0.
    if (writer.size() == 0) return 0;
    writer.put(fnv1a(writer.written()), kChecksumBytes);
    return writer.size();
}

std::optional<CrashRecord> parse_record(std::span<const std::uint8_t> bytes) {
    if (bytes.size() < kHeaderBytes + kChecksumBytes || bytes.size() > kMaxRecordBytes) return std::nullopt;
    Reader reader(bytes);
    const auto magic = reader.get_bytes(kMagic.size());
    if (!magic || !std::equal(magic->begin(), magic->end(), kMagic.begin())) return std::nullopt;
    const auto format = reader.get(2);
    const auto cause = reader.get(1);
    const auto version_size = reader.get(1);
    const auto signal = reader.get(4);
    const auto frame_count = reader.get(2);
    const auto thread_size = reader.get(1);
    const auto build_id_size = reader.get(1);
    const auto fault_address = reader.get(8);
    if (!format || *format != kFormat || !cause || !version_size || !signal || !frame_count || !thread_size ||
        !build_id_size || !fault_address)
        return std::nullopt;
    if (*version_size > kVersionBytes || *thread_size > kThreadNameBytes || *build_id_size > kBuildIdBytes ||
        *frame_count > kMaxFrames)
        return std::nullopt;
    // The limits above keep this sum small. A 5-byte version, 4-byte thread name, 20-byte build id
    // and two frames need 24 + 5 + 4 + 20 + 20 + 8 = 81 bytes; a file of 80 or 82 is refused.
    const std::size_t expected =
        kHeaderBytes + *version_size + *thread_size + *build_id_size + *frame_count * kFrameBytes + kChecksumBytes;
    if (bytes.size() != expected) return std::nullopt;

    CrashRecord record;
    // Cause and signal must agree: a signal crash names a fatal signal, a terminate carries 0.
    if (*cause == static_cast<std::uint8_t>(Cause::signal)) {
        if (!fatal_signal_name(static_cast<std::uint32_t>(*signal))) return std::nullopt;
        record.cause = Cause::signal;
    } else if (*cause == static_cast<std::uint8_t>(Cause::terminate)) {
        if (*signal != 0) return std::nullopt;
        record.cause = Cause::terminate;
    } else {
        return std::nullopt;
    }
    record.signal = static_cast<std::uint32_t>(*signal);
    record.fault_address = *fault_address;

    const auto version = reader.get_bytes(*version_size);
    const auto thread = reader.get_bytes(*thread_size);
    const auto build_id = reader.get_bytes(*build_id_size);
    // The build id is binary, so only the two texts are checked for printable characters; empty
    // ones pass.
    if (!version || !thread || !build_id || !plain_text(*version) || !plain_text(*thread)) return std::nullopt;
    record.version.assign(version->begin(), version->end());
    record.thread.assign(thread->begin(), thread->end());
    record.core_build_id.assign(build_id->begin(), build_id->end());
    for (std::size_t i = 0; i < *frame_count; ++i) {
        const auto module = reader.get(2);
        const auto offset = reader.get(8);
        if (!module || !offset) return std::nullopt;
        record.frames.push_back({static_cast<std::uint16_t>(*module), *offset});
    }
    // Taken before the checksum is read, because that read moves the position past the bytes the
    // hash covers.
    const std::size_t body = reader.at();
    const auto checksum = reader.get(kChecksumBytes);
    if (!checksum || *checksum != fnv1a(bytes.first(body))) return std::nullopt;
    return record;
}

std::optional<std::string> fatal_signal_name(std::uint32_t signal) {
    for (const auto& entry : kFatalSignals)
        if (static_cast<std::uint32_t>(entry.number) == signal) return std::string(entry.name);
    return std::nullopt;
}

} // namespace korvel::crash

namespace korvel::crash {

// The match is exact and case-sensitive, the inverse of `fatal_signal_name`.
std::optional<std::uint32_t> fatal_signal_number(std::string_view name) {
    for (const auto& entry : kFatalSignals)
        if (name == entry.name) return static_cast<std::uint32_t>(entry.number);
    return std::nullopt;
}

} // namespace korvel::crash
