/*
 * Binds one Reporting to the frame's seams and to the page's messages. The closures hold it by
 * reference and keep no state of their own. A report name that arrives as text passes through
 * plain_kind before anything is recorded, and a consent message that succeeds ends in an emitted
 * event.
 */
#include "app/frame.hpp"
#include "reports/owner.hpp"
#include "reports/reporting.hpp"

namespace korvel::reports {
namespace {

// The event goes out only after set_consent succeeded; a failure returns its error and emits
// nothing. It carries reporting_on(), the state that was reached, and not `accept`.
Result<void> change_consent(Reporting& reporting, const app::MessageContext& context, bool accept) {
    if (auto changed = reporting.set_consent(accept); !changed) return changed;
    json::object event;
    event["reporting"] = reporting.reporting_on();
    app::emit_ostrel(context.frame.app, std::move(event));
    return {};
}

// "News" gives Kind{News}; an unknown name gives none, and record_report then stores nothing.
std::optional<Kind> plain_kind(std::string_view name) {
    const auto kind = kind_from_name(name);
    // Connection carries data, and a test report is never stored.
    if (!kind || *kind == KindName::Connection || *kind == KindName::SentryTest) return std::nullopt;
    return Kind{*kind};
}

} // namespace

void register_reporting(app::Owners& owners, Reporting& reporting) {
    owners.reporting.init = [&reporting] { reporting.init(); };
    owners.reporting.enabled = [&reporting] { return reporting.reporting_on(); };
    owners.reporting.record_dispatch_error = [&reporting](std::string_view message, std::string_view error) {
        return reporting.record_dispatch_error(message, error);
    };
    owners.reporting.record_unclean_exit = [&reporting](std::source_location where) {
        reporting.record_unclean_exit(where);
    };
    owners.reporting.record_report = [&reporting](std::string_view name,
                                                  std::source_location where) -> std::optional<std::string> {
        const auto kind = plain_kind(name);
        if (!kind) return std::nullopt;
        return reporting.record_report(*kind, where);
    };
    owners.reporting.pending_reports = [&reporting] { return reporting.pending_reports(); };

    owners.messages.add_word("reportsOn", [&reporting](const app::MessageContext& context, std::string_view) {
        return change_consent(reporting, context, true);
    });
    owners.messages.add_word("reportsOff", [&reporting](const app::MessageContext& context, std::string_view) {
        return change_consent(reporting, context, false);
    });
    // The message succeeds whether or not a report came of it, because record_js_error drops
    // malformed text without an error.
    owners.messages.add_prefix("jsFault:", [&reporting](const app::MessageContext&, std::string_view argument) {
        reporting.record_js_error(argument);
        return Result<void>{};
    });
}

} // namespace korvel::reports
