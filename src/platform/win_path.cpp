#include "platform/win_path.hpp"

#include <algorithm>
#include <cstdlib>

namespace korvel::platform {
namespace {

constexpr const char* kNotDrivePath = "Путь не является путём на диске";
constexpr const char* kNulInPath = "Путь содержит недопустимый символ";

bool is_letter(char c) noexcept { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z'); }

// Length of the prefix: "C:" (2), "\\server\share" or "\\?\" / "\\.\" device forms; 0 when none.
std::size_t prefix_length(std::string_view p) noexcept {
    if (p.size() >= 2 && is_letter(p[0]) && p[1] == ':') return 2;
    if (p.size() >= 2 && is_separator(p[0]) && is_separator(p[1])) {
        if (p.size() >= 4 && (p[2] == '?' || p[2] == '.') && is_separator(p[3])) {
            // "\\?\C:" keeps the drive in the prefix, as the verbatim-disk form does.
            if (p.size() >= 6 && is_letter(p[4]) && p[5] == ':') return 6;
            return 4;
        }
        // "\\server\share": the server and the share belong to the prefix.
        std::size_t i = 2;
        while (i < p.size() && !is_separator(p[i])) ++i;
        if (i < p.size()) {
            ++i;
            while (i < p.size() && !is_separator(p[i])) ++i;
        }
        return i;
    }
    return 0;
}

std::string std_home_fallback(const DriveMap::Lookup& lookup) {
    auto home = lookup("HOME");
    if (home && !home->empty() && home->front() == '/') return *home;
    return "/";
}

std::string trim_trailing_slashes(std::string s) {
    while (s.size() > 1 && s.back() == '/') s.pop_back();
    return s;
}

} // namespace

bool is_separator(char c) noexcept { return c == '\\' || c == '/'; }

PathComponents split_path(std::string_view path) {
    PathComponents out;
    const std::size_t plen = prefix_length(path);
    out.prefix.assign(path.substr(0, plen));
    std::size_t i = plen;
    if (i < path.size() && is_separator(path[i])) out.rooted = true;
    // UNC and device prefixes are always rooted.
    if (plen > 2 || (plen == 2 && !is_letter(path[0]))) out.rooted = true;
    while (i < path.size()) {
        while (i < path.size() && is_separator(path[i])) ++i;
        const std::size_t start = i;
        while (i < path.size() && !is_separator(path[i])) ++i;
        if (i == start) break;
        std::string_view part = path.substr(start, i - start);
        if (part == ".") continue;
        out.parts.emplace_back(part);
    }
    return out;
}

bool same_path(std::string_view a, std::string_view b) { return split_path(a) == split_path(b); }

int compare_paths(std::string_view a, std::string_view b) {
    const auto ca = split_path(a);
    const auto cb = split_path(b);
    if (int c = ca.prefix.compare(cb.prefix); c != 0) return c < 0 ? -1 : 1;
    if (ca.rooted != cb.rooted) return ca.rooted ? 1 : -1;
    const std::size_t n = std::min(ca.parts.size(), cb.parts.size());
    for (std::size_t i = 0; i < n; ++i) {
        if (int c = ca.parts[i].compare(cb.parts[i]); c != 0) return c < 0 ? -1 : 1;
    }
    if (ca.parts.size() == cb.parts.size()) return 0;
    return ca.parts.size() < cb.parts.size() ? -1 : 1;
}

bool is_drive_path(std::string_view path) noexcept {
    return path.size() >= 3 && is_letter(path[0]) && path[1] == ':' && is_separator(path[2]);
}

bool is_absolute(std::string_view path) noexcept {
    if (is_drive_path(path)) return true;
    return path.size() >= 2 && is_separator(path[0]) && is_separator(path[1]);
}

std::string join(std::string_view base, std::string_view tail) {
    if (tail.empty()) return std::string(base);
    if (base.empty() || is_absolute(tail)) return std::string(tail);
    // "C:x" has a drive but no root: Windows would make it relative to that drive's current folder; we have
    // none, so the tail stands alone as it would with a different drive.
    if (tail.size() >= 2 && is_letter(tail[0]) && tail[1] == ':') return std::string(tail);
    if (is_separator(tail[0])) {
        const std::size_t plen = prefix_length(base);
        return std::string(base.substr(0, plen)) + std::string(tail);
    }
    std::string out(base);
    if (!is_separator(out.back()) && !(out.size() == 2 && out[1] == ':' && is_letter(out[0]))) out += '\\';
    out += tail;
    return out;
}

std::optional<std::string> parent(std::string_view path) {
    const std::size_t plen = prefix_length(path);
    std::size_t end = path.size();
    while (end > plen && is_separator(path[end - 1])) --end;
    if (end == plen) return std::nullopt;
    std::size_t cut = end; // becomes the start of the last name
    while (cut > plen && !is_separator(path[cut - 1])) --cut;
    if (cut == plen) {
        if (plen == 0) return std::nullopt;
        return std::string(path.substr(0, plen));
    }
    std::size_t keep = cut;
    while (keep > plen && is_separator(path[keep - 1])) --keep;
    if (keep == plen) return std::string(path.substr(0, plen + 1)); // the root separator stays: "C:" -> "C:"
    return std::string(path.substr(0, keep));
}

std::optional<std::string> file_name(std::string_view path) {
    const auto parts = split_path(path).parts;
    if (parts.empty() || parts.back() == "..") return std::nullopt;
    return parts.back();
}

DriveMap DriveMap::from_lookup(const Lookup& lookup) {
    DriveMap map;
    std::string data_home;
    if (auto v = lookup("XDG_DATA_HOME"); v && !v->empty() && v->front() == '/') {
        data_home = trim_trailing_slashes(*v);
    } else {
        data_home = trim_trailing_slashes(std_home_fallback(lookup)) + "/.local/share";
    }
    for (int i = 0; i < 26; ++i) {
        const char upper = static_cast<char>('A' + i);
        if (upper == 'Z') {
            map.roots_[i] = "/";
            continue;
        }
        std::string name = "KORVEL_DRIVE_";
        name += upper;
        if (auto v = lookup(name); v && !v->empty() && v->front() == '/') {
            map.roots_[i] = trim_trailing_slashes(*v);
        } else {
            map.roots_[i] = data_home + "/korvel/drive_" + static_cast<char>('a' + i);
        }
    }
    return map;
}

DriveMap DriveMap::from_process_environment() {
    return from_lookup([](std::string_view name) -> std::optional<std::string> {
        const char* v = std::getenv(std::string(name).c_str());
        if (v == nullptr) return std::nullopt;
        return std::string(v);
    });
}

std::string DriveMap::root_of(char letter) const {
    if (letter >= 'a' && letter <= 'z') letter = static_cast<char>(letter - 'a' + 'A');
    if (letter < 'A' || letter > 'Z') return {};
    return roots_[static_cast<std::size_t>(letter - 'A')];
}

Result<std::string> DriveMap::to_host(std::string_view windows_path) const {
    if (!is_drive_path(windows_path)) return fail(kNotDrivePath, std::string(windows_path));
    if (windows_path.find('\0') != std::string_view::npos) return fail(kNulInPath);
    std::vector<std::string> names;
    for (auto& part : split_path(windows_path).parts) {
        if (part == "..") {
            if (!names.empty()) names.pop_back();
            continue;
        }
        names.push_back(std::move(part));
    }
    std::string out = root_of(windows_path[0]);
    for (const auto& n : names) {
        if (out.empty() || out.back() != '/') out += '/';
        out += n;
    }
    return out;
}

std::string DriveMap::from_host(std::string_view host_path) const {
    std::string out;
    std::string_view rest = host_path;
    if (!rest.empty() && rest.front() == '/') {
        out = "Z:\\";
        while (!rest.empty() && rest.front() == '/') rest.remove_prefix(1);
    }
    bool last_sep = !out.empty();
    for (char c : rest) {
        if (c == '/') {
            if (last_sep) continue;
            out += '\\';
            last_sep = true;
        } else {
            out += c;
            last_sep = false;
        }
    }
    if (out.size() > 3 && out.back() == '\\') out.pop_back();
    return out;
}

std::string DriveMap::to_drive_path(std::string_view host_path) const {
    const std::string windows = from_host(host_path);
    if (host_path.empty() || host_path.front() != '/') return windows;
    const std::string host = windows.substr(2); // "\a\b", the path under "/"
    std::size_t best_length = 0;
    std::optional<std::size_t> best;
    for (std::size_t i = 0; i + 1 < roots_.size(); ++i) {
        const std::string root = from_host(roots_[i]).substr(2);
        // A root that is "/" itself is no more specific than Z:.
        if (root.size() <= 1 || root.size() <= best_length) continue;
        if (host.compare(0, root.size(), root) != 0) continue;
        if (host.size() != root.size() && host[root.size()] != '\\') continue;
        best = i;
        best_length = root.size();
    }
    if (!best) return windows;
    std::string out{static_cast<char>('A' + *best), ':', '\\'};
    if (host.size() > best_length) out += host.substr(best_length + 1);
    return out;
}

Result<std::string> to_host_path(std::string_view windows_path) {
    return DriveMap::from_process_environment().to_host(windows_path);
}

std::string from_host_path(std::string_view host_path) {
    return DriveMap::from_process_environment().from_host(host_path);
}

} // namespace korvel::platform
