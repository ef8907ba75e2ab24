/*
 * Creates a named event in the file-backed object store under KORVEL_OBJECTS_DIR and hands it out
 * behind the TestEvent interface. The factory makes the store, then the event, and moves both into
 * one object, so the variable must be set beforehand. Failing to create or set throws, while a
 * failed wait reads as not signalled.
 */
#include "test_events.hpp"

#include "platform/named_objects.hpp"
#include "platform/services.hpp"

#include <cstdlib>
#include <stdexcept>

namespace launcher_test {
namespace {

class PlatformEvent final : public TestEvent {
public:
    PlatformEvent(std::unique_ptr<korvel::platform::NamedObjects> objects,
                  std::unique_ptr<korvel::platform::Event> event)
        : objects_(std::move(objects)), event_(std::move(event)) {}

    void set() override {
        if (!event_->set()) throw std::runtime_error("cannot set the test event");
    }
    bool consume_signal() override {
        auto state = event_->wait(std::chrono::milliseconds(0));
        return state && *state == korvel::platform::WaitResult::signaled;
    }

private:
    // Declared before event_, so it is destroyed after it and the event never outlives its store.
    std::unique_ptr<korvel::platform::NamedObjects> objects_;
    std::unique_ptr<korvel::platform::Event> event_;
};

} // namespace

std::unique_ptr<TestEvent> TestEvent::create(const std::string& name, bool manual_reset) {
    const char* folder = std::getenv("KORVEL_OBJECTS_DIR");
    if (folder == nullptr) throw std::runtime_error("KORVEL_OBJECTS_DIR is not set");
    auto objects = korvel::platform::make_file_named_objects(folder);
    auto created = objects->create_event(
        name, manual_reset ? korvel::platform::EventReset::manual : korvel::platform::EventReset::automatic, false);
    // A name already in use is refused, so a test cannot pick up an existing event's state.
    if (!created || created->already_existed) throw std::runtime_error("cannot create the test event " + name);
    return std::make_unique<PlatformEvent>(std::move(objects), std::move(created->handle));
}

} // namespace launcher_test
