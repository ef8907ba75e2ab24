#pragma once
// Named events created by the test, as the core and the updater create them.
#include <memory>
#include <string>

namespace launcher_test {

class TestEvent {
public:
    // An auto-reset (manual_reset false) or manual-reset event, created unsignalled; it lives while this object does.
    [[nodiscard]] static std::unique_ptr<TestEvent> create(const std::string& name, bool manual_reset);
    virtual ~TestEvent() = default;

    virtual void set() = 0;
    // Whether the event is signalled; for an auto-reset event this takes the signal.
    [[nodiscard]] virtual bool consume_signal() = 0;
    [[nodiscard]] bool is_signalled() { return consume_signal(); }
};

} // namespace launcher_test
