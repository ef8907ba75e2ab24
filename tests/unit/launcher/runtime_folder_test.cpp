/*
 * Places components as real files in a fresh folder under /tmp and checks what remains there.
 * ensure_component takes a target path and the bytes that belong there, and returns an open handle
 * on a file that was compared with them. write_and_verify_component reports a damaged file and
 * leaves it alone, while ensure_component goes on to repair it. Tests about dead, running or
 * competing processes fork children and hold them at a pipe, so that their state is known when the
 * component is placed. Many cases compare the folder's full listing, so a forgotten work file
 * fails them.
 */
#include "launcher/runtime_folder.hpp"

#include "testing/unprivileged.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <random>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace fs = std::filesystem;
using korvel::launcher::ensure_component;
using korvel::launcher::kComponentContentDiffers;
using korvel::launcher::kComponentSizeDiffers;
using korvel::launcher::work_name;
using korvel::launcher::write_and_verify_component;

namespace {

// Larger than three comparison blocks and not a multiple of one, so block edges and the short last block count.
std::vector<unsigned char> carried_bytes() {
    std::vector<unsigned char> bytes(3 * 65536 + 4321);
    // A fixed seed gives the same bytes in every run, so a failure can be repeated.
    std::mt19937 random(7);
    for (auto& b : bytes) b = static_cast<unsigned char>(random());
    return bytes;
}

// A file that cannot be opened gives an empty vector, just like an empty file, so comparing it
// with real content fails either way.
std::vector<unsigned char> read_file(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Reads through the descriptor, so it sees the open file even when the path has come to name
// another one. It rewinds first, because earlier reads may have moved the position.
std::vector<unsigned char> read_fd(int fd) {
    std::vector<unsigned char> out;
    unsigned char buffer[4096];
    ::lseek(fd, 0, SEEK_SET);
    for (ssize_t got; (got = ::read(fd, buffer, sizeof buffer)) > 0;) out.insert(out.end(), buffer, buffer + got);
    return out;
}

// Replaces any earlier content. The stream is closed on return, so the bytes are in the file
// before the code under test opens it.
void write_file(const fs::path& path, const std::vector<unsigned char>& bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

std::vector<std::string> names_in(const fs::path& folder) {
    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator(folder)) names.push_back(entry.path().filename().string());
    // Directory iteration has no fixed order, so the names are sorted to be comparable with a
    // written list.
    std::sort(names.begin(), names.end());
    return names;
}

class RuntimeFolder : public ::testing::Test {
protected:
    void SetUp() override {
        // mkdtemp writes the chosen name over the X characters, so this has to be a writable array
        // and not a pointer to the literal.
        char pattern[] = "/tmp/korvel-runtime-XXXXXX";
        ASSERT_NE(::mkdtemp(pattern), nullptr);
        folder = pattern;
    }
    void TearDown() override {
        std::error_code ignored;
        // A test may have made the folder read-only, and then its entries could not be deleted.
        // The error code overloads keep a failed clean-up from throwing.
        fs::permissions(folder, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(folder, ignored);
    }

    fs::path folder;
    const std::vector<unsigned char> bytes = carried_bytes();
};

TEST(WorkName, ReplacesTheLastExtensionWithProcessIdAndSuffix) {
    EXPECT_EQ(work_name("/r/ostrel_core.so", 1234, "tmp"), fs::path("/r/ostrel_core.1234.tmp"));
    EXPECT_EQ(work_name("/r/korvel_webview.so", 1234, "damaged"), fs::path("/r/korvel_webview.1234.damaged"));
    // Just the last extension is replaced, so "lib.a" stays whole; a name without an extension
    // gets the process id and suffix added.
    EXPECT_EQ(work_name("/r/lib.a.b", 7, "tmp"), fs::path("/r/lib.a.7.tmp"));
    EXPECT_EQ(work_name("/r/plain", 7, "tmp"), fs::path("/r/plain.7.tmp"));
}

TEST_F(RuntimeFolder, EmptyFolderGetsBothFilesVerifiedAndOpenWithNoTemporaryLeft) {
    const std::vector<unsigned char> small{'w', 'e', 'b'};
    // Three bytes fill only part of one comparison block, while the other component spans several.
    auto webview = ensure_component(folder / "korvel_webview.so", small);
    auto core = ensure_component(folder / "ostrel_core.so", bytes);
    ASSERT_TRUE(webview) << webview.error().error.full_text();
    ASSERT_TRUE(core) << core.error().error.full_text();
    EXPECT_TRUE(webview->is_open());
    EXPECT_EQ(read_fd(core->fd()), bytes);
    EXPECT_EQ(read_fd(webview->fd()), small);
    EXPECT_EQ(names_in(folder), (std::vector<std::string>{"korvel_webview.so", "ostrel_core.so"}));
}

TEST_F(RuntimeFolder, CorrectFileIsReadBackButNeverRewritten) {
    const auto target = folder / "ostrel_core.so";
    write_file(target, bytes);
    // Set a day back so that a rewrite in place would show clearly in the time. A replacement by
    // rename would show in the inode number instead, so both are checked.
    const auto old_time = fs::file_time_type::clock::now() - std::chrono::hours(24);
    fs::last_write_time(target, old_time);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    auto handle = ensure_component(target, bytes);
    ASSERT_TRUE(handle) << handle.error().error.full_text();
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    EXPECT_EQ(fs::last_write_time(target), old_time);
    EXPECT_EQ(after.st_ino, before.st_ino);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"ostrel_core.so"});
}

// One way to spoil a good file: apply changes a copy of the right bytes in place, and
// first_message is what verification alone must report.
struct Damage {
    const char* name;
    void (*apply)(std::vector<unsigned char>&);
    const char* first_message;
};

TEST_F(RuntimeFolder, DamagedFileIsReportedAsInvalidDataThenRepairedThroughTheSetAsideCopy) {
    // A changed length is reported as a size difference, and a change at the right length as a
    // content difference. Index 65536 is the first byte of the second block, and back() lies in
    // the short last one. XOR with a non-zero value is sure to change a byte, whatever it held.
    const Damage cases[] = {
        {"one byte short", [](std::vector<unsigned char>& b) { b.pop_back(); }, kComponentSizeDiffers},
        {"one byte longer", [](std::vector<unsigned char>& b) { b.push_back(0); }, kComponentSizeDiffers},
        {"empty", [](std::vector<unsigned char>& b) { b.clear(); }, kComponentSizeDiffers},
        {"first byte changed", [](std::vector<unsigned char>& b) { b.front() ^= 1; }, kComponentContentDiffers},
        {"byte in the short last block changed", [](std::vector<unsigned char>& b) { b.back() ^= 0x80; },
         kComponentContentDiffers},
        {"byte at a block edge changed", [](std::vector<unsigned char>& b) { b[65536] ^= 1; },
         kComponentContentDiffers},
    };
    for (const auto& damage : cases) {
        SCOPED_TRACE(damage.name);
        const auto target = folder / "ostrel_core.so";
        auto damaged = bytes;
        damage.apply(damaged);
        write_file(target, damaged);

        // The first call shows that damage is marked with invalid_data and the file stays as it
        // was; the second call, on the same file, repairs it.
        auto first = write_and_verify_component(target, bytes);
        ASSERT_FALSE(first);
        EXPECT_TRUE(first.error().invalid_data);
        EXPECT_EQ(first.error().error.message, damage.first_message);
        EXPECT_EQ(read_file(target), damaged) << "verification alone must not touch the file";

        auto repaired = ensure_component(target, bytes);
        ASSERT_TRUE(repaired) << repaired.error().error.full_text();
        EXPECT_EQ(read_file(target), bytes);
        EXPECT_EQ(read_fd(repaired->fd()), bytes);
        EXPECT_EQ(names_in(folder), std::vector<std::string>{"ostrel_core.so"}) << "set-aside copy is deleted";
        // Each case starts from an empty folder again.
        fs::remove(target);
    }
}

TEST_F(RuntimeFolder, SymbolicLinkAtTheComponentPathIsLeftAloneAndFailsAsDamaged) {
    const auto elsewhere = folder / "elsewhere.bin";
    const auto target = folder / "ostrel_core.so";
    // With other content, and with the very content: neither is loaded through a link.
    for (const auto& content : {std::vector<unsigned char>{'x'}, bytes}) {
        write_file(elsewhere, content);
        fs::create_symlink(elsewhere, target);
        auto result = ensure_component(target, bytes);
        ASSERT_FALSE(result);
        // The size message appears even when the right bytes lie behind the link, so the link is
        // refused without comparing what it points to.
        EXPECT_EQ(result.error().error.message, kComponentSizeDiffers);
        // symlink_status looks at the link itself, where status would follow it to the file.
        EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
        EXPECT_EQ(fs::read_symlink(target), elsewhere);
        EXPECT_EQ(read_file(elsewhere), content);
        EXPECT_EQ(names_in(folder), (std::vector<std::string>{"elsewhere.bin", "ostrel_core.so"}));
        // Removes the link and not the file behind it, so the next round can create it again.
        fs::remove(target);
    }
}

TEST_F(RuntimeFolder, DanglingSymbolicLinkIsNotReplaced) {
    const auto target = folder / "ostrel_core.so";
    fs::create_symlink(folder / "missing", target);
    auto result = ensure_component(target, bytes);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().error.message, kComponentSizeDiffers);
    EXPECT_TRUE(fs::is_symlink(fs::symlink_status(target)));
    // A write through the dangling link would have created this file.
    EXPECT_FALSE(fs::exists(folder / "missing"));
}

