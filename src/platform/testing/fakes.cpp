/*
 * In-memory doubles of the desktop services for tests. A test fills in data and failures first,
 * then the code under test calls the services and the doubles answer from that script, several of
 * them logging what was asked. The registry keeps one HiveDocument per hive, and its calls pass
 * through the same gates before they reach it: log, blocked keys, then the write counter for
 * changes. Named objects and the handles to them share one State under one lock, so real threads
 * can wait on and wake each other. Scripted failures are copied out, not used up.
 */
#include "platform/testing/fakes.hpp"

#include <algorithm>

namespace korvel::platform::testing {

Error scripted_error(std::string message) { return Error{std::move(message), {}}; }

// A variable set to "" comes back as an empty string; nullopt is kept for a name that is not
// there.
std::optional<std::string> FakeEnvironment::get_raw_impl(std::string_view name) const {
    auto it = variables.find(name);
    if (it == variables.end()) return std::nullopt;
    return it->second;
}

Result<void> FakeEnvironment::set_impl(std::string_view name, std::string_view value) {
    // Checked before the map is touched, so a failing change leaves the variables as they were.
    if (fail_changes) return std::unexpected(*fail_changes);
    variables[std::string(name)] = std::string(value);
    return {};
}

Result<void> FakeEnvironment::unset_impl(std::string_view name) {
    if (fail_changes) return std::unexpected(*fail_changes);
    // Unsetting a name that is not there succeeds.
    if (auto it = variables.find(name); it != variables.end()) variables.erase(it);
    return {};
}

// Registry

void FakeRegistry::put(Hive h, std::string_view path, std::string_view name, const RegistryValue& value) {
    (void)hive(h).create_key(path);
    (void)hive(h).write_value(path, name, value);
}

// Test setup goes straight to the document, past the call log, the write counter and the scripted
// failures. The result is dropped, so a path the document refuses gives no sign here.
void FakeRegistry::put_key(Hive h, std::string_view path) { (void)hive(h).create_key(path); }

// Looks at the stored state without logging a call or meeting a scripted failure. A hive with no
// document, a read error and a missing value all come back as nullopt.
std::optional<RegistryValue> FakeRegistry::peek(Hive h, std::string_view path, std::string_view name) const {
    const auto* doc = find_hive(h);
    if (doc == nullptr) return std::nullopt;
    auto v = doc->read_value(path, name);
    if (!v) return std::nullopt;
    return *v;
}

// The number is matched against the running total of writes over all hives, not against the writes
// made after this call.
void FakeRegistry::fail_nth_write(int n, Error error) { write_failures_[n] = std::move(error); }

// The denial also covers the keys below this path; blocked() does the matching.
void FakeRegistry::deny_key(Hive h, std::string_view path, Error error) {
    denied_.emplace_back(h, std::string(path), std::move(error));
}

// Hits read_value for this exact key and name, and also update_values when one of its changes has
// the name. Listing is not affected.
void FakeRegistry::fail_read(Hive h, std::string_view path, std::string_view name, Error error) {
    read_failures_.emplace_back(h, std::string(path), std::string(name), std::move(error));
}

void FakeRegistry::damage(Hive h, Error error) { damaged_[h] = std::move(error); }

// Returns null for a hive that has no document yet and does not add one, so const callers have to
// supply the empty-hive answer themselves.
const detail::HiveDocument* FakeRegistry::find_hive(Hive h) const {
    auto it = hives_.find(h);
    return it == hives_.end() ? nullptr : &it->second;
}

// Gate for the service calls. Damage to the whole hive comes before denied keys, and among denied
// keys the earliest matching entry gives the error.
std::optional<Error> FakeRegistry::blocked(Hive h, std::string_view path) const {
    if (auto it = damaged_.find(h); it != damaged_.end()) return it->second;
    const std::string folded = fold_name(path);
    for (const auto& [dh, dpath, error] : denied_) {
        if (dh != h) continue;
        const std::string d = fold_name(dpath);
        // The character after the prefix must be a separator, so that only whole names match:
        // denying "a\b" (3 characters) blocks "a\b" and "a\b\c", where position 3 holds the
        // backslash, but not "a\bc".
        if (folded == d ||
            (folded.size() > d.size() && folded.compare(0, d.size(), d) == 0 && folded[d.size()] == '\\'))
            return error;
    }
    return std::nullopt;
}

// The total goes up before the lookup, so a failing write uses its number and the next one gets
// past it: with a failure set for 2, the write that moves the total from 1 to 2 fails and a retry,
// as number 3, goes through.
Result<void> FakeRegistry::count_write() {
    ++writes_;
    if (auto it = write_failures_.find(writes_); it != write_failures_.end()) return std::unexpected(it->second);
    return {};
}

Result<void> FakeRegistry::create_key_impl(Hive h, std::string_view path) {
    // Logged before any check, so a test also sees the attempts that fail.
    calls.push_back({"create_key", h, std::string(path), {}, {}});
    if (auto e = blocked(h, path)) return std::unexpected(*e);
    // Counted after the block check, so a blocked call uses no write number, but before the
    // document is changed, so a scripted failure leaves it untouched.
    if (auto w = count_write(); !w) return w;
    return hive(h).create_key(path);
}

Result<bool> FakeRegistry::key_exists_impl(Hive h, std::string_view path) const {
    calls.push_back({"key_exists", h, std::string(path), {}, {}});
    if (auto e = blocked(h, path)) return std::unexpected(*e);
    const auto* doc = find_hive(h);
    // With no document the root is the one key there is: "" gives true, "a" gives false.
    if (doc == nullptr) return detail::split_key_path(path).has_value() && path.empty();
    return doc->key_exists(path);
}

Result<std::optional<RegistryValue>> FakeRegistry::read_value_impl(Hive h, std::string_view path,
                                                                   std::string_view name) const {
    calls.push_back({"read_value", h, std::string(path), std::string(name), {}});
    if (auto e = blocked(h, path)) return std::unexpected(*e);
    // Key and name must both match; unlike a denied key, this does not spread to subkeys.
    for (const auto& [rh, rpath, rname, error] : read_failures_)
        if (rh == h && same_name(rpath, path) && same_name(rname, name)) return std::unexpected(error);
    const auto* doc = find_hive(h);
    // A temporary empty document gives the answer, so results and errors are those of a real empty
    // hive and nothing is added to hives_ by a read.
    if (doc == nullptr) return detail::HiveDocument().read_value(path, name);
    return doc->read_value(path, name);
}

Result<void> FakeRegistry::write_value_impl(Hive h, std::string_view path, std::string_view name,
                                            const RegistryValue& value) {
    calls.push_back({"write_value", h, std::string(path), std::string(name), value});
    if (auto e = blocked(h, path)) return std::unexpected(*e);
    if (auto w = count_write(); !w) return w;
    return hive(h).write_value(path, name, value);
}

Result<bool> FakeRegistry::delete_value_impl(Hive h, std::string_view path, std::string_view name) {
    calls.push_back({"delete_value", h, std::string(path), std::string(name), {}});
    if (auto e = blocked(h, path)) return std::unexpected(*e);
    // A Result<void> cannot become a Result<bool>, so the error is wrapped anew. The delete counts
    // as a write even if the value turns out not to exist.
    if (auto w = count_write(); !w) return std::unexpected(w.error());
    return hive(h).delete_value(path, name);
}

Result<std::vector<std::optional<RegistryValue>>>
FakeRegistry::update_values_impl(Hive h, std::string_view path, std::span<const ValueChange> changes) {
    // The log entry holds just the key; the names and values of the changes are not in it.
    calls.push_back({"update_values", h, std::string(path), {}, {}});
    if (auto e = blocked(h, path)) return std::unexpected(*e);
    // An update also reads the previous values, so a scripted read failure for one changed name
    // fails the whole batch, before a write number is used.
    for (const auto& change : changes)
        for (const auto& [rh, rpath, rname, error] : read_failures_)
            if (rh == h && same_name(rpath, path) && same_name(rname, change.name)) return std::unexpected(error);
    // The whole batch is one write, however many changes it holds.
    if (auto w = count_write(); !w) return std::unexpected(w.error());
    // HiveDocument::update_values may stop with some changes already made. Working on a copy and
    // storing it only on success makes the batch all or nothing: if the third change fails, the
    // first two are not kept either.
    detail::HiveDocument changed = hive(h);
    auto previous = changed.update_values(path, changes);
    if (previous) hive(h) = std::move(changed);
    return previous;
}

Result<std::vector<std::string>> FakeRegistry::list_values_impl(Hive h, std::string_view path) const {
    calls.push_back({"list_values", h, std::string(path), {}, {}});
    if (auto e = blocked(h, path)) return std::unexpected(*e);
    const auto* doc = find_hive(h);
    if (doc == nullptr) return detail::HiveDocument().list_values(path);
    return doc->list_values(path);
}

Result<std::vector<std::string>> FakeRegistry::list_subkeys_impl(Hive h, std::string_view path) const {
    calls.push_back({"list_subkeys", h, std::string(path), {}, {}});
    if (auto e = blocked(h, path)) return std::unexpected(*e);
    const auto* doc = find_hive(h);
    if (doc == nullptr) return detail::HiveDocument().list_subkeys(path);
    return doc->list_subkeys(path);
}

// Named objects

struct FakeNamedObjects::Object {
    // Decides which fields count: reset and set for an event; owned, owner, count and abandoned
    // for a mutex.
    bool is_mutex = false;
    EventReset reset = EventReset::automatic;
    bool set = false;
    // Kept apart from owner because a default thread id is a valid owner here, and because release
    // leaves the old id in place.
    bool owned = false;
    std::thread::id owner; // a default id stands for a thread of another process
    // How many times the owner has taken the mutex; it becomes free when this returns to 0.
    int count = 0;
    // Set by abandon() and cleared by the next successful wait, so one waiter is told.
    bool abandoned = false;
};

// Held through shared_ptr by the fake and by each handle, so a handle that outlives the fake still
// has its lock and condition variable.
struct FakeNamedObjects::State {
    // Guards the maps, the call log and the fields of each Object.
    mutable std::mutex m;
    // One variable serves all objects, so a wake-up may concern another object and waiters must
    // recheck their own condition.
    std::condition_variable cv;
    // Weak, so that an object lives only while a handle or an elsewhere entry holds it. When the
    // last one goes the name is free again, though its expired entry stays in the map.
    std::map<std::string, std::weak_ptr<Object>, std::less<>> objects;
    // Strong references that play the part of another process keeping the object open.
    std::map<std::string, std::shared_ptr<Object>, std::less<>> elsewhere;
    std::map<std::string, Error, std::less<>> create_failures;
    std::map<std::string, Error, std::less<>> open_failures;
    std::vector<Call> calls;
};

namespace {

constexpr const char* kBadName = "Недопустимое имя объекта";
constexpr const char* kNotFound = kObjectNotFound;
constexpr const char* kOtherType = "Имя занято объектом другого типа";
constexpr const char* kNotOwner = "Мьютекс не принадлежит этому потоку";

// "Local\x" and "x" give the same key "x"; other prefixes stay part of the name, and case matters.
// A bare "Local\" becomes empty, which the create calls refuse.
std::string object_key(std::string_view name) {
    constexpr std::string_view kLocal = "Local\\";
    if (name.substr(0, kLocal.size()) == kLocal) name.remove_prefix(kLocal.size());
    return std::string(name);
}

template <class Pred>
bool wait_until(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds timeout,
                Pred pred) {
    // A negative timeout means no limit. A zero timeout goes to wait_for, which tests the
    // condition and returns without a real wait.
    if (timeout < std::chrono::milliseconds::zero()) {
        cv.wait(lock, pred);
        return true;
    }
    return cv.wait_for(lock, timeout, pred);
}

// The State and Object types come in as template parameters, so the handle need not name the
// nested types of FakeNamedObjects. Holding object_ is what keeps the named object alive.
template <class State, class Object> class FakeEvent final : public Event {
public:
    FakeEvent(std::shared_ptr<State> state, std::shared_ptr<Object> object, std::string name)
        : state_(std::move(state)), object_(std::move(object)), name_(std::move(name)) {}

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Object> object_;
    std::string name_;

    Result<void> set_impl() override {
        std::lock_guard lock(state_->m);
        state_->calls.push_back({"set", name_});
        // A flag, not a counter: two sets before a wait let a single waiter through an automatic
        // event.
        object_->set = true;
        // All are woken because waiters on other objects share the variable; waking just one might
        // pick a thread that cannot go on.
        state_->cv.notify_all();
        return {};
    }
    Result<void> reset_impl() override {
        std::lock_guard lock(state_->m);
        state_->calls.push_back({"reset", name_});
        object_->set = false;
        return {};
    }
    Result<WaitResult> wait_impl(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(state_->m);
        // Logged under the lock that is given up only by sleeping or returning. Once calls() shows
        // the entry, the thread is already waiting or has finished, and a test may rely on that.
        state_->calls.push_back({"wait", name_});
        if (!wait_until(lock, state_->cv, timeout, [&] { return object_->set; })) return WaitResult::timed_out;
        // Cleared under the same lock that saw it set, so of several woken threads one gets the
        // signal and the others go back to waiting. A manual event stays set until reset.
        if (object_->reset == EventReset::automatic) object_->set = false;
        return WaitResult::signaled;
    }
};

template <class State, class Object> class FakeMutex final : public Mutex {
public:
    FakeMutex(std::shared_ptr<State> state, std::shared_ptr<Object> object, std::string name)
        : state_(std::move(state)), object_(std::move(object)), name_(std::move(name)) {}

private:
    std::shared_ptr<State> state_;
    std::shared_ptr<Object> object_;
    std::string name_;

    Result<WaitResult> wait_impl(std::chrono::milliseconds timeout) override {
        std::unique_lock lock(state_->m);
        state_->calls.push_back({"wait", name_});
        const auto me = std::this_thread::get_id();
        // Taking it again must come before the wait, or the owner would wait for itself. The owned
        // flag has to be tested too, since owner keeps the last holder's id after a release.
        if (object_->owned && object_->owner == me) {
            ++object_->count;
            return WaitResult::signaled;
        }
        if (!wait_until(lock, state_->cv, timeout, [&] { return !object_->owned; })) return WaitResult::timed_out;
        object_->owned = true;
        object_->owner = me;
        object_->count = 1;
        // The caller owns the mutex in this case as well and must release it; the result only
        // tells it that the previous owner never did.
        if (object_->abandoned) {
            object_->abandoned = false;
            return WaitResult::abandoned;
        }
        return WaitResult::signaled;
    }
    Result<void> release_impl() override {
        std::lock_guard lock(state_->m);
        state_->calls.push_back({"release", name_});
        // No running thread has the default id, so a mutex held by "another process" cannot be
        // released from here.
        if (!object_->owned || object_->owner != std::this_thread::get_id()) return fail(kNotOwner);
        // After two waits by the owner the first release leaves the count at 1 and the mutex held;
        // the second frees it and wakes the waiters.
        if (--object_->count == 0) {
            object_->owned = false;
            state_->cv.notify_all();
        }
        return {};
    }
};

} // namespace

FakeNamedObjects::FakeNamedObjects() : state_(std::make_shared<State>()) {}

void FakeNamedObjects::hold_elsewhere_event(std::string_view name, EventReset reset, bool set) {
    std::lock_guard lock(state_->m);
    const auto key = object_key(name);
    auto obj = state_->objects[key].lock();
    // The mode and state apply only to a new object; one that is already alive keeps its own.
    if (!obj) {
        obj = std::make_shared<Object>();
        obj->reset = reset;
        obj->set = set;
        state_->objects[key] = obj;
    }
    state_->elsewhere[key] = obj;
}

void FakeNamedObjects::hold_elsewhere_mutex(std::string_view name, bool owned_elsewhere) {
    std::lock_guard lock(state_->m);
    const auto key = object_key(name);
    auto obj = state_->objects[key].lock();
    if (!obj) {
        obj = std::make_shared<Object>();
        obj->is_mutex = true;
        state_->objects[key] = obj;
    }
    // Applies to an existing mutex too: ownership passes to the other process even if a thread
    // here held it.
    if (owned_elsewhere) {
        obj->owned = true;
        obj->owner = std::thread::id();
        obj->count = 1;
    }
    state_->elsewhere[key] = obj;
}

// Drops only the outside reference. With no handle left here the name disappears; otherwise the
// object lives on, and a mutex owned elsewhere stays owned until abandon().
void FakeNamedObjects::drop_holder(std::string_view name) {
    std::lock_guard lock(state_->m);
    state_->elsewhere.erase(object_key(name));
}

void FakeNamedObjects::abandon(std::string_view name) {
    std::lock_guard lock(state_->m);
    auto it = state_->objects.find(object_key(name));
    if (it == state_->objects.end()) return;
    // Acts only on a mutex that is owned, by whichever thread or process. The stale count does no
    // harm, since the next owner starts again at 1.
    if (auto obj = it->second.lock(); obj && obj->owned) {
        obj->owned = false;
        obj->abandoned = true;
        state_->cv.notify_all();
    }
}

bool FakeNamedObjects::exists(std::string_view name) const {
    std::lock_guard lock(state_->m);
    auto it = state_->objects.find(object_key(name));
    // An entry whose object has expired counts as absent.
    return it != state_->objects.end() && !it->second.expired();
}

// Looks without waiting, so an automatic event is not reset. A mutex under this name gives
// nullopt, as does a missing object.
std::optional<bool> FakeNamedObjects::event_is_set(std::string_view name) const {
    std::lock_guard lock(state_->m);
    auto it = state_->objects.find(object_key(name));
    if (it == state_->objects.end()) return std::nullopt;
    auto obj = it->second.lock();
    if (!obj || obj->is_mutex) return std::nullopt;
    return obj->set;
}

// Applies to events and mutexes alike, with or without the "Local\" prefix, and stays in force for
// later creates; opening is not affected.
void FakeNamedObjects::fail_create(std::string_view name, Error error) {
    std::lock_guard lock(state_->m);
    state_->create_failures[object_key(name)] = std::move(error);
}

void FakeNamedObjects::fail_open(std::string_view name, Error error) {
    std::lock_guard lock(state_->m);
    state_->open_failures[object_key(name)] = std::move(error);
}

// Returns a copy made under the lock, so the caller can read it while other threads add calls.
std::vector<FakeNamedObjects::Call> FakeNamedObjects::calls() const {
    std::lock_guard lock(state_->m);
    return state_->calls;
}

Result<Created<Event>> FakeNamedObjects::create_event_impl(std::string_view name, EventReset reset,
                                                           bool initially_set) {
    std::lock_guard lock(state_->m);
    state_->calls.push_back({"create_event", std::string(name)});
    const auto key = object_key(name);
    if (key.empty()) return fail(kBadName);
    if (auto it = state_->create_failures.find(key); it != state_->create_failures.end())
        return std::unexpected(it->second);
    auto obj = state_->objects[key].lock();
    // For an existing event the reset mode and initial state passed in are ignored; the flag tells
    // the caller that it joined one.
    const bool existed = obj != nullptr;
    if (existed && obj->is_mutex) return fail(kOtherType);
    if (!obj) {
        obj = std::make_shared<Object>();
        obj->reset = reset;
        obj->set = initially_set;
        // The map gets only a weak reference; the handle made below is what keeps the event alive.
        state_->objects[key] = obj;
    }
    return Created<Event>{std::make_unique<FakeEvent<State, Object>>(state_, obj, std::string(name)), existed};
}

Result<std::unique_ptr<Event>> FakeNamedObjects::open_event_impl(std::string_view name) {
    std::lock_guard lock(state_->m);
    state_->calls.push_back({"open_event", std::string(name)});
    const auto key = object_key(name);
    if (auto it = state_->open_failures.find(key); it != state_->open_failures.end())
        return std::unexpected(it->second);
    auto it = state_->objects.find(key);
    // Uses find, not operator[], so opening an unknown name leaves no entry behind. An expired
    // object counts as not found.
    auto obj = it == state_->objects.end() ? nullptr : it->second.lock();
    if (!obj) return fail(kNotFound);
    if (obj->is_mutex) return fail(kOtherType);
    return std::make_unique<FakeEvent<State, Object>>(state_, obj, std::string(name));
}

// A new mutex starts free: creating it gives no ownership, so the caller still has to wait on it.
Result<Created<Mutex>> FakeNamedObjects::create_mutex_impl(std::string_view name) {
    std::lock_guard lock(state_->m);
    state_->calls.push_back({"create_mutex", std::string(name)});
    const auto key = object_key(name);
    if (key.empty()) return fail(kBadName);
    if (auto it = state_->create_failures.find(key); it != state_->create_failures.end())
        return std::unexpected(it->second);
    auto obj = state_->objects[key].lock();
    const bool existed = obj != nullptr;
    if (existed && !obj->is_mutex) return fail(kOtherType);
    if (!obj) {
        obj = std::make_shared<Object>();
        obj->is_mutex = true;
        state_->objects[key] = obj;
    }
    return Created<Mutex>{std::make_unique<FakeMutex<State, Object>>(state_, obj, std::string(name)), existed};
}

Result<std::unique_ptr<Mutex>> FakeNamedObjects::open_mutex_impl(std::string_view name) {
    std::lock_guard lock(state_->m);
    state_->calls.push_back({"open_mutex", std::string(name)});
    const auto key = object_key(name);
    if (auto it = state_->open_failures.find(key); it != state_->open_failures.end())
        return std::unexpected(it->second);
    auto it = state_->objects.find(key);
    auto obj = it == state_->objects.end() ? nullptr : it->second.lock();
    if (!obj) return fail(kNotFound);
    if (!obj->is_mutex) return fail(kOtherType);
    return std::make_unique<FakeMutex<State, Object>>(state_, obj, std::string(name));
}

// Processes

namespace {

// Shares its state with the entry in FakeProcesses::started, so a test can end the child there and
// the handle sees it at once, and the test sees when wait has ended it.
class FakeChild final : public ChildProcess {
public:
    FakeChild(std::uint32_t pid, std::shared_ptr<FakeProcesses::FakeChildState> state)
        : pid_(pid), state_(std::move(state)) {}

private:
    std::uint32_t pid_;
    std::shared_ptr<FakeProcesses::FakeChildState> state_;

