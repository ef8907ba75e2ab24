/*
 * Plays the desktop host in memory for tests: windows, trays and the application log the
 * operations made on them, return failures a test has scripted and otherwise just change fields. A
 * window or tray operation goes to the application's call log first, then to its failure table,
 * and changes state last, under the object's own lock. Work for the main thread waits in a queue
 * until a test pumps it through drain, pump_until or advance, so the pumping thread acts as the
 * main loop. Tasks, handlers and hooks run with the application lock released, because they may
 * call back into these objects.
 */
#include "host/testing/fake_host.hpp"

#include <sstream>

namespace korvel::host::testing {
namespace {

std::string size_text(LogicalSize size) {
    std::ostringstream out;
    out << size.width << "x" << size.height;
    return out.str();
}

std::string payload_text(const std::optional<json::value>& payload) {
    // An absent payload reads "none", while a payload holding JSON null reads "null".
    return payload ? json::stringify(*payload) : std::string("none");
}

} // namespace

// ---------------------------------------------------------------- FakeWindow

FakeWindow::FakeWindow(FakeApplication& app, WindowOptions options)
    : Window(options.label), app_(app), options_(std::move(options)), visible_(options_.visible), url_(options_.url) {}

// These getters read the state without logging a call, unlike is_visible_impl and
// is_maximized_impl, so looking at a window does not change what calls() returns.
bool FakeWindow::visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}
bool FakeWindow::minimized() const {
    std::lock_guard lock(mutex_);
    return minimized_;
}
bool FakeWindow::maximized() const {
    std::lock_guard lock(mutex_);
    return maximized_;
}
bool FakeWindow::suspended() const {
    std::lock_guard lock(mutex_);
    return suspended_;
}
double FakeWindow::zoom() const {
    std::lock_guard lock(mutex_);
    return zoom_;
}
std::string FakeWindow::url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

bool FakeWindow::allows_navigation(std::string_view url) const {
    // A missing filter allows any address.
    return !options_.navigation_filter || options_.navigation_filter(url);
}

// Common first step of the window operations. The call is logged before anything can fail, so
// attempts on a closed window show up too. A closed window answers kWindowClosed before the
// failure table is consulted, so such a call does not use up a scripted failure.
Result<void> FakeWindow::op(std::string name, std::string detail) {
    app_.record(label(), name, std::move(detail));
    if (is_closed_impl()) return korvel::fail(kWindowClosed);
    return app_.scripted_failure(label(), name);
}

bool FakeWindow::is_closed_impl() const {
    std::lock_guard lock(mutex_);
    return closed_;
}

Result<void> FakeWindow::show_impl() {
    // State changes only after op succeeds, so a scripted failure leaves the window as it was; the
    // other setters keep the same order.
    if (auto ok = op("show"); !ok) return ok;
    std::lock_guard lock(mutex_);
    visible_ = true;
    return {};
}
Result<void> FakeWindow::hide_impl() {
    if (auto ok = op("hide"); !ok) return ok;
    std::lock_guard lock(mutex_);
    visible_ = false;
    return {};
}
Result<void> FakeWindow::focus_impl() { return op("focus"); }
Result<void> FakeWindow::minimize_impl() {
    if (auto ok = op("minimize"); !ok) return ok;
    std::lock_guard lock(mutex_);
    minimized_ = true;
    return {};
}
Result<void> FakeWindow::unminimize_impl() {
    if (auto ok = op("unminimize"); !ok) return ok;
    std::lock_guard lock(mutex_);
    minimized_ = false;
    return {};
}
Result<void> FakeWindow::maximize_impl() {
    if (auto ok = op("maximize"); !ok) return ok;
    std::lock_guard lock(mutex_);
    maximized_ = true;
    return {};
}
Result<void> FakeWindow::unmaximize_impl() {
    if (auto ok = op("unmaximize"); !ok) return ok;
    std::lock_guard lock(mutex_);
    maximized_ = false;
    return {};
}
Result<bool> FakeWindow::is_maximized_impl() {
    if (auto ok = op("is_maximized"); !ok) return std::unexpected(std::move(ok.error()));
    std::lock_guard lock(mutex_);
    return maximized_;
}
Result<bool> FakeWindow::is_visible_impl() {
    if (auto ok = op("is_visible"); !ok) return std::unexpected(std::move(ok.error()));
    std::lock_guard lock(mutex_);
    return visible_;
}

