#pragma once
// Runs a launcher program as a child process with a chosen environment and waits for it with a safety time-out.
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace launcher_test {

using Environment = std::map<std::string, std::string>;

// The test's own environment, the starting point of every child's.
[[nodiscard]] Environment inherited_environment();

struct Started {
    int pid = -1;
    int pidfd = -1;
};

[[nodiscard]] Started start(const std::filesystem::path& program, const std::vector<std::string>& args,
                            const Environment& environment, const std::filesystem::path& working_folder);
// The exit code, or nothing when the child did not end in time (it is then killed).
[[nodiscard]] std::optional<int> wait_for(Started child, std::chrono::seconds limit);

// For grandchildren the test cannot wait on: polls the condition until it holds or the limit passes.
[[nodiscard]] bool wait_until(const std::function<bool()>& condition, std::chrono::seconds limit);

// For grandchildren the test cannot wait on: the file exists and holds a complete last line.
[[nodiscard]] bool wait_for_file(const std::filesystem::path& path, std::chrono::seconds limit);

[[nodiscard]] std::string read_text(const std::filesystem::path& path);
[[nodiscard]] std::vector<std::string> read_lines(const std::filesystem::path& path);

} // namespace launcher_test
