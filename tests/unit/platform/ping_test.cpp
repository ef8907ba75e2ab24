/*
 * Checks how a round-trip time is read from ping output and how the system ping program is run.
 * The first test calls the parser on fixed text. The fixture then puts a shell script in place of
 * the program through an environment variable, so that arguments, locale, address mapping and the
 * deadline can be observed without a network. The last test runs the real program against
 * loopback. Environment variables are shared by the whole process, so they are removed after use.
 */
#include "platform/ping.hpp"
#include "platform/services.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <dirent.h>
#include <filesystem>
#include <fstream>

namespace korvel::platform {
namespace {

using korvel::testing::read_text;
using korvel::testing::TempDir;
using korvel::testing::write_text;

TEST(PingReply, ReadsTheTimeFromTheFirstReplyLine) {
    struct Row {
        const char* name;
        std::string output;
        std::optional<std::uint64_t> ms;
    };
    const std::string head = "PING s1.korvel.example.com (10.0.0.5) 56(84) bytes of data.\n";
    // Fractions are cut off, so 23.4 becomes 23, but a time below one millisecond counts as 1:
    // 0.045 gives 1, not 0. The first line with ttl= settles the result even without a time, so
    // the time=5 after it is not used.
    const std::vector<Row> rows{
        {"a reply", head + "64 bytes from 10.0.0.5: icmp_seq=1 ttl=57 time=23.4 ms\n\n--- stats ---\n", 23},
        {"a whole-number reply", head + "64 bytes from 10.0.0.5: icmp_seq=1 ttl=57 time=140 ms\n", 140},
        {"under a millisecond", head + "64 bytes from 127.0.0.1: icmp_seq=1 ttl=64 time=0.045 ms\n", 1},
        {"time-out summary only",
         head + "\n--- s1 ping statistics ---\n1 packets transmitted, 0 received, 100% packet loss, time 0ms\n",
         std::nullopt},
        {"unreachable", head + "From 10.0.0.1 icmp_seq=1 Destination Host Unreachable\n", std::nullopt},
        {"nothing at all (unknown host, reported on standard error)", "", std::nullopt},
        {"a first ttl= line without a time decides",
         head + "64 bytes from 10.0.0.5: icmp_seq=1 ttl=57 (truncated)\n64 bytes from 10.0.0.5: ttl=57 time=5 ms\n",
         std::nullopt},
        {"a 30-digit time", head + "64 bytes: ttl=57 time=123456789012345678901234567890 ms\n", std::nullopt},
        {"the largest 64-bit time", head + "64 bytes: ttl=57 time=18446744073709551615 ms\n", 18446744073709551615ull},
        {"one past it", head + "64 bytes: ttl=57 time=18446744073709551616 ms\n", std::nullopt},
        {"no unit", head + "64 bytes: ttl=57 time=12\n", std::nullopt},
        {"replacement characters", head + "64 bytes \xEF\xBF\xBD: ttl=57 time=7.0 ms\n", 7},
    };
    for (const auto& row : rows) EXPECT_EQ(detail::reply_time(row.output), row.ms) << row.name;
}

// The ping program replaced by a script that records what it was given and prints a fixed reply.
class SystemPingTest : public ::testing::Test {
protected:
    // The ping member already exists when this runs, because the fixture is constructed before
    // SetUp. The variable therefore has to be read after construction to take effect.
    void SetUp() override { ::setenv("KORVEL_TEST_PING_PROGRAM", (dir / "ping").c_str(), 1); }
    void TearDown() override {
        ::unsetenv("KORVEL_TEST_PING_PROGRAM");
        ::unsetenv("KORVEL_TEST_CONNECT_TO");
    }
    void script(const std::string& body) {
        write_text(dir / "ping", "#!/bin/sh\n" + body);
        std::filesystem::permissions(dir / "ping", std::filesystem::perms::owner_all);
    }
    // Children of this process that have ended but were never collected.
    static int zombies() {
        int count = 0;
        const std::string self = std::to_string(::getpid());
        DIR* proc = ::opendir("/proc");
        while (const dirent* e = ::readdir(proc)) {
            // A process's stat file begins with pid, name, state and parent pid. Entries of /proc
            // without such a file fail the extraction and are not counted.
            std::ifstream stat(std::string("/proc/") + e->d_name + "/stat");
            std::string pid, name, state, ppid;
            if (stat >> pid >> name >> state >> ppid && state == "Z" && ppid == self) ++count;
        }
        ::closedir(proc);
        return count;
    }
    TempDir dir;
    std::unique_ptr<Ping> ping = make_system_ping();
};

TEST_F(SystemPingTest, RunsTheProgramWithItsArgumentsInTheCLocale) {
    const std::string record = dir / "record.txt";
    script("printf '%s\\n' \"$@\" > '" + record + "'\necho \"LC_ALL=$LC_ALL\" >> '" + record +
           "'\necho '64 bytes from 10.0.0.5: icmp_seq=1 ttl=57 time=31.9 ms'\n");
    EXPECT_EQ(ping->echo("s1.korvel.example.com"), 31u);
    EXPECT_EQ(read_text(record), "-4\n-n\n-c\n1\n-W\n1.5\ns1.korvel.example.com\nLC_ALL=C\n");
    EXPECT_EQ(zombies(), 0);
}

TEST_F(SystemPingTest, PingsAMappedHostAtItsAddress) {
    const std::string record = dir / "record.txt";
    // The host is the seventh argument, after -4 -n -c 1 -W 1.5. The script prints no reply, so
    // echo() has no time to return and the recorded address is what matters. The first mapping
    // names another host and must be passed over.
    script("echo \"$7\" > '" + record + "'\n");
    ::setenv("KORVEL_TEST_CONNECT_TO", "other.example:443:10.9.9.9:1,s1.korvel.example.com:443:127.0.0.7:4443", 1);
    EXPECT_EQ(ping->echo("s1.korvel.example.com"), std::nullopt);
    EXPECT_EQ(read_text(record), "127.0.0.7\n");
}

TEST_F(SystemPingTest, EndsAProgramThatNeverAnswersAtTheDeadline) {
    // With exec, sleep takes over the shell's process, so ending that one process leaves no sleep
    // running behind it.
    script("exec sleep 60\n");
    const auto started = std::chrono::steady_clock::now();
    EXPECT_EQ(ping->echo("s1.korvel.example.com"), std::nullopt);
    // This is half of the 60-second sleep: the bound holds only if the program was cut short, yet
    // leaves room for a slow machine.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(30));
    EXPECT_EQ(zombies(), 0);
}

TEST_F(SystemPingTest, AMissingProgramIsNoTime) {
    ::setenv("KORVEL_TEST_PING_PROGRAM", (dir / "absent").c_str(), 1);
    EXPECT_EQ(ping->echo("s1.korvel.example.com"), std::nullopt);
    EXPECT_EQ(ping->echo("-f"), std::nullopt);
}

TEST(DebianPing, MeasuresLoopbackThroughTheMapping) {
    ::setenv("KORVEL_TEST_CONNECT_TO", "s3.korvel.example.com:443:127.0.0.1:443", 1);
    const auto ms = make_system_ping()->echo("s3.korvel.example.com");
    ::unsetenv("KORVEL_TEST_CONNECT_TO");
    ASSERT_TRUE(ms.has_value()) << "Debian's ping (iputils-ping) gave no time for 127.0.0.1";
    // Loopback usually answers in well under a millisecond, which is reported as 1.
    EXPECT_GE(*ms, 1u);
}

} // namespace
} // namespace korvel::platform