// Shared by the program's own close request and the system's. A window that is already closed
// returns allow without asking the handler or telling the application again.
CloseDecision FakeWindow::close_through_handler() {
    CloseHandler handler;
    {
        std::lock_guard lock(mutex_);
        if (closed_) return CloseDecision::allow;
        // Copied out so that the handler runs without the lock and can call back into this window,
        // for instance to hide it.
        handler = close_handler_;
    }
    const auto decision = handler ? handler() : CloseDecision::allow;
    if (decision == CloseDecision::refuse) return decision;
    {
        std::lock_guard lock(mutex_);
        closed_ = true;
        visible_ = false;
    }
    // Told after the lock is released: closing the last window runs the exit path and its hook,
    // which may read this window.
    app_.window_closed(label());
    return decision;
}

Result<void> FakeWindow::request_close_impl() {
    if (auto ok = op("request_close"); !ok) return ok;
    // A refusal by the handler is not an error: the request was delivered either way, so the
    // result is success.
    close_through_handler();
    return {};
}

// Does not go through op, so it is logged but cannot be made to fail by script, and it hands the
// handler's decision back to the test.
CloseDecision FakeWindow::system_close() {
    app_.record(label(), "system_close", {});
    return close_through_handler();
}

void FakeWindow::set_close_handler_impl(CloseHandler handler) {
    app_.record(label(), "set_close_handler", {});
    std::lock_guard lock(mutex_);
    close_handler_ = std::move(handler);
}

Result<void> FakeWindow::start_drag_impl() { return op("start_drag"); }

Result<void> FakeWindow::set_zoom_impl(double factor) {
    // Default stream formatting decides the logged text: 1.5 is logged as "1.5" and 1.0 as "1".
    std::ostringstream text;
    text << factor;
    if (auto ok = op("set_zoom", text.str()); !ok) return ok;
    std::lock_guard lock(mutex_);
    zoom_ = factor;
    return {};
}

Result<void> FakeWindow::reload_impl() { return op("reload"); }

Result<void> FakeWindow::navigate_impl(std::string url) {
    if (auto ok = op("navigate", url); !ok) return ok;
    // A filtered address still counts as success: url() keeps the old address, while the call log
    // holds the refused one.
    if (!allows_navigation(url)) return {};
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
    return {};
}

Result<void> FakeWindow::map_host_to_folder_impl(std::string host, std::filesystem::path folder) {
    return op("map_host_to_folder", host + " " + folder.string());
}

Result<void> FakeWindow::capture_png_impl(std::filesystem::path file, CaptureDone done) {
    if (auto ok = op("capture_png", file.string()); !ok) return ok;
    // No image is written. The callback is queued, so it reports success only once the main queue
    // is pumped, not from inside this call.
    if (done) {
        auto queued = app_.run_on_main([done = std::move(done)] { done(Result<void>{}); });
        (void)queued;
    }
    return {};
}

Result<void> FakeWindow::set_suspended_impl(bool suspended) {
    if (auto ok = op("set_suspended", suspended ? "true" : "false"); !ok) return ok;
    std::lock_guard lock(mutex_);
    suspended_ = suspended;
    return {};
}

Result<void> FakeWindow::emit_impl(std::string_view event, std::optional<json::value> payload) {
    // An emit leaves two traces: a line of text in the call log and the payload itself in the
    // event list. A failed one leaves only the first.
    if (auto ok = op("emit", std::string(event) + " " + payload_text(payload)); !ok) return ok;
    app_.record_event(label(), event, std::move(payload));
    return {};
}

// The value is read when emit_and_wait is called, so changing it later does not alter an answer
// already queued.
void FakeWindow::set_page_answers(bool answers) {
    std::lock_guard lock(mutex_);
    page_answers_ = answers;
}

