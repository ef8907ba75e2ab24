// Loads a core library and calls its entry, as the launcher program does; says so when the entry returns.
#include <cstdio>
#include <dlfcn.h>

int main(int argc, char** argv) {
    if (argc < 2) {
        std::fprintf(stderr, "usage: %s <core library> [arguments...]\n", argv[0]);
        return 2;
    }
    void* core = dlopen(argv[1], RTLD_NOW | RTLD_LOCAL);
    if (!core) {
        std::fprintf(stderr, "%s\n", dlerror());
        return 2;
    }
    auto* start = reinterpret_cast<void (*)()>(dlsym(core, "ostrel_start"));
    if (!start) {
        std::fprintf(stderr, "ostrel_start: %s\n", dlerror());
        return 2;
    }
    start();
    std::printf("ostrel_start returned\n");
    std::fflush(stdout);
    return 0;
}
