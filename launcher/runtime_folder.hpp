#pragma once
// The runtime folder: the carried components are placed here under content-addressed names, proven byte for byte on
// every start and kept open, so the libraries that get loaded are the very files that were compared.
#include "support/result.hpp"

#include <expected>
#include <filesystem>
#include <span>
#include <string>
#include <utility>

namespace korvel::launcher {

inline constexpr const char* kComponentSizeDiffers = "Повреждён компонент лаунчера";
inline constexpr const char* kComponentContentDiffers = "Не совпадает содержимое компонента";

// Component file names inside the runtime folder; the web-view component is placed and loaded first because the
// core names it as a needed library.
inline constexpr const char* kWebviewComponentName = "korvel_webview.so";
inline constexpr const char* kCoreComponentName = "ostrel_core.so";

struct ComponentFailure {
    // True for the two messages above: only these are repaired.
    bool invalid_data = false;
    Error error;
};

template <class T> using ComponentResult = std::expected<T, ComponentFailure>;

// A read-only descriptor of a verified component file. There are no share modes here, so the guarantee is that the
// library is loaded from this descriptor (`load_path`), not by name: a file renamed over the target afterwards is
// never what runs.
class VerifiedHandle {
public:
    VerifiedHandle() = default;
    explicit VerifiedHandle(int fd) : fd_(fd) {}
    VerifiedHandle(VerifiedHandle&& other) noexcept : fd_(std::exchange(other.fd_, -1)) {}
    VerifiedHandle& operator=(VerifiedHandle&& other) noexcept;
    VerifiedHandle(const VerifiedHandle&) = delete;
    VerifiedHandle& operator=(const VerifiedHandle&) = delete;
    ~VerifiedHandle() { close(); }

    [[nodiscard]] int fd() const { return fd_; }
    [[nodiscard]] bool is_open() const { return fd_ >= 0; }
    // "/proc/self/fd/N": the name under which the dynamic loader opens this very file.
    [[nodiscard]] std::string load_path() const;
    void close();

private:
    int fd_ = -1;
};

// "ostrel_core.so" written by process 1234 goes through "ostrel_core.1234.tmp"; a damaged one is set aside as
// "ostrel_core.1234.damaged". The process id keeps two launchers on one folder apart, and lets a later start tell a
// name that a killed start left (`ensure_component` removes those first) from one a running start is using.
[[nodiscard]] std::filesystem::path work_name(const std::filesystem::path& target, long process_id,
                                              std::string_view suffix);

[[nodiscard]] ComponentResult<VerifiedHandle> write_and_verify_component(const std::filesystem::path& target,
                                                                         std::span<const unsigned char> bytes);

[[nodiscard]] ComponentResult<VerifiedHandle> ensure_component(const std::filesystem::path& target,
                                                               std::span<const unsigned char> bytes);

} // namespace korvel::launcher
