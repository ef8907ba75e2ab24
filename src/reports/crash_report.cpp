/*
 * Turns the record a dying process left on disk into the parts of a crash report. The file is
 * first classified as absent, refused or read; a record that was read then has its offsets
 * translated through the running core's line table and its cause put into a word. Translation
 * depends on matching build ids, so a record from another build still has a cause but no frames.
 * The functions share no state, and what cannot be used comes back as an empty or refused result.
 */
#include "reports/crash_report.hpp"

#include "support/own_module.hpp"

#include <algorithm>
#include <fstream>

namespace korvel::reports {
namespace {

namespace fs = std::filesystem;

// Sentry sends eight frames of a stack; the innermost are the ones that say where it broke.
constexpr std::size_t kFramesKept = 8;

} // namespace

CoreLines running_core_lines() {
    CoreLines core;
    const auto module = own_module::this_module();
    if (!module || module->build_id.empty() || module->file.empty()) return core;
    // Set before the section is read, so a core without a readable table still has its identity;
    // crash_frames then returns no frames.
    core.build_id = module->build_id;
    auto bytes = own_module::read_section(module->file, line_table::kSectionName, line_table::kMaxTableBytes);
    if (bytes) core.table = line_table::LineTable::parse(std::move(*bytes));
    return core;
}

std::vector<Position> crash_frames(const crash::CrashRecord& record, const CoreLines& core) {
    std::vector<Position> frames;
    // Offsets only make sense against the table of the build that produced them. The empty check
    // keeps two unidentified builds from comparing equal.
    if (!core.table || core.build_id.empty() || record.core_build_id != core.build_id) return frames;
    for (const auto& frame : record.frames) {
        if (frame.module != crash::kCoreModule) continue;
        const auto line = core.table->find(frame.offset);
        if (!line) continue;
        auto position = core_position(line->file, line->line, line->column);
        if (!position) continue;
        frames.push_back(std::move(*position));
        // Counts mapped frames, not visited ones: if the second and fifth of twelve do not map,
        // the walk ends at the tenth.
        if (frames.size() == kFramesKept) break;
    }
    // The walk starts at the innermost frame so that the limit cuts outer ones; the report wants
    // the innermost last.
    std::reverse(frames.begin(), frames.end());
    return frames;
}

std::string crash_cause(const crash::CrashRecord& record) {
    if (record.cause == crash::Cause::terminate) return std::string(kTerminateCause);
    // A signal without a known name is reported as "terminate", so the cause is never empty for
    // lack of one.
    return crash::fatal_signal_name(record.signal).value_or(std::string(kTerminateCause));
}

PendingCrash read_pending_crash(const fs::path& file) {
    std::error_code error;
    // Does not follow links, so a symbolic link is refused below as not being a regular file.
    const auto status = fs::symlink_status(file, error);
    if (error || status.type() == fs::file_type::not_found) return {};
    if (!fs::is_regular_file(status)) return {PendingCrash::State::refused, std::nullopt};
    const auto size = fs::file_size(file, error);
    if (error || size > crash::kMaxRecordBytes) return {PendingCrash::State::refused, std::nullopt};
    if (size == 0) return {};
    std::ifstream in(file, std::ios::binary);
    // One byte over the limit: a file that grew after the size check reaches the parser overlong
    // instead of being cut to a permitted length.
    std::vector<std::uint8_t> bytes(crash::kMaxRecordBytes + 1);
    in.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    if (in.bad()) return {PendingCrash::State::refused, std::nullopt};
    // Reading fewer bytes than the buffer holds sets the end and fail bits, which is normal here;
    // gcount gives the real length.
    bytes.resize(static_cast<std::size_t>(in.gcount()));
    auto record = crash::parse_record(bytes);
    if (!record) return {PendingCrash::State::refused, std::nullopt};
    return {PendingCrash::State::read, std::move(record)};
}

} // namespace korvel::reports