Result<void> FakeWindow::emit_and_wait_impl(std::string_view event, std::optional<json::value> payload,
                                            std::chrono::milliseconds bound, PageAnswer then) {
    // The bound is only logged, as in "saved 500ms". No time has to pass: a page set not to answer
    // gives false on the next pump.
    if (auto ok = op("emit_and_wait", std::string(event) + " " + std::to_string(bound.count()) + "ms"); !ok) return ok;
    app_.record_event(label(), event, std::move(payload));
    bool answers = false;
    {
        std::lock_guard lock(mutex_);
        answers = page_answers_;
    }
    // The answer (or the bound) comes later on the main thread, as from the page.
    (void)app_.run_on_main([then = std::move(then), answers] { then(answers); });
    return {};
}

// ---------------------------------------------------------------- FakeTray

FakeTray::FakeTray(FakeApplication& app, TrayOptions options)
    : Tray(options.id), app_(app), options_(std::move(options)), visible_(options_.visible),
      tooltip_(options_.tooltip) {}

bool FakeTray::visible() const {
    std::lock_guard lock(mutex_);
    return visible_;
}
std::string FakeTray::tooltip() const {
    std::lock_guard lock(mutex_);
    return tooltip_;
}

Result<void> FakeTray::set_visible_impl(bool visible) {
    // Trays share the call log and failure table with windows, so the prefix keeps them apart: a
    // tray with id "main" is logged, and must be scripted, as "tray:main".
    const auto target = "tray:" + id();
    app_.record(target, "set_visible", visible ? "true" : "false");
    if (auto ok = app_.scripted_failure(target, "set_visible"); !ok) return ok;
    std::lock_guard lock(mutex_);
    visible_ = visible;
    return {};
}

Result<bool> FakeTray::is_visible_impl() {
    const auto target = "tray:" + id();
    app_.record(target, "is_visible", {});
    if (auto ok = app_.scripted_failure(target, "is_visible"); !ok) return std::unexpected(std::move(ok.error()));
    // visible() takes the lock itself, so it must not be held here.
    return visible();
}

Result<void> FakeTray::set_tooltip_impl(std::string text) {
    const auto target = "tray:" + id();
    app_.record(target, "set_tooltip", text);
    if (auto ok = app_.scripted_failure(target, "set_tooltip"); !ok) return ok;
    std::lock_guard lock(mutex_);
    tooltip_ = std::move(text);
    return {};
}

void FakeTray::set_has_area(bool has) {
    std::lock_guard lock(mutex_);
    has_area_ = has;
}

Result<bool> FakeTray::has_area_impl() {
    const auto target = "tray:" + id();
    app_.record(target, "has_area", {});
    if (auto ok = app_.scripted_failure(target, "has_area"); !ok) return std::unexpected(std::move(ok.error()));
    std::lock_guard lock(mutex_);
    return has_area_;
}

// ---------------------------------------------------------------- FakeApplication

FakeApplication::FakeApplication() : main_thread_(std::this_thread::get_id()) {}

FakeApplication::~FakeApplication() {
    // Tasks may hold responders whose last copy answers on destruction; let them go before the windows.
    std::deque<std::function<void()>> pending;
    // Both containers are declared outside the block so that their tasks are destroyed after the
    // lock is released: a responder that answers as it is destroyed takes the same lock in its
    // callback.
    TimedTasks timed;
    {
        std::lock_guard lock(mutex_);
        pending.swap(main_queue_);
        timed.swap(timed_);
    }
}

// Replaces an earlier entry for the same target and operation. With times = 2 the next two calls
// fail and the third goes through; zero or a negative number fails every call until the entry is
// replaced.
void FakeApplication::fail(std::string target, std::string op, std::string message, int times) {
    std::lock_guard lock(mutex_);
    failures_[{std::move(target), std::move(op)}] = Failure{std::move(message), times};
}

// One queue serves all three kinds of dialog, in the order they are opened. An empty answer gives
// the same result as an empty queue.
void FakeApplication::queue_dialog_answer(std::optional<std::filesystem::path> answer) {
    std::lock_guard lock(mutex_);
    dialog_answers_.push_back(std::move(answer));
}

std::vector<Call> FakeApplication::calls() const {
    // The result is a copy, so a test can walk through it while other threads go on logging.
    std::lock_guard lock(mutex_);
    return calls_;
}

std::vector<Call> FakeApplication::calls_to(std::string_view target) const {
    std::lock_guard lock(mutex_);
    std::vector<Call> out;
    for (const auto& call : calls_)
        if (call.target == target) out.push_back(call);
    return out;
}

