// Stand-in for korvel_webview.so: tells the core where the dynamic loader found it.
#include <dlfcn.h>

extern "C" __attribute__((visibility("default"))) const char* standin_webview_origin() {
    Dl_info info{};
    if (::dladdr(reinterpret_cast<void*>(&standin_webview_origin), &info) == 0 || info.dli_fname == nullptr) return "";
    return info.dli_fname;
}
