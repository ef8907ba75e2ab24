// Stand-in for ostrel_core.so: records how it was reached and returns, as the real core does after a hand-over.
// KORVEL_TEST_CORE_RECORD names a folder; each call writes core-<pid>.txt there.
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <unistd.h>

#ifndef STANDIN_IDENTITY
#define STANDIN_IDENTITY "standin"
#endif

extern "C" const char* standin_webview_origin();

namespace {

std::string origin_of(void* symbol) {
    Dl_info info{};
    if (::dladdr(symbol, &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}

// What a /proc/self/fd/N name stands for; other names as they are.
std::string file_behind(const std::string& name) {
    std::error_code error;
    if (name.rfind("/proc/self/fd/", 0) != 0) return name;
    auto target = std::filesystem::read_symlink(name, error);
    return error ? "" : target.string();
}

// The command line, the program path first, separated by "|".
std::string arguments() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    std::string out;
    for (char c; in.get(c);) out += c == '\0' ? '|' : c;
    if (!out.empty()) out.pop_back();
    return out;
}

} // namespace

extern "C" __attribute__((visibility("default"))) const char* standin_core_identity() { return STANDIN_IDENTITY; }

extern "C" __attribute__((visibility("default"))) void ostrel_start() {
    const char* folder = std::getenv("KORVEL_TEST_CORE_RECORD");
    if (folder == nullptr) return;
    const std::string webview = standin_webview_origin();
    const std::string core = origin_of(reinterpret_cast<void*>(&ostrel_start));
    const char* preview_start = std::getenv("KORVEL_PREVIEW_START");
    std::ofstream out(std::string(folder) + "/core-" + std::to_string(::getpid()) + ".txt");
    out << "identity=" << STANDIN_IDENTITY << '\n'
        << "webview=" << webview << '\n'
        << "webview_file=" << file_behind(webview) << '\n'
        << "core=" << core << '\n'
        << "core_file=" << file_behind(core) << '\n'
        << "preview_start=" << (preview_start != nullptr ? preview_start : "") << '\n'
        << "args=" << arguments() << '\n'
        << "cwd=" << std::filesystem::current_path().string() << '\n';
}
