// A second process for the named-object contract tests: reads one command per line on stdin and answers one
// line on stdout. Exits at end of input.
#include "platform/services.hpp"

#include <iostream>
#include <sstream>
#include <string>

using namespace korvel::platform;

namespace {

const char* text_of(WaitResult r) {
    switch (r) {
    case WaitResult::signaled:
        return "signaled";
    case WaitResult::timed_out:
        return "timed_out";
    case WaitResult::abandoned:
        return "abandoned";
    }
    return "?";
}

} // namespace

// The process keeps at most one event and one mutex. Later commands act on the stored handle
// without naming it; names matter only to the create and open commands.
int main(int argc, char** argv) {
    if (argc != 2) return 2;
    auto objects = make_file_named_objects(argv[1]);
    std::unique_ptr<Event> event;
    std::unique_ptr<Mutex> mutex;
    std::string line;
    while (std::getline(std::cin, line)) {
        std::istringstream in(line);
        // A word the line lacks leaves its string empty, so the same extraction serves commands
        // with two, one or no arguments.
        std::string cmd, arg1, arg2;
        in >> cmd >> arg1 >> arg2;
        std::string reply;
        if (cmd == "create-event") {
            auto made =
                objects->create_event(arg1, arg2 == "manual" ? EventReset::manual : EventReset::automatic, false);
            if (made) {
                // Assigning over the pointer destroys the handle held before, so a second create
                // or open gives up the first object. After an error the earlier handle stays in
                // place.
                event = std::move(made->handle);
                reply = made->already_existed ? "existed=1" : "existed=0";
            } else {
                reply = "error";
            }
        } else if (cmd == "open-event") {
            auto opened = objects->open_event(arg1);
            reply = opened ? "opened" : "missing";
            if (opened) event = std::move(*opened);
        } else if (cmd == "create-mutex") {
            auto made = objects->create_mutex(arg1);
            if (made) {
                mutex = std::move(made->handle);
                reply = made->already_existed ? "existed=1" : "existed=0";
            } else {
                reply = "error";
            }
        } else if (cmd == "set") {
            reply = event && event->set() ? "ok" : "error";
        } else if (cmd == "wait") {
            const std::chrono::milliseconds timeout(std::stoll(arg1));
            // A held event takes precedence: the mutex is waited on only while no event is stored
            // here.
            auto r = event ? event->wait(timeout) : mutex->wait(timeout);
            reply = r ? text_of(*r) : "error";
        } else if (cmd == "release") {
            reply = mutex && mutex->release() ? "ok" : "error";
        } else if (cmd == "close") {
            event.reset();
            mutex.reset();
            reply = "ok";
        } else {
            reply = "unknown";
        }
        // The reply is flushed at once, so the other process can read it before it sends its next
        // command.
        std::cout << reply << std::endl;
    }
    return 0;
}