TEST_F(RuntimeFolder, DirectoryAtTheComponentPathFailsWithTheSystemErrorAndIsLeftAlone) {
    const auto target = folder / "ostrel_core.so";
    fs::create_directory(target);
    // The file inside would be lost if the folder were emptied or replaced.
    write_file(target / "inside", {'k'});
    auto result = ensure_component(target, bytes);
    ASSERT_FALSE(result);
    // A folder in the way is a system error and not damaged data, so invalid_data stays false.
    EXPECT_FALSE(result.error().invalid_data);
    // Checked before front() is called, which is undefined on an empty list.
    ASSERT_FALSE(result.error().error.causes.empty());
    EXPECT_NE(result.error().error.causes.front().find(std::strerror(EISDIR)), std::string::npos);
    EXPECT_TRUE(fs::is_directory(target));
    EXPECT_EQ(read_file(target / "inside"), std::vector<unsigned char>{'k'});
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"ostrel_core.so"});
}

TEST_F(RuntimeFolder, PipeAtTheComponentPathFailsAtOnceAndIsLeftAlone) {
    // Opening a pipe for reading waits for a writer; the start must fail instead of hanging without a window.
    const auto target = folder / "korvel_webview.so";
    // Nobody opens the other end, so a blocking open would hang the test.
    ASSERT_EQ(::mkfifo(target.c_str(), 0600), 0);
    auto result = ensure_component(target, bytes);
    ASSERT_FALSE(result);
    EXPECT_FALSE(result.error().invalid_data);
    EXPECT_TRUE(fs::is_fifo(fs::symlink_status(target)));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"korvel_webview.so"});
}

