/*
 * Lays out an archive in a single string: four 32-bit header words, the index as compact JSON,
 * then the file contents back to back. One pass over the files collects the contents and builds
 * the nested index, so offsets and data agree by default. Overrides must be set before bytes() is
 * called. They change what the header or index claims, while the content bytes stay as given.
 */
#pragma once
// Builds the official launcher's packed interface archive byte by byte: a header, the JSON index and the data area,
// with the brand files below the theme root. Each field can be spoiled for the hostile cases.
#include "support/json.hpp"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::game::testing {

// The ~ delimiter is needed because the text contains a closing parenthesis followed by a quote,
// which would end a plain raw string early.
inline const std::string kLogo = R"~(<svg><path fill="url(#g)" stroke="#ECEDF0"/><path fill="#ECEDF0"/></svg>)~";

inline void put_u32(std::string& out, std::uint64_t value) {
    // Lowest byte first: 260, or 0x104, becomes 04 01 00 00. Bits above the low 32 are dropped.
    for (int i = 0; i < 4; ++i) out += static_cast<char>((value >> (8 * i)) & 0xFF);
}

// An archive with the given files below the theme root; `entry` may rewrite each file's index entry.
struct Archive {
    std::vector<std::pair<std::string, std::string>> files = {{"logo.svg", kLogo},
                                                              {"fonts/Gotham-Medium.woff2", "medium"},
                                                              {"fonts/Gotham-Bold.woff2", "bold"},
                                                              {"fonts/Gotham-Black.woff2", "black"}};
    // Called before the entry is stored in the index, so it can change or remove the offset and
    // size. It may be left empty.
    std::function<void(const std::string& path, json::object& entry)> entry;
    std::string theme_folder = "main_window";
    // Unset fields get the matching value computed in bytes(). A set one replaces just its own
    // header word.
    std::optional<std::uint32_t> first, header_size, index_length;

    std::string bytes() const {
        json::object theme;
        std::string data;
        for (const auto& [path, content] : files) {
            // The offset counts from the start of the data area and is stored as a string, while
            // the size is a number. The first file has offset "0" and the next begins where its
            // content ends.
            json::object file{{"offset", std::to_string(data.size())}, {"size", content.size()}};
            if (entry) entry(path, file);
            data += content;
            json::object* folder = &theme;
            std::string_view rest = path;
            // Walks one folder per slash: "fonts/Gotham-Bold.woff2" goes into the "files" of
            // "fonts" and leaves "Gotham-Bold.woff2" as the leaf name.
            for (auto slash = rest.find('/'); slash != std::string_view::npos; slash = rest.find('/')) {
                auto& files_of = (*folder)["files"];
                if (!files_of.is_object()) files_of = json::object();
                auto& sub = files_of.as_object()[rest.substr(0, slash)];
                // An existing folder is reused. Replacing it would lose the fonts added by earlier
                // rounds.
                if (!sub.is_object()) sub = json::object();
                folder = &sub.as_object();
                rest.remove_prefix(slash + 1);
            }
            auto& files_of = (*folder)["files"];
            if (!files_of.is_object()) files_of = json::object();
            // A path given twice keeps the later entry, though both contents remain in the data
            // area.
            files_of.as_object()[rest] = std::move(file);
        }
        json::object index{
            {"files",
             json::object{
                 {".vite",
                  json::object{
                      {"files",
                       json::object{
                           {"renderer", json::object{{"files", json::object{{theme_folder, std::move(theme)}}}}}}}}}}}};
        const auto text = json::stringify(index);
        std::string out;
        // For an index of 100 bytes the words are 4, 108, 104 and 100: each length also covers the
        // words that follow it. The data area starts at 8 + 108 = 116, right after the index with
        // no padding.
        put_u32(out, first.value_or(4));
        put_u32(out, header_size.value_or(static_cast<std::uint32_t>(text.size() + 8)));
        put_u32(out, text.size() + 4);
        put_u32(out, index_length.value_or(static_cast<std::uint32_t>(text.size())));
        return out + text + data;
    }
};

} // namespace korvel::game::testing
