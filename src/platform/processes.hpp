#pragma once
// Processes of the system: scans, image paths, and starting programs. Paths are Windows-form text; the image
// name is the executable's file name as the system records it (never a shortened process title).
#include "support/result.hpp"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvel::platform {

struct ProcessEntry {
    std::uint32_t pid = 0;
    std::string image_name; // "GTA5.exe"
};

// A started program. Dropping the handle does not stop the program; its exit is still collected, so no
// finished child is left behind.
class ChildProcess {
public:
    virtual ~ChildProcess() = default;
    ChildProcess() = default;
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    [[nodiscard]] std::uint32_t pid() const { return pid_impl(); }
    [[nodiscard]] Result<bool> has_ended() { return has_ended_impl(); }
    // Waits for the end and answers the exit code (128 + signal number for a program killed by a signal).
    [[nodiscard]] Result<int> wait() { return wait_impl(); }

private:
    [[nodiscard]] virtual std::uint32_t pid_impl() const = 0;
    virtual Result<bool> has_ended_impl() = 0;
    virtual Result<int> wait_impl() = 0;
};

struct StartRequest {
    std::string program;                // Windows-form path of the executable
    std::vector<std::string> arguments; // after the program; passed as they are, never through a shell
    std::string working_folder;         // Windows-form path; empty keeps the caller's folder
    // Environment changes for the child only: a value sets the variable, none removes it.
    std::vector<std::pair<std::string, std::optional<std::string>>> environment;
    // In a session of its own with standard input on /dev/null: it outlives the caller and never waits on a
    // prompt.
    bool detached = false;
};

// The scan's error when the walk broke off part-way: the list would be short, so none is given.
inline constexpr std::string_view kScanIncomplete = "Неполный список процессов";

class Processes {
public:
    virtual ~Processes() = default;

    // Every process whose executable can be read, in ascending pid order. Processes that end during the walk,
    // and those whose executable is hidden (kernel threads, other users'), are left out; any other failure
    // part-way fails the whole scan with kScanIncomplete.
    [[nodiscard]] Result<std::vector<ProcessEntry>> scan() const { return scan_impl(); }
    // The full path of a process's executable, as Windows-form text ("Z:\...").
    [[nodiscard]] Result<std::string> image_path(std::uint32_t pid) const { return image_path_impl(pid); }
    // The full path of the running executable.
    [[nodiscard]] Result<std::string> current_exe_path() const { return current_exe_path_impl(); }
    [[nodiscard]] std::uint32_t current_pid() const { return current_pid_impl(); }
    // Starts the program without waiting for it. The child gets descriptors 0-2 only, as a Windows start
    // without inherited handles.
    [[nodiscard]] Result<std::unique_ptr<ChildProcess>> start(const StartRequest& request) {
        return start_impl(request);
    }

private:
    virtual Result<std::vector<ProcessEntry>> scan_impl() const = 0;
    virtual Result<std::string> image_path_impl(std::uint32_t pid) const = 0;
    virtual Result<std::string> current_exe_path_impl() const = 0;
    virtual std::uint32_t current_pid_impl() const = 0;
    virtual Result<std::unique_ptr<ChildProcess>> start_impl(const StartRequest& request) = 0;
};

} // namespace korvel::platform