TEST_F(RuntimeFolder, UnwritableFolderReportsTheSystemErrorAndKeepsTheDamagedFile) {
    const auto target = folder / "ostrel_core.so";
    auto damaged = bytes;
    damaged.pop_back();
    write_file(target, damaged);
    // Root may write to a read-only folder, so the body runs without privileges. It returns a
    // description of what went wrong, and an empty string means success.
    const auto failure = korvel::testing::run_unprivileged({folder}, [&]() -> std::string {
        // The folder can still be listed and searched, so the damaged file is found, but nothing
        // can be created or renamed beside it. The error reported is the one that stopped the
        // repair, not the damage that led to it.
        fs::permissions(folder, fs::perms::owner_read | fs::perms::owner_exec);
        auto result = ensure_component(target, bytes);
        if (result) return "a component was placed in a read-only folder";
        if (result.error().invalid_data) return "a system error was reported as damaged data";
        if (read_file(target) != damaged) return "the damaged file was not kept";
        return {};
    });
    EXPECT_EQ(failure, "");
}

TEST_F(RuntimeFolder, VerifiedHandleKeepsTheComparedFileWhenAnotherIsRenamedOverIt) {
    const auto target = folder / "ostrel_core.so";
    auto handle = ensure_component(target, bytes);
    ASSERT_TRUE(handle);
    const auto intruder = folder / "intruder";
    write_file(intruder, {'e', 'v', 'i', 'l'});
    // The rename gives the name to a new file, while the compared one lives on through the open
    // handle. Loading by the target path would now get the intruder's bytes.
    fs::rename(intruder, target);

    // load_path has to lead to the file behind the handle, so opening it still gives the compared
    // bytes.
    const int reopened = ::open(handle->load_path().c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(reopened, 0);
    EXPECT_EQ(read_fd(reopened), bytes);
    ::close(reopened);
}

// The disk filling part-way through the write (a file size limit stands in for it): the error is reported and the
// partial copy is gone at once, so a full disk does not stay full.
TEST_F(RuntimeFolder, AFailedWriteRemovesItsPartialCopyAtOnce) {
    const auto target = folder / "ostrel_core.so";
    // The limit holds for a whole process, and without privileges a lowered hard limit cannot be
    // raised again, so it is set in a child.
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // SIGXFSZ is ignored because by default it kills the process at the limit; ignored, it lets
    // the write fail with an error. A limit of 65536 bytes stops the 200929-byte component
    // part-way.
    if (pid == 0) {
        ::signal(SIGXFSZ, SIG_IGN);
        const rlimit limit{65536, 65536};
        ::setrlimit(RLIMIT_FSIZE, &limit);
        auto handle = write_and_verify_component(target, bytes);
        // A test failure recorded in the child would not reach the parent, so the outcome travels
        // as the exit code. _exit also skips the exit handlers and buffered output inherited from
        // the parent.
        const bool reported = !handle && !handle.error().invalid_data &&
                              handle.error().error.message == "Не удалось записать файл компонента";
        ::_exit(reported && names_in(folder).empty() ? 0 : 3);
    }
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "the write failed with its own error, nothing left";
    EXPECT_TRUE(names_in(folder).empty());
}

// What killed starts leave: work names of a process that no longer runs go before the component is placed; those
// of a running process, of other components, links and folders stay.
TEST_F(RuntimeFolder, WorkNamesOfProcessesThatNoLongerRunAreRemovedFirst) {
    // A child that has exited and been waited for leaves an id that no longer runs. Without the
    // waitpid it would stay as a zombie, and its id would still exist.
    const pid_t gone = ::fork();
    ASSERT_GE(gone, 0);
    if (gone == 0) ::_exit(0);
    ASSERT_EQ(::waitpid(gone, nullptr, 0), gone);
    // Keeps the second child alive: it blocks reading the pipe until the parent closes the write
    // end.
    int gate[2];
    ASSERT_EQ(::pipe(gate), 0);
    const pid_t running = ::fork();
    ASSERT_GE(running, 0);
    // The child closes its own copy of the write end first, since otherwise its read would not see
    // the end of the pipe.
    if (running == 0) {
        ::close(gate[1]);
        char c = 0;
        (void)!::read(gate[0], &c, 1);
        ::_exit(0);
    }
    ::close(gate[0]);
    const auto name = [&](long pid, const char* suffix) { return work_name(folder / "ostrel_core.so", pid, suffix); };
    const std::vector<unsigned char> part{'p'};
    // The test's own id is among the stale ones: at this point a work file with that number can
    // only be left over from an earlier process that had it.
    for (const auto& stale : {name(gone, "tmp"), name(gone, "damaged"), name(::getpid(), "tmp")})
        write_file(stale, part);
    // These stay for different reasons: their process runs, they belong to another component, they
    // have no number, or more text follows the suffix.
    const auto others = {name(running, "tmp"), name(running, "damaged"),
                         work_name(folder / "korvel_webview.so", gone, "tmp"), folder / "ostrel_core.x.tmp",
                         folder / "ostrel_core.12.tmp.keep"};
    for (const auto& kept : others) write_file(kept, part);
    // The larger number gives the folder a work name that none of the stale files has.
    fs::create_directory(name(gone + 1000000, "tmp"));
    fs::create_symlink(folder / "ostrel_core.x.tmp", name(gone, "damaged").string() + "-link");
    // Unlike the "-link" name above, this one fits the work-name pattern exactly, so being a link
    // is what keeps it.
    const auto linked = work_name(folder / "ostrel_core.so", gone, "tmp").replace_filename("ostrel_core.99999999.tmp");
    fs::create_symlink(folder / "ostrel_core.x.tmp", linked);

    // The running child is released after this call, because its id must still be in use while the
    // leftovers are judged.
    auto handle = ensure_component(folder / "ostrel_core.so", bytes);
    ASSERT_TRUE(handle) << handle.error().error.full_text();
    ::close(gate[1]);
    ::waitpid(running, nullptr, 0);

    std::vector<std::string> expected{"ostrel_core.so", name(gone, "damaged").filename().string() + "-link",
                                      linked.filename().string(), name(gone + 1000000, "tmp").filename().string()};
    for (const auto& kept : others) expected.push_back(kept.filename().string());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names_in(folder), expected);
    EXPECT_EQ(read_file(folder / "ostrel_core.x.tmp"), part) << "nothing is removed through a link";
}