bool FakeApplication::was_called(std::string_view target, std::string_view op) const {
    std::lock_guard lock(mutex_);
    for (const auto& call : calls_)
        if (call.target == target && call.op == op) return true;
    return false;
}

void FakeApplication::clear_calls() {
    std::lock_guard lock(mutex_);
    calls_.clear();
}

std::vector<EmittedEvent> FakeApplication::events() const {
    std::lock_guard lock(mutex_);
    return events_;
}

bool FakeApplication::wait_for_events(std::size_t count, std::chrono::milliseconds timeout) {
    // Reads events_ directly because pump_until calls the predicate with the lock held. The count
    // is the total so far, not the number of new events, and clear_calls does not reset it.
    return pump_until([&] { return events_.size() >= count; }, timeout);
}

std::vector<Notification> FakeApplication::notifications() const {
    std::lock_guard lock(mutex_);
    return notifications_;
}

std::optional<int> FakeApplication::exit_code() const {
    std::lock_guard lock(mutex_);
    return exit_code_;
}

// Null for an unknown label, and also once the window has closed. A pointer fetched earlier stays
// usable; its operations then answer kWindowClosed.
std::shared_ptr<FakeWindow> FakeApplication::fake_window(std::string_view label) const {
    std::lock_guard lock(mutex_);
    const auto it = windows_.find(label);
    return it == windows_.end() ? nullptr : it->second;
}

std::shared_ptr<FakeTray> FakeApplication::fake_tray(std::string_view id) const {
    std::lock_guard lock(mutex_);
    const auto it = trays_.find(id);
    return it == trays_.end() ? nullptr : it->second;
}

void FakeApplication::record(std::string target, std::string op, std::string detail) {
    {
        std::lock_guard lock(mutex_);
        calls_.push_back(Call{std::move(target), std::move(op), std::move(detail)});
    }
    wake_.notify_all();
}

Result<void> FakeApplication::scripted_failure(std::string_view target, std::string_view op) {
    std::lock_guard lock(mutex_);
    const auto it = failures_.find({std::string(target), std::string(op)});
    if (it == failures_.end()) return {};
    // Copied out first, since the erase below destroys the entry the message lives in.
    auto message = it->second.message;
    if (it->second.remaining > 0 && --it->second.remaining == 0) failures_.erase(it);
    return korvel::fail(std::move(message));
}

void FakeApplication::record_event(std::string target, std::string_view name, std::optional<json::value> payload) {
    {
        std::lock_guard lock(mutex_);
        events_.push_back(EmittedEvent{std::move(target), std::string(name), std::move(payload)});
    }
    wake_.notify_all();
}

void FakeApplication::window_closed(const std::string& label) {
    bool last = false;
    {
        std::lock_guard lock(mutex_);
        windows_.erase(label);
        last = windows_.empty();
    }
    // Closing the last window ends the application with code 0. exit_impl takes the lock itself,
    // which is why only a flag leaves the block above.
    if (last) exit_impl(0);
}

Result<void> FakeApplication::setup() {
    record("app", "setup", {});
    // A missing hook counts as a successful setup.
    if (!setup_hook()) return {};
    return setup_hook()(*this);
}

// Takes one task at a time and runs it unlocked, so a task may queue others. Those run in the same
// call and are counted too; a task that keeps queueing itself would keep this from returning.
std::size_t FakeApplication::drain() {
    std::size_t ran = 0;
    for (;;) {
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            if (main_queue_.empty()) return ran;
            task = std::move(main_queue_.front());
            main_queue_.pop_front();
        }
        task();
        ++ran;
    }
}

// Acts as the main loop until done() holds, or returns false at the deadline. done() runs with the
// application lock held, so it must read the fields directly and not call locking methods such as
// events() or exit_code().
bool FakeApplication::pump_until(const std::function<bool()>& done, std::chrono::milliseconds timeout) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        // Tasks run before the check, so work already queued gets its chance even with a zero
        // timeout.
        drain();
        // Held from the check into the wait, so a change made under the lock cannot slip in
        // between and leave the loop asleep.
        std::unique_lock lock(mutex_);
        if (done()) return true;
        // Woken by every queued task, answer, call and event; the deadline is only a safety net.
        if (!wake_.wait_until(lock, deadline, [&] { return done() || !main_queue_.empty(); })) return false;
    }
}

