/*
 * Reads facts about processes out of /proc. The arguments and the executable path go into one
 * snapshot, which a once flag lets a single caller fill: the .init_array entry at load, or an
 * accessor that runs sooner. After that the snapshot is only read, so references into it need no
 * lock. The stat reader stands apart: it shares no state and reads afresh on each call.
 */
#include "support/process_info.hpp"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <fstream>
#include <iterator>
#include <mutex>

#include <fcntl.h>
#include <unistd.h>

namespace korvel::process_info {
namespace {

struct Snapshot {
    std::vector<std::string> arguments;
    Result<std::string> executable_path = fail("");
};

// A function-local static is built on first use. The .init_array entry may run before this file's
// namespace-scope objects are constructed, so a plain global could be filled first and then
// constructed over.
Snapshot& snapshot() {
    static Snapshot instance;
    return instance;
}

std::once_flag& once() {
    static std::once_flag flag;
    return flag;
}

Result<std::string> read_executable_path() {
    std::string buffer(256, '\0');
    for (;;) {
        // readlink cuts a long path silently and adds no terminator, so a result that fills the
        // buffer counts as cut: 255 bytes of 256 are taken, 256 lead to another try with 512.
        const ssize_t n = ::readlink("/proc/self/exe", buffer.data(), buffer.size());
        if (n < 0) return fail(std::strerror(errno));
        if (static_cast<std::size_t>(n) < buffer.size()) {
            buffer.resize(static_cast<std::size_t>(n));
            return buffer;
        }
        buffer.resize(buffer.size() * 2);
    }
}

std::vector<std::string> read_command_line() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    std::vector<std::string> out;
    std::size_t start = 0;
    while (start < bytes.size()) {
        // The clamp covers a last argument without a NUL. Empty arguments are kept: "ab\0\0c\0"
        // gives "ab", "" and "c", and then start is 6, the size, which ends the loop.
        const std::size_t end = std::min(bytes.find('\0', start), bytes.size());
        out.emplace_back(bytes, start, end - start);
        start = end + 1;
    }
    return out;
}

void capture_from(int argc, char** argv) {
    std::call_once(once(), [&] {
        auto& s = snapshot();
        s.executable_path = read_executable_path();
        if (argv != nullptr) {
            for (int i = 0; i < argc && argv[i] != nullptr; ++i) s.arguments.emplace_back(argv[i]);
        } else {
            s.arguments = read_command_line();
        }
    });
}

// The C library hands initialisers in .init_array the process's own argc and argv, for the program and for
// libraries loaded later alike. That is the earliest moment there is, before any file can be replaced.
void capture_at_load(int argc, char** argv, char**) { capture_from(argc, argv); }
[[gnu::section(".init_array"), gnu::used]] void (*const kCaptureAtLoad)(int, char**, char**) = &capture_at_load;

} // namespace

void capture() { capture_from(0, nullptr); }

const std::vector<std::string>& arguments() {
    capture();
    return snapshot().arguments;
}

bool has_argument(std::string_view argument) {
    const auto& args = arguments();
    return std::find(args.begin(), args.end(), argument) != args.end();
}

Result<std::string> executable_path() {
    capture();
    return snapshot().executable_path;
}

std::optional<StatStart> stat_start(long id) {
    const std::string path = "/proc/" + std::to_string(id) + "/stat";
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    char buf[1024];
    const ssize_t n = ::read(fd, buf, sizeof buf - 1);
    ::close(fd);
    if (n <= 0) return std::nullopt;
    buf[n] = '\0';
    // The name in parentheses may hold spaces and parentheses; the fields after the last ")" are plain.
    const char* p = std::strrchr(buf, ')');
    if (p == nullptr) return std::nullopt;
    ++p;
    // The ")" closes field 2, so the first pass of the loop counts 3. With "7 (a) b) S 1", the
    // search from the end finds the second ")" and field 3 is "S". Text that ends before field 22
    // gives none.
    int field = 2;
    char state = '\0';
    while (*p != '\0') {
        while (*p == ' ') ++p;
        ++field;
        if (field == 3) state = *p;
        if (field == 22) return StatStart{state, std::strtoull(p, nullptr, 10)};
        while (*p != '\0' && *p != ' ') ++p;
    }
    return std::nullopt;
}

} // namespace korvel::process_info
