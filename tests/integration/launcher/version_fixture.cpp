// A small program carrying the launcher's version note for the version it is built with: the install script
// reads it as it reads a real launcher build. Given a number of seconds it stays up that long.
#include <chrono>
#include <cstdlib>
#include <thread>

#ifdef FIXTURE_VERSION
asm(R"(
    .pushsection .note.korvel.version,"a",@note
    .balign 4
    .long 7
    .long 2f - 1f
    .long 1
    .asciz "Korvel"
    .balign 4
1:
    .asciz "ProductName=Korvel Launcher"
    .asciz "ProductVersion=)" FIXTURE_VERSION R"("
    .asciz "CompanyName=Halvorn"
2:
    .balign 4
    .popsection
)");
#endif

int main(int argc, char** argv) {
    // Two builds of one version differ in these bytes.
    static volatile const char flavour[] = FIXTURE_FLAVOUR;
    if (argc > 1) std::this_thread::sleep_for(std::chrono::seconds(std::atoi(argv[1])));
    return flavour[0] == '\0' ? 1 : 0;
}
