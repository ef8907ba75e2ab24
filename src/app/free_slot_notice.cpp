#include "app/free_slot_notice.hpp"

#include "app/message_grammar.hpp"
#include "host/application.hpp"
#include "support/crash_capture.hpp"

#include <thread>

namespace korvel::app {

void FreeSlotNotifier::notify(host::Application& app, std::string_view names) {
    if (!app.window(kMainWindow)) return;
    if (showing_->exchange(true)) return;
    const auto shown = app.show_notification({std::string(kNoticeTitle), free_slot_notice_text(names)});
    if (!shown) {
        showing_->store(false);
        return;
    }
    try {
        std::thread([&app, id = *shown, lifetime = lifetime_, showing = showing_] {
            const crash::CrashStack stack("korvel-notice");
            std::this_thread::sleep_for(lifetime);
            (void)app.withdraw_notification(id);
            showing->store(false);
        }).detach();
    } catch (const std::system_error&) {
        (void)app.withdraw_notification(*shown);
        showing_->store(false);
    }
}

} // namespace korvel::app