// Several processes released at the same instant against one empty folder: every one ends with a verified handle
// on the same complete file, and no work file of any of them remains.
TEST_F(RuntimeFolder, ProcessesStartingAtOnceAllVerifyOneCompleteFile) {
    constexpr int kProcesses = 6;
    // A race need not show in one try, so there are several rounds, each in a new folder that
    // starts empty.
    for (int round = 0; round < 5; ++round) {
        SCOPED_TRACE(round);
        const auto target = folder / ("round" + std::to_string(round)) / "ostrel_core.so";
        fs::create_directories(target.parent_path());
        int gate[2];
        // The children block on this pipe until no write end is open. The parent closes its own
        // after the last fork, so none gets a head start.
        ASSERT_EQ(::pipe(gate), 0);
        std::vector<pid_t> children;
        for (int i = 0; i < kProcesses; ++i) {
            const pid_t pid = ::fork();
            ASSERT_GE(pid, 0);
            // An inherited write end left open here would keep the pipe alive for this child and
            // its siblings, and their reads would not return.
            if (pid == 0) {
                ::close(gate[1]);
                char go = 0;
                (void)!::read(gate[0], &go, 1);
                auto handle = ensure_component(target, bytes);
                // Read through the child's own handle, so the result holds even if another process
                // has since replaced the file under that name.
                const bool good = handle && read_fd(handle->fd()) == bytes;
                ::_exit(good ? 0 : 3);
            }
            children.push_back(pid);
        }
        ::close(gate[0]);
        ::close(gate[1]); // releases every child at once
        // The children are waited for before the folder is listed, so none of them can still have
        // a work file there.
        for (const pid_t pid : children) {
            int status = 0;
            ASSERT_EQ(::waitpid(pid, &status, 0), pid);
            EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        EXPECT_EQ(read_file(target), bytes);
        EXPECT_EQ(names_in(target.parent_path()), std::vector<std::string>{"ostrel_core.so"});
    }
}

} // namespace