// Sends a command as a page would and pumps until it is answered. After a timeout the outcome
// comes back as it was created, untouched by an answer.
CommandOutcome FakeApplication::invoke(std::string_view window_label, std::string command, json::value args,
                                       std::chrono::milliseconds timeout) {
    record("app", "invoke", std::string(window_label) + " " + command);
    // Shared with the callback because an answer may come after this function has timed out and
    // returned, when captured references to its locals would dangle.
    auto outcome = std::make_shared<CommandOutcome>();
    auto settled = std::make_shared<std::atomic<bool>>(false);
    {
        // This copy of the responder goes at the end of the block, so during the wait only copies
        // kept elsewhere are alive.
        CommandResponder responder([this, outcome, settled](CommandAnswer answer) {
            {
                std::lock_guard lock(mutex_);
                outcome->answered = true;
                outcome->resolved = answer.resolved;
                outcome->value = std::move(answer.value);
                outcome->error = std::move(answer.error);
                settled->store(true);
            }
            wake_.notify_all();
        });
        // Arguments that are not an object, such as an array or a string, reach the handler as an
        // empty object.
        Invocation invocation{std::move(command), args.is_object() ? args.get_object() : json::object(),
                              std::string(window_label)};
        dispatch_command(invocation, responder);
    }
    pump_until([&] { return settled->load(); }, timeout);
    std::lock_guard lock(mutex_);
    return *outcome;
}

// A scheme without a handler gives 404 at once; a handler that holds on to its responder past the
// timeout gives 504.
SchemeResponse FakeApplication::request_scheme(std::string_view scheme, std::string uri, std::string_view window_label,
                                               std::chrono::milliseconds timeout) {
    record("app", "request_scheme", uri);
    const auto it = schemes().find(scheme);
    if (it == schemes().end()) return SchemeResponse{404, "text/plain", {}, {}};
    auto response = std::make_shared<std::optional<SchemeResponse>>();
    {
        // If the handler neither answers nor keeps a copy, leaving this block destroys the last
        // one, and the caller gets its 404 without waiting for the timeout.
        SchemeResponder responder([this, response](SchemeResponse answer) {
            {
                std::lock_guard lock(mutex_);
                *response = std::move(answer);
            }
            wake_.notify_all();
        });
        SchemeRequest request;
        request.uri = uri;
        request.method = "GET";
        const auto after_scheme = uri.find("://");
        const auto path_start = after_scheme == std::string::npos ? 0 : uri.find('/', after_scheme + 3);
        const auto query_start = uri.find('?');
        if (path_start != std::string::npos) request.path = uri.substr(path_start, query_start - path_start);
        if (request.path.empty()) request.path = "/";
        if (query_start != std::string::npos) {
            const auto fragment = uri.find('#', query_start);
            request.query =
                uri.substr(query_start + 1, fragment == std::string::npos ? fragment : fragment - query_start - 1);
        }
        request.window_label = std::string(window_label);
        it->second(request, responder);
    }
    if (!pump_until([&] { return response->has_value(); }, timeout)) return SchemeResponse{504, "text/plain", {}, {}};
    std::lock_guard lock(mutex_);
    // The responder delivers once, so nothing writes to this slot after the move.
    return std::move(**response);
}

// Runs the handler at once on the calling thread. An unknown tray or a missing handler does
// nothing, and item_id is passed on without being looked up in the tray's menu.
void FakeApplication::click_tray_menu(std::string_view tray_id, std::string_view item_id) {
    auto tray = fake_tray(tray_id);
    if (!tray || !tray->options().on_menu) return;
    tray->options().on_menu(item_id);
}

void FakeApplication::tray_icon_event(std::string_view tray_id, TrayIconEvent event) {
    auto tray = fake_tray(tray_id);
    if (!tray || !tray->options().on_icon) return;
    tray->options().on_icon(event);
}

