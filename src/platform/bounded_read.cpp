#include "platform/bounded_read.hpp"

#include "platform/system_error.hpp"
#include "platform/unique_fd.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <fcntl.h>
#include <limits>
#include <sys/stat.h>

namespace korvel::platform {
namespace {

constexpr const char* kReadFailed = "Не удалось прочитать файл";
constexpr const char* kNoFile = "Файл не открыт";

// Room for exactly one byte past the limit: that byte is what proves the input too large.
std::uint64_t hold_limit(std::uint64_t limit) {
    return limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
}

} // namespace

Result<std::string> read_stream_limited(std::FILE* stream, std::uint64_t limit, std::string_view too_large) {
    if (stream == nullptr) return fail(kNoFile);
    std::string bytes;
    std::array<char, 64 * 1024> chunk{};
    while (true) {
        const auto want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), hold_limit(limit) - bytes.size()));
        const std::size_t got = want == 0 ? 0 : std::fread(chunk.data(), 1, want, stream);
        bytes.append(chunk.data(), got);
        if (bytes.size() > limit) return fail(std::string(too_large));
        if (got < want || want == 0) {
            if (std::ferror(stream)) return std::unexpected(system_error(kReadFailed, errno));
            return bytes;
        }
    }
}

Result<std::string> read_regular_file(const std::string& host_path, std::uint64_t limit) {
    // Checked before opening, so a device is never opened, and again on the descriptor, so a path swapped in
    // between is caught. O_NONBLOCK keeps the open of a pipe that appeared meanwhile from waiting for a writer.
    struct stat before {};
    if (::stat(host_path.c_str(), &before) != 0) return std::unexpected(system_error(kReadFailed, errno));
    if (!S_ISREG(before.st_mode)) return fail(kReadFailed, std::string(kNotRegularFile));
    detail::UniqueFd fd(::open(host_path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC | O_NOCTTY));
    if (!fd.valid()) return std::unexpected(system_error(kReadFailed, errno));
    struct stat opened {};
    if (::fstat(fd.get(), &opened) != 0) return std::unexpected(system_error(kReadFailed, errno));
    if (!S_ISREG(opened.st_mode)) return fail(kReadFailed, std::string(kNotRegularFile));
    std::FILE* stream = ::fdopen(fd.get(), "rb");
    if (stream == nullptr) return std::unexpected(system_error(kReadFailed, errno));
    fd.release();
    auto bytes = read_stream_limited(stream, limit);
    std::fclose(stream);
    return bytes;
}

std::optional<std::uint64_t> regular_file_size(const std::string& host_path) noexcept {
    struct stat st {};
    if (::stat(host_path.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return std::nullopt;
    return static_cast<std::uint64_t>(st.st_size);
}

} // namespace korvel::platform
