#pragma once
// Test doubles of the platform services: in-memory state with the real services' semantics, scripted failures
// and a record of calls. Not thread-safe unless said otherwise; the named objects are, since waits block.
#include "platform/hardware.hpp"
#include "platform/registry_document.hpp"
#include "platform/services.hpp"

#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

namespace korvel::platform::testing {

// The error every scripted failure gives unless the test names one.
[[nodiscard]] Error scripted_error(std::string message = "Сбой, заданный тестом");

class FakeEnvironment final : public Environment {
public:
    std::map<std::string, std::string, std::less<>> variables;
    std::optional<Error> fail_changes; // set and unset fail with it

private:
    std::optional<std::string> get_raw_impl(std::string_view name) const override;
    Result<void> set_impl(std::string_view name, std::string_view value) override;
    Result<void> unset_impl(std::string_view name) override;
};

class FakeRegistry final : public Registry {
public:
    struct Call {
        std::string op; // "create_key", "key_exists", "read_value", "write_value", "delete_value", "update_values",
                        // "list_values", "list_subkeys"
        Hive hive;
        std::string path;
        std::string name;
        std::optional<RegistryValue> value; // written value
    };

    // Set-up without recording a call: creates the key and sets the value.
    void put(Hive hive, std::string_view path, std::string_view name, const RegistryValue& value);
    void put_key(Hive hive, std::string_view path);
    // The value as stored now, or none (missing key or value).
    [[nodiscard]] std::optional<RegistryValue> peek(Hive hive, std::string_view path, std::string_view name) const;

    // Writes are create_key, write_value, delete_value and update_values (one write for the whole update), counted
    // from 1 across all hives. A failed update changes nothing.
    void fail_nth_write(int n, Error error = scripted_error());
    // Every operation on this key (compared as the store compares names) fails, as a denied open does.
    void deny_key(Hive hive, std::string_view path, Error error = scripted_error("Отказано в доступе"));
    // Reading this value fails (the key opens).
    void fail_read(Hive hive, std::string_view path, std::string_view name, Error error = scripted_error());
    // The whole hive reads as damaged.
    void damage(Hive hive, Error error = scripted_error("Файл реестра повреждён. Исправьте или удалите его"));

    mutable std::vector<Call> calls;
    [[nodiscard]] int writes() const { return writes_; }

private:
    std::map<Hive, detail::HiveDocument> hives_;
    std::map<int, Error> write_failures_;
    std::vector<std::tuple<Hive, std::string, Error>> denied_;
    std::vector<std::tuple<Hive, std::string, std::string, Error>> read_failures_;
    std::map<Hive, Error> damaged_;
    int writes_ = 0;

    [[nodiscard]] std::optional<Error> blocked(Hive hive, std::string_view path) const;
    Result<void> count_write();
    [[nodiscard]] detail::HiveDocument& hive(Hive h) { return hives_[h]; }
    [[nodiscard]] const detail::HiveDocument* find_hive(Hive h) const;

    Result<void> create_key_impl(Hive hive, std::string_view path) override;
    Result<bool> key_exists_impl(Hive hive, std::string_view path) const override;
    Result<std::optional<RegistryValue>> read_value_impl(Hive hive, std::string_view path,
                                                         std::string_view name) const override;
    Result<void> write_value_impl(Hive hive, std::string_view path, std::string_view name,
                                  const RegistryValue& value) override;
    Result<bool> delete_value_impl(Hive hive, std::string_view path, std::string_view name) override;
    Result<std::vector<std::optional<RegistryValue>>> update_values_impl(Hive hive, std::string_view path,
                                                                         std::span<const ValueChange> changes) override;
    Result<std::vector<std::string>> list_values_impl(Hive hive, std::string_view path) const override;
    Result<std::vector<std::string>> list_subkeys_impl(Hive hive, std::string_view path) const override;
};

// In-process named objects with the real ones' semantics: an object lives while a handle (or a simulated
// holder in another process) exists; auto-reset events release one wait per set; mutexes are recursive,
// owned by a thread, and abandoned when `abandon` says their owner died.
class FakeNamedObjects final : public NamedObjects {
public:
    struct Call {
        std::string op; // "create_event", "open_event", "create_mutex", "open_mutex", "set", "reset", "wait",
                        // "release"
        std::string name;
    };

    FakeNamedObjects();
    // Another process holds the object: it exists until `drop_holder`.
    void hold_elsewhere_event(std::string_view name, EventReset reset, bool set);
    void hold_elsewhere_mutex(std::string_view name, bool owned_elsewhere);
    void drop_holder(std::string_view name);
    // The mutex's owner died: the next wait gets it as abandoned.
    void abandon(std::string_view name);
    [[nodiscard]] bool exists(std::string_view name) const;
    // State of an existing event, for assertions; none when it does not exist.
    [[nodiscard]] std::optional<bool> event_is_set(std::string_view name) const;

