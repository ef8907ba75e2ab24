#include "portal/body_limit.hpp"

#include "platform/bounded_read.hpp"

#include <algorithm>
#include <limits>

namespace korvel::portal {
namespace {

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
    return platform::read_stream_limited(file.get(), limit, kTooLarge);
}

} // namespace korvel::portal