    [[nodiscard]] std::uint32_t pid_impl() const override { return pid_; }
    Result<bool> has_ended_impl() override { return state_->ended; }
    // A fake child has no life of its own: waiting runs it to its scripted end.
    Result<int> wait_impl() override {
        // A failing wait leaves the child not ended.
        if (state_->wait_error) return std::unexpected(*state_->wait_error);
        state_->ended = true;
        return state_->exit_code;
    }
};

} // namespace

Result<std::vector<ProcessEntry>> FakeProcesses::scan_impl() const {
    if (scan_error) return std::unexpected(*scan_error);
    return processes;
}

// Looked up apart from the process list, so a process can be listed by the scan and still have no
// readable path.
Result<std::string> FakeProcesses::image_path_impl(std::uint32_t p) const {
    auto it = image_paths.find(p);
    if (it == image_paths.end()) return fail("Не удалось прочитать путь процесса", "Процесс не найден");
    return it->second;
}

Result<std::unique_ptr<ChildProcess>> FakeProcesses::start_impl(const StartRequest& request) {
    // Starts are numbered from 1 and failed ones count, since they are added to started as well.
    // If the second start fails, the first and third children get pids 10001 and 10003.
    const int n = static_cast<int>(started.size()) + 1;
    if (auto it = start_failures.find(n); it != start_failures.end()) {
        started.push_back({request, 0, nullptr});
        return std::unexpected(it->second);
    }
    // Each child gets a state of its own, built from next_child as it is now; later edits to
    // next_child reach only later starts.
    auto state = std::make_shared<FakeChildState>(next_child);
    const auto child_pid = static_cast<std::uint32_t>(10000 + n);
    started.push_back({request, child_pid, state});
    return std::make_unique<FakeChild>(child_pid, state);
}

Result<void> FakeLinks::open_url_impl(std::string_view url) {
    // Recorded before the error check, so failed attempts appear too.
    opened.emplace_back(url);
    if (error) return std::unexpected(*error);
    return {};
}

Result<ProcessorTimes> FakeHardware::processor_times_impl() const {
    // Also protects the next line, where size() - 1 would wrap around for an empty list.
    if (processor_samples.empty()) return std::unexpected(scripted_error());
    // Samples play in order and the last one repeats: with three samples, five calls use indexes
    // 0, 1, 2, 2, 2.
    const auto index = std::min(processor_calls++, processor_samples.size() - 1);
    return processor_samples[index];
}

Result<VolumeSpace> FakeHardware::volume_impl(std::string_view windows_path) const {
    // Logged before the lookup, so questions about unknown volumes are kept as well.
    volume_calls.emplace_back(windows_path);
    auto it = volumes.find(windows_path);
    if (it == volumes.end()) return std::unexpected(scripted_error("Нет такого диска"));
    return it->second;
}

Result<std::vector<TopWindow>> FakeWindows::top_windows_impl(std::uint32_t pid) const {
    if (list_error) return std::unexpected(*list_error);
    const auto it = windows.find(pid);
    // A process with no entry has no windows, which is an empty list and not an error.
    return it == windows.end() ? std::vector<TopWindow>{} : it->second;
}

Result<void> FakeWindows::bring_to_front_impl(const TopWindow& window) {
    // Fails before anything is recorded, so done holds only requests that succeeded, in the order
    // they came.
    if (failing.contains(window.id)) return std::unexpected(scripted_error());
    done.emplace_back("front", window.id);
    return {};
}

Result<void> FakeWindows::ask_to_close_impl(const TopWindow& window) {
    if (failing.contains(window.id)) return std::unexpected(scripted_error(kNoCloseProtocol));
    done.emplace_back("close", window.id);
    return {};
}

std::optional<std::uint64_t> FakePing::echo_impl(std::string_view host) {
    asked.emplace_back(host);
    const auto it = replies.find(host);
    // A host with no scripted reply behaves like one that did not answer.
    if (it == replies.end()) return std::nullopt;
    return it->second;
}

} // namespace korvel::platform::testing