    void fail_create(std::string_view name, Error error = scripted_error());
    void fail_open(std::string_view name, Error error = scripted_error());

    [[nodiscard]] std::vector<Call> calls() const;

    struct Object; // shared with the handles

private:
    struct State;
    std::shared_ptr<State> state_;

    Result<Created<Event>> create_event_impl(std::string_view name, EventReset reset, bool initially_set) override;
    Result<std::unique_ptr<Event>> open_event_impl(std::string_view name) override;
    Result<Created<Mutex>> create_mutex_impl(std::string_view name) override;
    Result<std::unique_ptr<Mutex>> open_mutex_impl(std::string_view name) override;
};

class FakeProcesses final : public Processes {
public:
    struct FakeChildState {
        bool ended = false;
        int exit_code = 0;
        std::optional<Error> wait_error;
    };
    struct Started {
        StartRequest request;
        std::uint32_t pid;
        std::shared_ptr<FakeChildState> child; // the test ends it by setting `ended`
    };

    std::vector<ProcessEntry> processes; // what scan answers
    std::optional<Error> scan_error;
    std::map<std::uint32_t, std::string> image_paths; // pid -> Windows-form path; missing pid: error
    Result<std::string> exe_path = std::string("Z:\\opt\\Korvel Launcher\\Korvel-Launcher.exe");
    std::uint32_t pid = 4242;
    // Start answers: the Nth start (from 1) fails with the error; others succeed with new pids from 10000.
    std::map<int, Error> start_failures;
    // Children started from now on report these.
    FakeChildState next_child;

    std::vector<Started> started;

private:
    Result<std::vector<ProcessEntry>> scan_impl() const override;
    Result<std::string> image_path_impl(std::uint32_t pid) const override;
    Result<std::string> current_exe_path_impl() const override { return exe_path; }
    std::uint32_t current_pid_impl() const override { return pid; }
    Result<std::unique_ptr<ChildProcess>> start_impl(const StartRequest& request) override;
};

class FakeLinks final : public Links {
public:
    std::vector<std::string> opened;
    std::optional<Error> error; // every open fails with it

private:
    Result<void> open_url_impl(std::string_view url) override;
};

// Scripted figures: each answer is what the test set, failures included. Processor times come from the queue in
// order (the last one repeats), so a test can script the two samples of a load measurement.
class FakeHardware final : public Hardware {
public:
    std::vector<Result<ProcessorTimes>> processor_samples{ProcessorTimes{}};
    Result<std::uint64_t> installed_kib = 16ULL * 1024 * 1024;
    Result<MemoryStatus> memory = MemoryStatus{};
    std::optional<std::string> processor;
    std::vector<GraphicsAdapter> graphics;
    // By the path as asked; a path not listed fails.
    std::map<std::string, Result<VolumeSpace>, std::less<>> volumes;
    mutable std::vector<std::string> volume_calls;
    mutable std::size_t processor_calls = 0;

private:
    Result<ProcessorTimes> processor_times_impl() const override;
    Result<std::uint64_t> installed_memory_kib_impl() const override { return installed_kib; }
    Result<MemoryStatus> memory_status_impl() const override { return memory; }
    std::optional<std::string> processor_name_impl() const override { return processor; }
    std::vector<GraphicsAdapter> adapters_impl() const override { return graphics; }
    Result<VolumeSpace> volume_impl(std::string_view windows_path) const override;
};

// Windows by owning pid. Actions succeed unless the window's id is listed to fail; each is recorded.
class FakeWindows final : public Windows {
public:
    std::map<std::uint32_t, std::vector<TopWindow>> windows;
    std::optional<Error> list_error;
    std::set<std::uint32_t> failing;                         // window ids whose actions fail
    std::vector<std::pair<std::string, std::uint32_t>> done; // ("front" | "close", window id)

private:
    Result<std::vector<TopWindow>> top_windows_impl(std::uint32_t pid) const override;
    Result<void> bring_to_front_impl(const TopWindow& window) override;
    Result<void> ask_to_close_impl(const TopWindow& window) override;
};

// Ping answers by host (a host not listed gets no reply); every host asked is recorded.
class FakePing final : public Ping {
public:
    std::map<std::string, std::uint64_t, std::less<>> replies;
    std::vector<std::string> asked;

private:
    std::optional<std::uint64_t> echo_impl(std::string_view host) override;
};

// All doubles together, handed to the core as one `Services`.
struct FakeServices {
    FakeEnvironment environment;
    FakeRegistry registry;
    FakeNamedObjects objects;
    FakeProcesses processes;
    FakeLinks links;
    FakeWindows windows;
    FakePing ping;

    [[nodiscard]] Services services() { return {environment, registry, objects, processes, links, &windows, &ping}; }
};

} // namespace korvel::platform::testing