Result<int> FakeApplication::run_impl() {
    if (auto ok = setup(); !ok) return std::unexpected(std::move(ok.error()));
    // A setup that already called for an exit ends this loop on its first check; tasks queued by
    // then are run first.
    if (!pump_until([&] { return exit_code_.has_value(); }, std::chrono::hours(24)))
        return korvel::fail("Приложение не завершилось");
    return *exit_code();
}

// The first call decides the code. Later ones, including one made by the exit hook itself, are
// logged and change nothing.
void FakeApplication::exit_impl(int code) {
    record("app", "exit", std::to_string(code));
    bool run_hook = false;
    {
        std::lock_guard lock(mutex_);
        if (exit_code_) return;
        exit_code_ = code;
        run_hook = !exit_hook_ran_;
        exit_hook_ran_ = true;
    }
    wake_.notify_all();
    // The code is set before the hook runs, so the hook can read it through exit_code(), and new
    // main-thread work it tries to queue is refused with kApplicationEnded.
    if (run_hook && exit_hook()) exit_hook()(*this, code);
    // As in the real loop, timed tasks still waiting are dropped unrun.
    TimedTasks dropped;
    // Taken after `dropped` is declared, so it is released before the tasks are destroyed; they
    // may hold responders that lock again when they answer.
    std::lock_guard lock(mutex_);
    dropped.swap(timed_);
}

Result<void> FakeApplication::run_on_main_impl(std::function<void()> task) {
    {
        std::lock_guard lock(mutex_);
        // Written directly rather than through record, so that the log entry and the exit check
        // share one locked step. Only new tasks are refused after an exit; those already queued
        // still run when the queue is drained.
        calls_.push_back(Call{"app", "run_on_main", {}});
        if (exit_code_) return korvel::fail(kApplicationEnded);
    }
    if (auto ok = scripted_failure("app", "run_on_main"); !ok) return ok;
    {
        std::lock_guard lock(mutex_);
        main_queue_.push_back(std::move(task));
    }
    wake_.notify_all();
    return {};
}

Result<void> FakeApplication::run_after_impl(std::chrono::milliseconds delay, std::function<void()> task) {
    record("app", "run_after", std::to_string(delay.count()));
    if (exit_code()) return korvel::fail(kApplicationEnded);
    if (auto ok = scripted_failure("app", "run_after"); !ok) return ok;
    std::lock_guard lock(mutex_);
    // Due times follow the fake clock, and only advance runs these tasks. The running number keeps
    // tasks due at the same moment apart and in order: delays of 50, 20 and 50 ms, added at the
    // same moment, run as second, first, third.
    timed_.emplace(std::make_pair(clock_.now() + delay, timed_count_++), std::move(task));
    return {};
}

// Stops the clock at each due time, so a task sees its own moment and may schedule more within the
// span. With advance(100), a task due at 30 that schedules another 30 later runs at 30, the new
// one at 60, and the clock ends at 100. The result counts timed tasks, not those run by drain.
std::size_t FakeApplication::advance(std::chrono::milliseconds by) {
    const auto until = clock_.now() + by;
    std::size_t ran = 0;
    for (;;) {
        // Drained on every round, so work queued by one timed task runs before the clock moves on
        // to the next.
        drain();
        std::function<void()> task;
        {
            std::lock_guard lock(mutex_);
            const auto first = timed_.begin();
            if (first == timed_.end() || first->first.first > until) break;
            // The clock is not turned back: a task that is already overdue runs at the present
            // time.
            if (first->first.first > clock_.now()) clock_.set(first->first.first);
            task = std::move(first->second);
            timed_.erase(first);
        }
        task();
        ++ran;
    }
    clock_.set(until);
    return ran;
}

std::size_t FakeApplication::waiting_tasks() const {
    std::lock_guard lock(mutex_);
    return timed_.size();
}

// The main thread is the one that constructed the application, whichever thread happens to be
// pumping.
bool FakeApplication::on_main_thread_impl() const { return std::this_thread::get_id() == main_thread_; }

