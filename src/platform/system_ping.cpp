// Debian's ping stands in for the system's PING.EXE. An ICMP socket of our own would need
// net.ipv4.ping_group_range to admit the user (off by default), while Debian's ping carries the capability it
// needs.
#include "platform/bounded_run.hpp"
#include "platform/environment.hpp"
#include "platform/ping.hpp"
#include "platform/services.hpp"
#include "support/utf8.hpp"

#include <chrono>
#include <cstdlib>
#include <limits>

namespace korvel::platform {
namespace {

constexpr const char* kPingProgram = "/usr/bin/ping";
// A stalled name lookup must not hold a pool thread: past this the program is ended and the answer is none.
constexpr std::chrono::milliseconds kDeadline{5000};
// Far more than one reply's output; anything beyond is not read.
constexpr std::size_t kOutputLimit = 64 * 1024;

#if KORVEL_TEST_HOOKS
// Test builds: a host named in the connect-to mapping ("host:port:address:port,...") is pinged at its address.
std::string mapped_host(std::string_view host) {
    const char* mapping = std::getenv("KORVEL_TEST_CONNECT_TO");
    if (mapping == nullptr) return std::string(host);
    std::string_view rest(mapping);
    while (!rest.empty()) {
        const auto comma = rest.find(',');
        const auto entry = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view() : rest.substr(comma + 1);
        const auto first = entry.find(':');
        const auto second = entry.find(':', first + 1);
        const auto third = entry.find(':', second + 1);
        // An entry with fewer than three colons is skipped and the search goes on with the next
        // one.
        if (first == std::string_view::npos || second == std::string_view::npos || third == std::string_view::npos)
            continue;
        // The first entry whose host matches exactly wins, and the ports play no part:
        // "a.test:80:b.test:8080" turns a.test into b.test.
        if (entry.substr(0, first) == host) return std::string(entry.substr(second + 1, third - second - 1));
    }
    return std::string(host);
}
std::string ping_program() {
    const char* program = std::getenv("KORVEL_TEST_PING_PROGRAM");
    // A variable that is set but empty counts as not set.
    return program != nullptr && *program != '\0' ? program : kPingProgram;
}
#else
std::string mapped_host(std::string_view host) { return std::string(host); }
std::string ping_program() { return kPingProgram; }
#endif

class SystemPing final : public Ping {
    std::optional<std::uint64_t> echo_impl(std::string_view host) override {
        const std::string target = mapped_host(host);
        if (target.empty() || target.find('\0') != std::string::npos || target.front() == '-') return std::nullopt;
        auto output =
            detail::run_bounded({ping_program(), "-4", "-n", "-c", "1", "-W", "1.5", target}, kDeadline, kOutputLimit);
        if (!output) return std::nullopt;
        return detail::reply_time(utf8::sanitize(*output));
    }
};

} // namespace

namespace detail {

// Finds the first line with "ttl=", which marks a reply, and lets that line alone decide. "ttl=58
// time=12.7 ms" gives 12, while a reply line without a well-formed time gives nullopt and later
// lines are not tried.
std::optional<std::uint64_t> reply_time(std::string_view output) {
    while (!output.empty()) {
        const auto end = output.find('\n');
        const auto line = output.substr(0, end);
        output = end == std::string_view::npos ? std::string_view() : output.substr(end + 1);
        if (line.find("ttl=") == std::string_view::npos) continue;
        const auto time = line.find("time=");
        if (time == std::string_view::npos) return std::nullopt;
        std::size_t i = time + 5;
        std::uint64_t value = 0;
        const std::size_t digits_from = i;
        for (; i < line.size() && line[i] >= '0' && line[i] <= '9'; ++i) {
            const auto digit = static_cast<std::uint64_t>(line[i] - '0');
            // Tests before multiplying that value * 10 + digit still fits, since unsigned overflow
            // would wrap silently to a wrong time.
            if (value > (std::numeric_limits<std::uint64_t>::max() - digit) / 10) return std::nullopt;
            value = value * 10 + digit;
        }
        if (i == digits_from) return std::nullopt;
        // The fraction is checked and skipped, so times are cut down, not rounded: 12.9 gives 12.
        // A point with no digit after it is malformed.
        if (i < line.size() && line[i] == '.') {
            const std::size_t fraction_from = ++i;
            while (i < line.size() && line[i] >= '0' && line[i] <= '9') ++i;
            if (i == fraction_from) return std::nullopt;
        }
        if (line.substr(i, 3) != " ms") return std::nullopt;
        // A reply faster than a millisecond, such as 0.045, counts as 1, so a result of 0 does not
        // occur.
        return value == 0 ? 1 : value;
    }
    return std::nullopt;
}

} // namespace detail

std::unique_ptr<Ping> make_system_ping() { return std::make_unique<SystemPing>(); }

} // namespace korvel::platform
