#include "portal/body_limit.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <limits>

namespace korvel::portal {
namespace {
constexpr const char* kReadFailed = "Не удалось прочитать файл";
constexpr const char* kNoFile = "Файл не открыт";

// Room for exactly one byte past the limit: that byte is what proves the input too large.
std::uint64_t hold_limit(std::uint64_t limit) {
    return limit == std::numeric_limits<std::uint64_t>::max() ? limit : limit + 1;
}
} // namespace

bool LimitedBuffer::append(std::string_view piece) {
    if (over_) return false;
    const std::uint64_t room = hold_limit(limit_) - bytes_.size();
    const auto take = static_cast<std::size_t>(std::min<std::uint64_t>(room, piece.size()));
    bytes_.append(piece.substr(0, take));
    if (bytes_.size() > limit_) over_ = true;
    return !over_;
}

Result<std::string> read_file_limited(OwnedFile file, std::uint64_t limit) {
    if (!file) return fail(kNoFile);
    LimitedBuffer buffer(limit);
    std::array<char, 64 * 1024> chunk{};
    while (true) {
        const std::size_t want =
            static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), hold_limit(limit) - buffer.bytes().size()));
        const std::size_t got = std::fread(chunk.data(), 1, want, file.get());
        if (got > 0 && !buffer.append({chunk.data(), got})) return fail(kTooLarge);
        if (got < want) {
            if (std::ferror(file.get())) return fail(kReadFailed, std::strerror(errno));
            break;
        }
    }
    return std::move(buffer.bytes());
}

} // namespace korvel::portal
