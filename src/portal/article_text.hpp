#pragma once
// An article's HTML body as plain text lines, and its embedded video. Linear scanners, no regular expressions:
// bodies come from the network and may be 12 MiB of unclosed tags.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvel::portal {

// Closing paragraph, list item, heading and division tags and every line break tag become a line feed (any
// letter case).
[[nodiscard]] std::string break_lines(std::string_view body);

// Removes every "<" ... ">" run; a "<" with no ">" after it stays.
[[nodiscard]] std::string strip_tags(std::string_view text);

// The first `limit` non-empty lines, each with its Unicode white-space runs collapsed to one space.
[[nodiscard]] std::vector<std::string> collapsed_lines(std::string_view text,
                                                       std::size_t limit = static_cast<std::size_t>(-1));

// The lines of an article body, at most `limit`.
[[nodiscard]] std::vector<std::string> article_lines(std::string_view body, std::size_t limit);

// The video id of the first embedded player on one of the video site's embed hosts.
[[nodiscard]] std::optional<std::string> find_video_id(std::string_view body);

} // namespace korvel::portal
