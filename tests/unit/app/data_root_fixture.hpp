/*
 * Gives each test its own folder on disk and the DataPlaces that lead the core to it. Tests name
 * entries by paths relative to that folder, arrange and inspect them through the helpers, and use
 * the Windows form to compare with what the core returns.
 */
#pragma once
// A temporary LOCALAPPDATA for the data-root tests: a fresh host folder, seen by the core as "Z:\tmp\...".
#include "app/data_root.hpp"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>

namespace korvel::app::testing {

namespace fs = std::filesystem;

// The work is done in the constructor, so host_ and places_ are ready before the members of a
// derived fixture are initialised.
class LocalAppData : public ::testing::Test {
public:
    LocalAppData() {
        std::string pattern = (fs::temp_directory_path() / "korvel-data-root-XXXXXX").string();
        // mkdtemp writes the chosen name back into the buffer, which is why the path is taken from
        // pattern afterwards. A constructor cannot use ASSERT, so a failure ends the process.
        if (::mkdtemp(pattern.data()) == nullptr) std::abort();
        host_ = pattern;
        // No drive letter is looked up successfully.
        places_.drives = platform::DriveMap::from_lookup([](std::string_view) { return std::nullopt; });
        places_.local_app_data = places_.drives.from_host(host_.string());
    }
    ~LocalAppData() override {
        // The error is swallowed because a destructor must not throw.
        std::error_code ignored;
        fs::remove_all(host_, ignored);
    }

    // A host path for a path below LOCALAPPDATA written with "/".
    [[nodiscard]] fs::path host(std::string_view relative) const { return host_ / fs::path(relative); }
    // The Windows-form path of the same.
    [[nodiscard]] std::string windows(std::string_view relative) const {
        return places_.drives.from_host(host(relative).string());
    }

    void make_folder(std::string_view relative) const { fs::create_directories(host(relative)); }
    // Creates missing parent folders and replaces existing content. Binary mode keeps line ends
    // and NUL bytes as given.
    void write(std::string_view relative, std::string_view text) const {
        fs::create_directories(host(relative).parent_path());
        std::ofstream(host(relative), std::ios::binary) << text;
    }
    // A missing file reads as empty text, so use exists() to tell the two apart.
    [[nodiscard]] std::string read(std::string_view relative) const {
        std::ifstream in(host(relative), std::ios::binary);
        return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
    }
    [[nodiscard]] bool exists(std::string_view relative) const {
        // Links are not followed, so a dangling link counts as existing.
        std::error_code error;
        return fs::symlink_status(host(relative), error).type() != fs::file_type::not_found;
    }
    // Names in a folder below LOCALAPPDATA.
    [[nodiscard]] std::set<std::string> names(std::string_view relative) const {
        std::set<std::string> out;
        std::error_code error;
        // With the error argument a missing folder gives an empty set instead of an exception.
        for (const auto& entry : fs::directory_iterator(host(relative), error))
            out.insert(entry.path().filename().string());
        return out;
    }

    fs::path host_;
    DataPlaces places_;
};

} // namespace korvel::app::testing
