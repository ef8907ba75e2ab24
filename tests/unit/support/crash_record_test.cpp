// The pending-crash record: what a handler writes reads back whole, and anything else is refused whole.
#include "support/crash_record.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <cstring>

namespace korvel::crash {
namespace {

// Sends hand-filled drafts through encode_record and parse_record and compares the result, then
// damages encoded records and expects each one to be refused. The truncation and flip test leaves
// the checksum as it was, while the field test recomputes it with reseal(), so that the checksum
// cannot hide a missing field check. The draft's frame count must fit its fixed array, since it is
// filled without a bounds check.
RecordDraft draft_of(Cause cause, std::uint32_t signal, std::size_t frames) {
    RecordDraft draft;
    draft.cause = cause;
    draft.signal = signal;
    draft.fault_address = 0x18;
    // Texts are copied without a terminator; the size set beside each one is what delimits it.
    std::memcpy(draft.version.data(), "0.8.35", 6);
    draft.version_size = 6;
    std::memcpy(draft.thread.data(), "korvel-pool", 11);
    draft.thread_size = 11;
    for (std::uint8_t i = 0; i < 20; ++i) draft.core_build_id[i] = i;
    draft.core_build_id_size = 20;
    // Modules cycle through 0, 1 and kUnknownModule, so three frames or more cover the unknown
    // case: frame 4 gets module 1 and offset 0x1004, frame 5 the unknown module and 0x1005.
    for (std::size_t i = 0; i < frames; ++i)
        draft.frames[i] = {static_cast<std::uint16_t>(i % 3 == 2 ? kUnknownModule : i % 3), 0x1000 + i};
    draft.frame_count = static_cast<std::uint16_t>(frames);
    return draft;
}

std::vector<std::uint8_t> bytes_of(const RecordDraft& draft) {
    // Starts at the largest size and shrinks to what was written. A refused draft returns 0 and so
    // gives an empty vector.
    std::vector<std::uint8_t> out(kMaxRecordBytes);
    out.resize(encode_record(draft, out));
    return out;
}

// The checksum is the record's last eight bytes: FNV-1a over the rest. A test that changes a field on purpose
// seals it again, so the field's own check is what refuses it.
void reseal(std::vector<std::uint8_t>& bytes) {
    std::uint64_t hash = 0xcbf29ce484222325ULL;
    // Written as i + 8 < size because size - 8 would wrap on a short buffer. For 100 bytes it
    // hashes 0 to 91.
    for (std::size_t i = 0; i + 8 < bytes.size(); ++i) {
        hash ^= bytes[i];
        hash *= 0x100000001b3ULL;
    }
    // Stored lowest byte first, whatever the machine's byte order. The buffer must hold at least
    // eight bytes.
    for (int i = 0; i < 8; ++i) bytes[bytes.size() - 8 + i] = static_cast<std::uint8_t>(hash >> (8 * i));
}

TEST(CrashRecord, WhatIsWrittenReadsBackWhole) {
    // Covers no frames, a few, and the full kMaxFrames; the terminate case carries signal 0, the
    // only value tried with it that is accepted.
    for (const auto& [cause, signal, frames] : {std::tuple{Cause::signal, SIGSEGV, 0},
                                                {Cause::signal, SIGABRT, 5},
                                                {Cause::terminate, 0, static_cast<int>(kMaxFrames)}}) {
        const auto draft = draft_of(cause, static_cast<std::uint32_t>(signal), static_cast<std::size_t>(frames));
        const auto bytes = bytes_of(draft);
        ASSERT_FALSE(bytes.empty());
        const auto record = parse_record(bytes);
        ASSERT_TRUE(record);
        EXPECT_EQ(record->cause, cause);
        EXPECT_EQ(record->signal, static_cast<std::uint32_t>(signal));
        EXPECT_EQ(record->fault_address, 0x18u);
        EXPECT_EQ(record->version, "0.8.35");
        EXPECT_EQ(record->thread, "korvel-pool");
        EXPECT_EQ(record->core_build_id.size(), 20u);
        ASSERT_EQ(record->frames.size(), static_cast<std::size_t>(frames));
        for (int i = 0; i < frames; ++i) EXPECT_EQ(record->frames[i], draft.frames[i]);
    }
}

TEST(CrashRecord, AWriterNeverOverrunsItsBuffer) {
    const auto draft = draft_of(Cause::signal, SIGSEGV, kMaxFrames);
    // The writer is offered 99 of the 100 bytes, so the last one is a guard that shows any write
    // past the end.
    std::vector<std::uint8_t> small(100, 0xAA);
    EXPECT_EQ(encode_record(draft, std::span(small).first(99)), 0u);
    EXPECT_EQ(small[99], 0xAA);
    auto bad = draft;
    // The buffer is large enough for any valid record here, so the 0 comes from the frame count
    // and not from lack of room.
    bad.frame_count = kMaxFrames + 1;
    std::vector<std::uint8_t> room(kMaxRecordBytes);
    EXPECT_EQ(encode_record(bad, room), 0u);
}

TEST(CrashRecord, EveryTruncationAndEveryFlippedByteIsRefused) {
    const auto bytes = bytes_of(draft_of(Cause::signal, SIGBUS, 7));
    for (std::size_t size = 0; size < bytes.size(); ++size)
        EXPECT_FALSE(parse_record(std::span(bytes).first(size))) << size;
    // One extra byte is refused as well, so a record's length must match exactly.
    auto longer = bytes;
    longer.push_back(0);
    EXPECT_FALSE(parse_record(longer));
    for (std::size_t at = 0; at < bytes.size(); ++at) {
        auto flipped = bytes;
        // Flips a single bit, so the byte is sure to differ; the loop also reaches the checksum's
        // own bytes.
        flipped[at] ^= 0x40;
        EXPECT_FALSE(parse_record(flipped)) << at;
    }
}

TEST(CrashRecord, AFieldOutOfBoundsIsRefusedEvenWhenSealed) {
    struct Change {
        const char* what;
        std::size_t at;
        std::uint8_t value;
    };
    // Offsets in the header: format 4, cause 6, version length 7, signal 8, frame count 12, thread length 14,
    // build-id length 15; the version text starts at 24.
    const Change changes[] = {
        {"another format", 4, 2},      {"an unknown cause", 6, 9},           {"a signal outside the set", 8, 15},
        {"a longer version", 7, 40},   {"more frames than allowed", 12, 65}, {"a longer thread name", 14, 16},
        {"a longer build id", 15, 33}, {"a control character", 24, '\n'},    {"a magic of another file", 0, 'X'},
    };
    // Each change starts from a fresh valid record, so one altered byte is the only reason for
    // refusal.
    for (const auto& change : changes) {
        SCOPED_TRACE(change.what);
        auto bytes = bytes_of(draft_of(Cause::signal, SIGSEGV, 3));
        bytes[change.at] = change.value;
        reseal(bytes);
        EXPECT_FALSE(parse_record(bytes));
    }
    // Here each value is valid alone and only the pair is wrong: a terminate record must not name
    // a signal.
    auto terminate_with_signal = bytes_of(draft_of(Cause::terminate, 0, 1));
    terminate_with_signal[8] = SIGSEGV;
    reseal(terminate_with_signal);
    EXPECT_FALSE(parse_record(terminate_with_signal));
}

} // namespace
} // namespace korvel::crash