Result<std::shared_ptr<Window>> FakeApplication::create_window_impl(WindowOptions options) {
    // The logged detail reads like "main index.html 800x600 min 400x300", with the last part left
    // out when no minimum is set.
    record("app", "create_window",
           options.label + " " + options.url + " " + size_text(options.inner_size) +
               (options.min_inner_size ? " min " + size_text(*options.min_inner_size) : std::string()));
    if (auto ok = scripted_failure("app", "create_window"); !ok) return std::unexpected(std::move(ok.error()));
    // Held over both the check and the insert, so two threads cannot create the same label. A
    // label is free again once its window has closed.
    std::lock_guard lock(mutex_);
    if (windows_.contains(options.label)) return korvel::fail("Окно с меткой " + options.label + " уже есть");
    auto window = std::make_shared<FakeWindow>(*this, std::move(options));
    // The options have been moved from by now, so the label is read from the window.
    windows_.emplace(window->label(), window);
    return std::shared_ptr<Window>(window);
}

std::shared_ptr<Window> FakeApplication::window_impl(std::string_view label) const { return fake_window(label); }

Result<std::shared_ptr<Tray>> FakeApplication::create_tray_impl(TrayOptions options) {
    std::string detail = options.id;
    // The detail is the tray's id followed by its menu item ids, as in "main show quit".
    for (const auto& item : options.menu) detail += " " + item.id;
    record("app", "create_tray", detail);
    if (auto ok = scripted_failure("app", "create_tray"); !ok) return std::unexpected(std::move(ok.error()));
    std::lock_guard lock(mutex_);
    if (trays_.contains(options.id)) return korvel::fail("Значок в трее " + options.id + " уже есть");
    auto tray = std::make_shared<FakeTray>(*this, std::move(options));
    trays_.emplace(tray->id(), tray);
    return std::shared_ptr<Tray>(tray);
}

std::shared_ptr<Tray> FakeApplication::tray_impl(std::string_view id) const { return fake_tray(id); }

Result<std::optional<Monitor>> FakeApplication::primary_monitor_impl() {
    record("app", "primary_monitor", {});
    if (auto ok = scripted_failure("app", "primary_monitor"); !ok) return std::unexpected(std::move(ok.error()));
    return monitor_;
}

// The three pickers differ only in `op`, the name under which they are logged and scripted to
// fail. A scripted failure leaves the queued answers in place for the next dialog.
Result<std::optional<std::filesystem::path>> FakeApplication::dialog(std::string op, std::string title) {
    record("app", op, title);
    if (auto ok = scripted_failure("app", op); !ok) return std::unexpected(std::move(ok.error()));
    std::lock_guard lock(mutex_);
    if (dialog_answers_.empty()) return std::nullopt;
    auto answer = std::move(dialog_answers_.front());
    dialog_answers_.pop_front();
    return answer;
}

Result<std::optional<std::filesystem::path>> FakeApplication::pick_file_impl(FileDialog dialog_options) {
    return dialog("pick_file", dialog_options.title);
}
Result<std::optional<std::filesystem::path>> FakeApplication::pick_folder_impl(FolderDialog dialog_options) {
    return dialog("pick_folder", dialog_options.title);
}
Result<std::optional<std::filesystem::path>> FakeApplication::pick_save_file_impl(SaveDialog dialog_options) {
    return dialog("pick_save_file", dialog_options.title);
}

Result<void> FakeApplication::emit_impl(std::string_view event, std::optional<json::value> payload) {
    record("app", "emit", std::string(event) + " " + payload_text(payload));
    if (exit_code()) return korvel::fail(kApplicationEnded);
    if (auto ok = scripted_failure("app", "emit"); !ok) return ok;
    // A broadcast is one record with the target "*", not one for each window.
    record_event("*", event, std::move(payload));
    return {};
}

Result<NotificationId> FakeApplication::show_notification_impl(Notification notification) {
    record("app", "show_notification", notification.title + " | " + notification.body);
    if (auto ok = scripted_failure("app", "show_notification"); !ok) return std::unexpected(std::move(ok.error()));
    std::lock_guard lock(mutex_);
    notifications_.push_back(std::move(notification));
    // Ids rise by one with each notification shown; a scripted failure uses none up.
    return next_notification_++;
}

Result<void> FakeApplication::withdraw_notification_impl(NotificationId id) {
    // A withdrawal is only logged: notifications() goes on listing the notification, and an
    // unknown id is not an error.
    record("app", "withdraw_notification", std::to_string(id));
    return scripted_failure("app", "withdraw_notification");
}

} // namespace korvel::host::testing
