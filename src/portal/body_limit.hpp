#pragma once
// Size-limited reading: never more than limit + 1 bytes are held, whatever length a peer or a file declares, so a
// body or file that keeps growing is refused after costing at most that much memory.
#include "support/result.hpp"

#include <cstdint>
#include <cstdio>
#include <memory>
#include <string>
#include <string_view>

namespace korvel::portal {

inline constexpr const char* kTooLarge = "Слишком большой ответ";

// Collects pieces of a body up to a limit. Once more than `limit` bytes arrived it is over the limit and keeps
// only limit + 1 of them.
class LimitedBuffer {
public:
    explicit LimitedBuffer(std::uint64_t limit) : limit_(limit) {}

    // False once the total is over the limit; the caller stops reading.
    bool append(std::string_view piece);
    [[nodiscard]] bool over_limit() const noexcept { return over_; }
    [[nodiscard]] std::string& bytes() noexcept { return bytes_; }

private:
    std::uint64_t limit_;
    std::string bytes_;
    bool over_ = false;
};

struct FileCloser {
    void operator()(std::FILE* file) const noexcept {
        if (file) std::fclose(file);
    }
};
using OwnedFile = std::unique_ptr<std::FILE, FileCloser>;

// Reads the whole open file within `limit` bytes (platform::read_stream_limited); more fails with kTooLarge. The
// file is closed in every case.
[[nodiscard]] Result<std::string> read_file_limited(OwnedFile file, std::uint64_t limit);

} // namespace korvel::portal
