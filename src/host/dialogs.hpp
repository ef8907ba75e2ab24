#pragma once
// Modal file dialogs. Called from a pool thread, they run on the main thread while the caller waits; called on the
// main thread they run at once. A cancelled dialog answers nothing (an empty optional), never an error.
#include <filesystem>
#include <string>
#include <vector>

namespace korvel::host {

struct FileFilter {
    std::string name;
    std::vector<std::string> extensions; // without the dot: "exe"
};

struct FileDialog {
    std::string title;
    std::vector<FileFilter> filters;
    std::filesystem::path start_dir; // empty: the toolkit's choice
};

struct FolderDialog {
    std::string title;
    std::filesystem::path start_dir;
};

struct SaveDialog {
    std::string title;
    std::vector<FileFilter> filters;
    std::string file_name; // proposed name
    std::filesystem::path start_dir;
};

} // namespace korvel::host
