/*
 * With phase marks compiled in and KORVEL_PHASE_LOG set, copies the page's performance entries
 * into the native phase log. A one-shot timer runs a script in the view, the script returns a JSON
 * array of name and time pairs, and write_timings moves each time onto the log's clock. The timer
 * holds the view only weakly, so a window closed in the meantime is skipped. Other builds get an
 * empty function.
 */
#include "host/webkit/page_timings.hpp"

#if KORVEL_PHASE_MARKS
#include "support/json.hpp"
#include "support/phase_log.hpp"

#include <cstdlib>
#include <ctime>
#include <string>
#endif

namespace korvel::host::webkit {

#if KORVEL_PHASE_MARKS
namespace {

constexpr guint kSettleMs = 1000;
// A script world of its own keeps the reader apart from the page's globals, while the performance
// timeline belongs to the document and is visible from both.
constexpr const char* kWorld = "korvel-phase-marks";

// Every entry as [name, epoch ms]: marks by name, resources by path, navigation and paint by their own names.
constexpr const char* kReadTimings = R"JS(
(() => {
    const origin = performance.timeOrigin;
    const out = [];
    const nav = performance.getEntriesByType("navigation")[0];
    if (nav) for (const key of ["responseEnd", "domInteractive", "domContentLoadedEventEnd", "loadEventEnd"])
        if (nav[key] > 0) out.push(["page-nav " + key, origin + nav[key]]);
    for (const entry of performance.getEntriesByType("resource"))
        out.push(["page-resource " + new URL(entry.name).pathname, origin + entry.responseEnd]);
    for (const entry of performance.getEntriesByType("paint")) out.push(["page-paint " + entry.name, origin + entry.startTime]);
    for (const entry of performance.getEntriesByType("mark")) out.push([entry.name, origin + entry.startTime]);
    return JSON.stringify(out);
})()
)JS";

long long clock_ns(clockid_t clock) {
    timespec now{};
    ::clock_gettime(clock, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000LL + now.tv_nsec;
}

void write_timings(const std::string& text) {
    auto parsed = json::parse(text);
    if (!parsed || !parsed->is_array()) return;
    // The page times in wall-clock milliseconds, the phase log in CLOCK_MONOTONIC.
    const long long offset = clock_ns(CLOCK_MONOTONIC) - clock_ns(CLOCK_REALTIME);
    for (const auto& entry : parsed->get_array()) {
        // A malformed entry is skipped alone; the rest are still logged.
        if (!entry.is_array() || entry.get_array().size() != 2) continue;
        const auto& pair = entry.get_array();
        if (!pair[0].is_string() || !pair[1].is_number()) continue;
        const double epoch_ms = pair[1].to_number<double>();
        // With the wall clock at 1000 s and the monotonic clock at 40 s the offset is -960 s, so
        // an entry at 999500 ms is logged at 39.5 s. At present-day epoch values a double resolves
        // 256 ns here.
        phase_log::mark_at(std::string(pair[0].get_string()), static_cast<long long>(epoch_ms * 1e6) + offset);
    }
}

} // namespace

void record_page_timings_later(WebKitWebView* view) {
    const char* log = std::getenv("KORVEL_PHASE_LOG");
    if (log == nullptr || *log == '\0') return;
    // Allocated on the heap because it must outlive this call and keep its address while GLib
    // tracks it.
    auto* weak = new GWeakRef;
    g_weak_ref_init(weak, view);
    g_timeout_add_full(
        G_PRIORITY_DEFAULT, kSettleMs,
        [](gpointer data) -> gboolean {
            // Yields a strong reference, or null once the view is gone, so the view cannot vanish
            // between the check and the call.
            auto* held = static_cast<GObject*>(g_weak_ref_get(static_cast<GWeakRef*>(data)));
            if (!held) return G_SOURCE_REMOVE;
            webkit_web_view_evaluate_javascript(
                WEBKIT_WEB_VIEW(held), kReadTimings, -1, kWorld, nullptr, nullptr,
                [](GObject* source, GAsyncResult* result, gpointer) {
                    JSCValue* value = webkit_web_view_evaluate_javascript_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
                    // Null means that the script threw or could not run; nothing is logged then.
                    if (!value) return;
                    if (jsc_value_is_string(value)) {
                        char* text = jsc_value_to_string(value);
                        write_timings(text ? text : "");
                        g_free(text);
                    }
                    g_object_unref(value);
                },
                nullptr);
            // The pending evaluation keeps its own reference to the view, so this one can go at
            // once.
            g_object_unref(held);
            return G_SOURCE_REMOVE;
        },
        weak,
        [](gpointer data) {
            // Runs when the timer source is removed, whether or not the view was still there.
            g_weak_ref_clear(static_cast<GWeakRef*>(data));
            delete static_cast<GWeakRef*>(data);
        });
}
#else
void record_page_timings_later(WebKitWebView*) {}
#endif

} // namespace korvel::host::webkit
