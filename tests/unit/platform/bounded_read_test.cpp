/*
 * Checks the bounded readers against real files, links, devices and pipes. The path-based calls
 * must follow links to regular files, treat the limit as inclusive and fail on other kinds of
 * file, while the size query answers with no value instead of an error. The stream reader takes an
 * already open file, so its limit is the one thing that ends an endless source.
 */
#include "platform/bounded_read.hpp"

#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <future>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace korvel::platform {
namespace {

using korvel::testing::TempDir;
using korvel::testing::write_text;

TEST(BoundedRead, ReadsRegularFilesWithinTheLimit) {
    TempDir dir;
    write_text(dir / "exact", std::string(1000, 'x'));
    write_text(dir / "over", std::string(1001, 'x'));
    write_text(dir / "empty", "");
    std::filesystem::create_symlink(dir / "exact", dir / "link");

    EXPECT_EQ(read_regular_file(dir / "exact", 1000), std::string(1000, 'x'));
    EXPECT_EQ(read_regular_file(dir / "link", 1000), std::string(1000, 'x'));
    // A limit of zero still admits an empty file, because only content beyond the limit is an
    // error.
    EXPECT_EQ(read_regular_file(dir / "empty", 0), std::string());
    auto over = read_regular_file(dir / "over", 1000);
    ASSERT_FALSE(over);
    EXPECT_EQ(over.error().message, kFileTooLarge);
    EXPECT_FALSE(read_regular_file(dir / "missing", 1000));

    // The size query takes no limit, so the file refused above for its 1001 bytes still reports
    // them.
    EXPECT_EQ(regular_file_size(dir / "over"), 1001u);
    EXPECT_EQ(regular_file_size(dir / "link"), 1000u);
    EXPECT_EQ(regular_file_size(dir / "missing"), std::nullopt);
    EXPECT_EQ(regular_file_size(dir.path().string()), std::nullopt);
}

TEST(BoundedRead, RefusesEverythingButRegularFilesWithoutBlocking) {
    TempDir dir;
    ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
    const int sock = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_GE(sock, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string socket_path = dir / "socket";
    ASSERT_LT(socket_path.size(), sizeof(address.sun_path));
    // The address was zero-filled and the path is strictly shorter than the field, so the copy
    // stays null-terminated.
    std::copy(socket_path.begin(), socket_path.end(), address.sun_path);
    ASSERT_EQ(::bind(sock, reinterpret_cast<sockaddr*>(&address), sizeof(address)), 0);

    for (const std::string& path : {dir / "pipe", socket_path, dir.path().string(), std::string("/dev/zero")}) {
        // Opening a pipe that has no writer normally blocks, so the read runs on its own thread
        // and the test can notice a hang.
        auto read = std::async(std::launch::async, [&] { return read_regular_file(path, 1 << 20); });
        ASSERT_EQ(read.wait_for(std::chrono::seconds(20)), std::future_status::ready) << path << " blocked";
        EXPECT_FALSE(read.get()) << path;
        EXPECT_EQ(regular_file_size(path), std::nullopt) << path;
    }
    ::close(sock);
}

TEST(BoundedRead, StreamReaderHoldsAtMostOneByteOverTheLimit) {
    // /dev/zero never ends; the reader must stop one byte past the limit.
    std::FILE* zero = std::fopen("/dev/zero", "rb");
    ASSERT_NE(zero, nullptr);
    auto read = read_stream_limited(zero, 100'000, "слишком");
    std::fclose(zero);
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().message, "слишком");
    // A failed open can be passed straight on: a null stream gives an error.
    EXPECT_FALSE(read_stream_limited(nullptr, 10));
}

} // namespace
} // namespace korvel::platform
