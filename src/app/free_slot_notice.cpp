#include "app/free_slot_notice.hpp"

#include "app/message_grammar.hpp"
#include "host/application.hpp"

namespace korvel::app {

void FreeSlotNotifier::notify(host::Application& app, std::string_view names) {
    if (!app.window(kMainWindow)) return;
    if (showing_->exchange(true)) return;
    const auto shown = app.show_notification({std::string(kNoticeTitle), free_slot_notice_text(names)});
    if (!shown) {
        showing_->store(false);
        return;
    }
    // A timed task of the application itself: it holds the notice's id and the shared flag, and an application
    // that ends drops it unrun.
    auto withdrawal = app.run_after(kNoticeLifetime, [&app, id = *shown, showing = showing_] {
        (void)app.withdraw_notification(id);
        showing->store(false);
    });
    if (!withdrawal) {
        (void)app.withdraw_notification(*shown);
        showing_->store(false);
    }
}

} // namespace korvel::app
