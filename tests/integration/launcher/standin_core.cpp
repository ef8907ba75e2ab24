// Stand-in for ostrel_core.so: records how it was reached and returns, as the real core does after a hand-over.
// KORVEL_TEST_CORE_RECORD names a folder; each call writes core-<pid>.txt there. With KORVEL_TEST_CORE_ANSWER_RESTART
// set it also signals the restart event named by its "--restart=" argument, as a new core does once its pages are
// shown, and keeps running until a file "release" appears in the record folder.
#include "platform/named_objects.hpp"
#include "platform/services.hpp"

#include <chrono>
#include <cstdlib>
#include <dlfcn.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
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

std::string restart_token() {
    std::ifstream in("/proc/self/cmdline", std::ios::binary);
    for (std::string arg; std::getline(in, arg, '\0');) {
        if (arg.rfind("--restart=", 0) == 0) return arg.substr(10);
    }
    return "";
}

void answer_restart(const std::string& folder) {
    auto objects = korvel::platform::make_file_named_objects(*korvel::platform::make_process_environment());
    if (!objects) return;
    if (auto event = (*objects)->open_event("Korvel-" + restart_token())) (void)(*event)->set();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (!std::filesystem::exists(folder + "/release") && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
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
    out.close();
    if (std::getenv("KORVEL_TEST_CORE_ANSWER_RESTART") != nullptr) answer_restart(folder);
}
