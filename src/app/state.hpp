#pragma once
// The one record of shared application state. Built once by the core's start-up before any window or thread
// exists and passed by reference; there is no global instance.
#include "support/parker.hpp"

#include <array>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

namespace korvel::app {

using MonotonicInstant = std::chrono::steady_clock::time_point;

struct AvailableUpdate {
    std::string download_url;
    std::string sha256_hex;
    std::uint64_t size = 0;
    std::array<std::uint32_t, 3> version{};
};

struct ServerEntry {
    std::string address; // host text
    std::string name;
    MonotonicInstant fetched_at{};
    std::uint16_t port = 0;
    bool online = false;
};

struct PendingLaunch {
    std::string server; // server name
    MonotonicInstant started{};
    std::string wait_id; // UUID v4 text
};

struct DownloadTicket {
    std::array<std::uint8_t, 16> id{}; // UUID
    bool cancelled = false;
};

// A value behind its own mutex, locked for one lookup or one update at a time.
template <class T> class Guarded {
public:
    template <class F> decltype(auto) with(F&& f) {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    template <class F> decltype(auto) with(F&& f) const {
        std::lock_guard lock(mutex_);
        return std::forward<F>(f)(value_);
    }
    [[nodiscard]] T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // For the few holders that must keep the lock across a whole operation (a connect attempt).
    [[nodiscard]] std::unique_lock<std::mutex> lock() const { return std::unique_lock(mutex_); }
    T& unsafe_value() { return value_; } // only while holding lock()

private:
    mutable std::mutex mutex_;
    T value_{};
};

// Set once by the first thread that registers; later registrations are ignored.
class WatchThreadSlot {
public:
    // True when this call filled the slot.
    bool register_parker(std::shared_ptr<Parker> parker) {
        std::lock_guard lock(mutex_);
        if (parker_) return false;
        parker_ = std::move(parker);
        return true;
    }
    // Wakes the registered thread; false when none has registered.
    bool wake() {
        std::shared_ptr<Parker> parker;
        {
            std::lock_guard lock(mutex_);
            parker = parker_;
        }
        if (!parker) return false;
        parker->unpark();
        return true;
    }
    [[nodiscard]] bool is_set() const {
        std::lock_guard lock(mutex_);
        return parker_ != nullptr;
    }

private:
    mutable std::mutex mutex_;
    std::shared_ptr<Parker> parker_;
};

struct StartupFlags {
    bool terms_accepted = false;
    bool restarted = false;
    bool safe_mode = false;
};

class State {
public:
    explicit State(StartupFlags flags)
        : terms_accepted(flags.terms_accepted), restarted(flags.restarted), safe_mode(flags.safe_mode) {}
    State(const State&) = delete;
    State& operator=(const State&) = delete;

    Guarded<std::optional<AvailableUpdate>> available_update;
    WatchThreadSlot watch_thread;
    Guarded<std::map<std::string, std::string>> links;
    Guarded<std::map<std::string, ServerEntry>> servers;
    Guarded<std::optional<PendingLaunch>> pending_launch;
    std::mutex update_lock; // held for a whole release check, install or rollback
    Guarded<std::optional<DownloadTicket>> running_download;

    std::atomic<bool> watch_releases{false};
    std::atomic<bool> watch_slots{false};
    std::atomic<bool> installing{false};
    std::atomic<bool> ui_ready{false};
    std::atomic<bool> ui_shown{false};
    std::atomic<bool> terms_accepted;
    std::atomic<bool> in_tray{false};
    std::atomic<bool> webview_suspended{false};
    std::atomic<bool> refreshing_list{false};
    std::atomic<bool> refreshing_projects{false};
    std::atomic<bool> refreshing_dev_blog{false};

    // Written only at construction, before the record is shared.
    const bool restarted;
    const bool safe_mode;
};

// Once-only transition: true for exactly one caller that finds the flag false.
[[nodiscard]] inline bool claim(std::atomic<bool>& flag) noexcept { return !flag.exchange(true); }

} // namespace korvel::app
