/*
 * Turns an HTML body into plain lines and finds an embedded video in it, by scanning bytes rather
 * than building a tree. The text goes through four steps in a fixed order: line-ending tags become
 * line feeds, the other tags are removed, character references are decoded, and white space is
 * collapsed. The video search works on the raw body instead, because the address it needs sits
 * inside a tag that the text steps throw away.
 */
#include "portal/article_text.hpp"

#include "korvel/build_settings.hpp"
#include "portal/char_refs.hpp"
#include "support/white_space.hpp"

#include <array>

namespace korvel::portal {
namespace {

constexpr std::size_t kVideoIdLength = 11;

char lower(char c) noexcept { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }

// `word` is lower case.
bool has_at(std::string_view text, std::size_t pos, std::string_view word) noexcept {
    // The first test keeps the subtraction from wrapping around when `pos` lies past the end.
    if (pos > text.size() || text.size() - pos < word.size()) return false;
    for (std::size_t i = 0; i < word.size(); ++i)
        if (lower(text[pos + i]) != word[i]) return false;
    return true;
}

bool is_word_char(char c) noexcept {
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
}
// The range from tab to carriage return also covers line feed, vertical tab and form feed.
bool is_space(char c) noexcept { return c == ' ' || (c >= '\t' && c <= '\r'); }
bool is_id_char(char c) noexcept { return is_word_char(c) || c == '-'; }

// The next ">" at or after a position, remembered: once none is left, every later question is answered at once,
// which keeps a body of unclosed tags linear.
class NextClose {
public:
    explicit NextClose(std::string_view text) : text_(text) {}
    std::size_t from(std::size_t pos) {
        if (none_) return std::string_view::npos;
        // Valid only while callers ask for positions that never go backwards. With ">" at 5 and
        // 40, from(10) finds 40 and from(20) reuses it, but from(3) would then also answer 40.
        if (known_ && cached_ >= pos) return cached_;
        cached_ = text_.find('>', pos);
        known_ = true;
        if (cached_ == std::string_view::npos) none_ = true;
        return cached_;
    }

private:
    std::string_view text_;
    std::size_t cached_ = 0;
    bool known_ = false;
    bool none_ = false;
};

// Length of a closing tag of a line-ending element at `lt` ("</p>", "</li>", "</h1>".."</h6>", "</div>").
std::size_t closing_tag(std::string_view text, std::size_t lt) noexcept {
    if (!has_at(text, lt, "</")) return 0;
    const std::size_t name = lt + 2;
    for (const std::string_view tag : {"p>", "li>", "div>"})
        if (has_at(text, name, tag)) return 2 + tag.size();
    // "</h2>" gives 5, while "</h7>" and "</h2 >" give 0. The length test comes first so that both
    // index reads stay inside the text.
    if (has_at(text, name, "h") && name + 2 < text.size() && text[name + 1] >= '1' && text[name + 1] <= '6' &&
        text[name + 2] == '>')
        return 5;
    return 0;
}

std::size_t skip_spaces(std::string_view text, std::size_t pos) noexcept {
    while (pos < text.size() && is_space(text[pos])) ++pos;
    return pos;
}

// The rest of an embed address after "src" at `pos`: `\s*=\s*["'](https:)?//(www\.)?(host)/embed/(id)["'?#]`.
std::optional<std::string> embed_after_src(std::string_view text, std::size_t pos) {
    pos = skip_spaces(text, pos);
    if (pos >= text.size() || text[pos] != '=') return std::nullopt;
    pos = skip_spaces(text, pos + 1);
    if (pos >= text.size() || (text[pos] != '"' && text[pos] != '\'')) return std::nullopt;
    ++pos;
    // The scheme may be left out, but "http:" is refused because "//" must come next.
    if (has_at(text, pos, "https:")) pos += 6;
    if (!has_at(text, pos, "//")) return std::nullopt;
    pos += 2;
    std::array<std::string, 2> hosts = {std::string(settings::kVideoHost), std::string(settings::kVideoNocookieHost)};
    // has_at lowers only the text, so the configured hosts must be lowered here to match.
    for (auto& host : hosts)
        for (char& c : host) c = lower(c);
    for (const std::size_t www : {std::size_t{4}, std::size_t{0}}) {
        if (www != 0 && !has_at(text, pos, "www.")) continue;
        for (const auto& host : hosts) {
            std::size_t at = pos + www;
            // An empty host would match at every position, so it is skipped.
            if (host.empty() || !has_at(text, at, host)) continue;
            at += host.size();
            if (!has_at(text, at, "/embed/")) continue;
            at += 7;
            // Needs at least 12 bytes: 11 for the id and one for the delimiter read below.
            if (text.size() - at <= kVideoIdLength) continue;
            bool id = true;
            for (std::size_t i = 0; i < kVideoIdLength && id; ++i) id = is_id_char(text[at + i]);
            const char after = text[at + kVideoIdLength];
            // Requiring a delimiter refuses a longer id instead of cutting it to 11 characters.
            if (id && (after == '"' || after == '\'' || after == '?' || after == '#'))
                return std::string(text.substr(at, kVideoIdLength));
        }
    }
    return std::nullopt;
}

} // namespace

std::string break_lines(std::string_view body) {
    std::string out;
    out.reserve(body.size());
    NextClose close(body);
    std::size_t copied = 0;
    std::size_t search = 0;
    while (true) {
        const std::size_t lt = body.find('<', search);
        if (lt == std::string_view::npos) break;
        std::size_t end = 0;
        if (const std::size_t size = closing_tag(body, lt)) {
            end = lt + size;
        } else if (has_at(body, lt, "<br")) {
            const std::size_t gt = close.from(lt + 3);
            if (gt != std::string_view::npos) end = gt + 1;
        }
        // A line-ending tag always ends past position 0, so 0 can mean "none here". The "<" is
        // then left in place for strip_tags.
        if (end == 0) {
            search = lt + 1;
            continue;
        }
        // Copies the untouched text before the tag and puts a line feed in the tag's place:
        // "a<br>b</p>c" becomes "a\nb\nc".
        out.append(body.substr(copied, lt - copied));
        out.push_back('\n');
        copied = search = end;
    }
    out.append(body.substr(copied));
    return out;
}

std::string strip_tags(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    std::size_t pos = 0;
    while (pos < text.size()) {
        const std::size_t lt = text.find('<', pos);
        if (lt == std::string_view::npos) break;
        // The run goes to the first ">", whatever lies between, so "a<b<c>d" becomes "ad".
        const std::size_t gt = text.find('>', lt + 1);
        if (gt == std::string_view::npos) break; // no tag can close any more
        out.append(text.substr(pos, lt - pos));
        pos = gt + 1;
    }
    if (pos < text.size()) out.append(text.substr(pos));
    return out;
}

std::vector<std::string> collapsed_lines(std::string_view text, std::size_t limit) {
    std::vector<std::string> lines;
    std::size_t pos = 0;
    // A position equal to the size is still a last, empty line; size + 1 marks the end. Blank
    // lines do not count towards the limit: "  a  b \n\n c" with limit 2 gives "a b" and "c".
    while (pos <= text.size() && lines.size() < limit) {
        const std::size_t end = text.find('\n', pos);
        const std::string_view line =
            text.substr(pos, end == std::string_view::npos ? std::string_view::npos : end - pos);
        pos = end == std::string_view::npos ? text.size() + 1 : end + 1;
        std::string collapsed;
        for (const auto piece : text::split_white_space(line)) {
            if (!collapsed.empty()) collapsed.push_back(' ');
            collapsed.append(piece);
        }
        if (!collapsed.empty()) lines.push_back(std::move(collapsed));
    }
    return lines;
}

std::vector<std::string> article_lines(std::string_view body, std::size_t limit) {
    // Decoding must follow the tag removal, or text written as "&lt;b&gt;" would be removed as a
    // tag. Collapsing comes last so that it also sees white space produced by decoding.
    return collapsed_lines(decode_char_refs(strip_tags(break_lines(body))), limit);
}

std::optional<std::string> find_video_id(std::string_view body) {
    std::size_t search = 0;
    while (search < body.size()) {
        std::size_t lt = body.find('<', search);
        if (lt == std::string_view::npos) return std::nullopt;
        // A word character right after the name means a longer tag name, such as "<iframes".
        if (!has_at(body, lt, "<iframe") || (lt + 7 < body.size() && is_word_char(body[lt + 7]))) {
            search = lt + 1;
            continue;
        }
        // Every later "<iframe" before the same ">" sees a subset of this one's "src" positions, so one look at
        // the tag settles them all.
        std::size_t gt = body.find('>', lt + 7);
        const std::size_t tag_end = gt == std::string_view::npos ? body.size() : gt;
        // Starts at lt + 8 so that the byte before "src" is still inside the tag. That byte must
        // be white space, which keeps "data-src" from matching.
        for (std::size_t at = lt + 8; at + 3 <= tag_end; ++at) {
            if (!is_space(body[at - 1]) || !has_at(body, at, "src")) continue;
            if (auto id = embed_after_src(body, at + 3)) return id;
        }
        // Without a ">" the scan above already ran to the end of the body, so nothing is left to
        // search.
        if (gt == std::string_view::npos) return std::nullopt;
        search = gt + 1;
    }
    return std::nullopt;
}

} // namespace korvel::portal
