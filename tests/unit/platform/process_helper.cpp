// A program for the process contract tests. "sleep": waits until killed. "report FILE VAR...": writes its
// working folder, its arguments and the named variables to FILE, one per line, and exits with 3.
#include <climits>
#include <cstdlib>
#include <fstream>
#include <string>
#include <unistd.h>

int main(int argc, char** argv) {
    if (argc >= 2 && std::string(argv[1]) == "sleep") {
        while (true) ::pause();
    }
    if (argc >= 3 && std::string(argv[1]) == "report") {
        std::ofstream out(argv[2]);
        char cwd[PATH_MAX];
        out << (::getcwd(cwd, sizeof cwd) != nullptr ? cwd : "?") << "\n";
        for (int i = 0; i < argc; ++i) out << "arg:" << argv[i] << "\n";
        for (int i = 3; i < argc; ++i) {
            const char* v = std::getenv(argv[i]);
            out << "env:" << argv[i] << "=" << (v != nullptr ? v : "<unset>") << "\n";
        }
        return 3;
    }
    return 2;
}
