#pragma once
// One ICMP echo to a host, as the system's own ping program measures it.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace korvel::platform {

class Ping {
public:
    virtual ~Ping() = default;

    // One IPv4 echo request with a 1,500 ms reply limit: the reply time in whole milliseconds (at least 1), or none
    // for no reply, an unknown host, or a program that could not run or did not end in time.
    [[nodiscard]] std::optional<std::uint64_t> echo(std::string_view host) { return echo_impl(host); }

private:
    virtual std::optional<std::uint64_t> echo_impl(std::string_view host) = 0;
};

namespace detail {
// The reply time in the ping program's output: the first line holding "ttl=" decides; in it "time=" followed by
// digits, an optional fraction and " ms" gives the whole milliseconds (a reply under 1 ms counts 1).
[[nodiscard]] std::optional<std::uint64_t> reply_time(std::string_view output);
} // namespace detail

} // namespace korvel::platform
