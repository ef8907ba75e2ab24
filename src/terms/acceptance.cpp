/*
 * Stores and checks the proof that a user agreed to one exact text. Saving builds a small JSON
 * record with the time and the text's hash, replaces the file through a temporary one and then
 * reads it back with the same check that other callers use. That check hashes the given text
 * again, so a record stops counting once the text changes in anything but carriage returns. Saving
 * reports a reason on failure, while checking answers plain false.
 */
#include "terms/acceptance.hpp"

#include "korvel/build_settings.hpp"
#include "support/hash.hpp"
#include "support/json.hpp"

#include <cerrno>
#include <cstdint>
#include <fstream>
#include <optional>
#include <system_error>

namespace korvel::terms {
namespace {

constexpr std::string_view kClockBefore1970 = "Системные часы показывают время раньше 1970 года";
constexpr std::string_view kFolderFailed = "Не удалось создать папку для записи о согласии";
constexpr std::string_view kWriteFailed = "Не удалось записать файл согласия";

// Hashes the text in runs between carriage returns, so no CR-free copy of the text is made.
std::string sha256_without_cr(std::string_view text) {
    hash::Sha256 hasher;
    while (!text.empty()) {
        const auto cr = text.find('\r');
        // With no CR left, `cr` is npos and substr takes the whole rest. A CRLF copy of a text is
        // fed as runs that join up to its LF copy, so both get the same hash.
        hasher.update(text.substr(0, cr));
        if (cr == std::string_view::npos) break;
        text.remove_prefix(cr + 1);
    }
    return hasher.finish_hex();
}

// Reads at most kMaxRecordBytes + 1 bytes: enough to tell an oversized file without reading it whole.
std::optional<std::string> read_bounded(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    if (!in) return std::nullopt;
    std::string content(kMaxRecordBytes + 1, '\0');
    in.read(content.data(), static_cast<std::streamsize>(content.size()));
    // A file shorter than the buffer sets the eof and fail bits, which is the normal case here;
    // only the bad bit means a read error.
    if (in.bad()) return std::nullopt;
    content.resize(static_cast<std::size_t>(in.gcount()));
    return content;
}

// The streams leave the reason of a failed open or write in errno.
std::string last_system_error() { return std::error_code(errno, std::generic_category()).message(); }

// Replaces the file whole: a crash mid-write leaves the old record or the new one, never a torn one.
Result<void> write_whole(const std::filesystem::path& path, std::string_view content) {
    // The temporary file sits in the same folder so that the rename stays on one file system.
    auto temporary = path;
    temporary += ".tmp";
    {
        // The enclosing block closes the stream before the rename, since Windows may refuse to
        // rename a file that is still open.
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        if (!out) return fail(std::string(kWriteFailed), last_system_error());
        out.write(content.data(), static_cast<std::streamsize>(content.size()));
        // Flushing brings buffered write errors out while they can still be tested; the destructor
        // would swallow them.
        out.flush();
        if (!out) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return fail(std::string(kWriteFailed), last_system_error());
        }
    }
    std::error_code ec;
    std::filesystem::rename(temporary, path, ec);
    if (ec) {
        std::error_code ignored;
        std::filesystem::remove(temporary, ignored);
        return fail(std::string(kWriteFailed), ec.message());
    }
    return {};
}

} // namespace

std::string acceptance_hash(std::string_view text) { return sha256_without_cr(text); }

bool is_valid_record(std::string_view content, std::string_view text) noexcept {
    // Parsing and hashing allocate, and an exception leaving a noexcept function would end the
    // program, so it becomes false.
    try {
        if (content.size() > kMaxRecordBytes) return false;
        auto parsed = json::parse(content);
        if (!parsed || !parsed->is_object()) return false;
        const auto& record = parsed->get_object();
        const auto* sha = json::find(record, "sha256");
        if (!sha || !sha->is_string()) return false;
        const auto expected = acceptance_hash(text);
        if (std::string_view(sha->get_string()) != expected) return false;
        // The "version" that saving writes is not looked at, so a record stays valid across
        // product versions.
        const auto* at = json::find(record, "acceptedAt");
        if (!at) return false;
        // Boost.JSON keeps integers that fit as int64 or uint64; fractions, exponents and anything beyond 2^64
        // arrive as doubles and are refused.
        if (at->is_int64()) return at->get_int64() > 0;
        if (at->is_uint64()) return at->get_uint64() > 0;
        return false;
    } catch (...) {
        return false;
    }
}

bool is_accepted(const std::filesystem::path& path, std::string_view text) noexcept {
    try {
        const auto content = read_bounded(path);
        return content && is_valid_record(*content, text);
    } catch (...) {
        return false;
    }
}

Result<void> save_acceptance(const std::filesystem::path& path, std::string_view text) {
    return save_acceptance(path, text, std::chrono::system_clock::now());
}

Result<void> save_acceptance(const std::filesystem::path& path, std::string_view text,
                             std::chrono::system_clock::time_point now) {
    // Floor keeps times just before the epoch negative: -0.5 s becomes -1 and is refused, where
    // truncation would give 0.
    const auto since_epoch = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
    if (since_epoch < 0) return fail(std::string(kClockBefore1970));

    json::object record;
    record["acceptedAt"] = static_cast<std::uint64_t>(since_epoch);
    record["sha256"] = acceptance_hash(text);
    record["version"] = settings::kProductVersion;

    std::error_code ec;
    std::filesystem::create_directories(path.parent_path(), ec);
    if (ec) return fail(std::string(kFolderFailed), ec.message());
    if (auto written = write_whole(path, json::stringify(record)); !written) return written;

    if (!is_accepted(path, text)) return fail(std::string(kSaveCheckFailed));
    return {};
}

} // namespace korvel::terms
