// Korvel-Launcher.exe: the program the user starts.
#include "launcher/carried_content.hpp"
#include "launcher/launch_flow.hpp"
#include "launcher/message_boxes.hpp"

#include <string>
#include <vector>

// The message boxes are a temporary that lives until run_launcher returns, which the references
// kept during the run rely on.
int main(int argc, char** argv) {
    const std::vector<std::string> args(argv, argv + argc);
    return korvel::launcher::run_launcher(args, korvel::launcher::carried_content(),
                                          korvel::launcher::desktop_message_boxes());
}
