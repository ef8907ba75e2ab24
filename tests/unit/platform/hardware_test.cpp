// The hardware figures read from /proc and /sys: each reader on a small fixture tree, and the service on this
// machine.
#include "platform/hardware.hpp"
#include "platform/testing/fakes.hpp"
#include "testing/temp_dir.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

namespace korvel::platform {
namespace {

namespace fs = std::filesystem;

// Creates the parent folders first, so a fixture can name a deep path in one call. The stream is a
// temporary that closes at the end of the statement, so the text is on disk before any reader
// runs.
void put(const fs::path& path, const std::string& text) {
    fs::create_directories(path.parent_path());
    std::ofstream(path, std::ios::binary) << text;
}

// A malformed or absent total line must give no value at all, never a partly filled one.
TEST(ProcessorTimes, TakeWindowsMeaningsFromTheCpuLine) {
    struct Case {
        const char* text;
        std::optional<ProcessorTimes> times;
    };
    // Expected values are idle, kernel, user. In the first case idle is 40 + 50 = 90, user is 10 +
    // 20 = 30, and kernel is 30 + 60 + 70 + 80 plus the idle 90, which makes 330. The guest
    // columns are not added. With only four columns the absent ones count as zero: idle 4, kernel
    // 3 + 4 = 7, user 1 + 2 = 3.
    const Case cases[] = {
        // user nice system idle iowait irq softirq steal guest guest_nice
        {"cpu  10 20 30 40 50 60 70 80 90 100\ncpu0 1 2 3 4 5 6 7 8 9 10\n", ProcessorTimes{90, 330, 30}},
        {"intr 5\ncpu 1 2 3 4\n", ProcessorTimes{4, 7, 3}},
        {"cpu0 1 2 3 4 5 6 7 8\n", std::nullopt}, // no total line
        {"cpu  1 2 3\n", std::nullopt},
        {"cpu  1 2 x 4 5\n", std::nullopt},
        {"", std::nullopt},
    };
    for (const auto& c : cases) {
        const auto got = detail::parse_processor_times(c.text);
        EXPECT_EQ(got.has_value(), c.times.has_value()) << c.text;
        // EXPECT_EQ does not stop the test, so both optionals are checked again before they are
        // dereferenced.
        if (got && c.times) {
            EXPECT_EQ(*got, *c.times) << c.text;
        }
    }
}

TEST(Memory, StatusAndInstalledMemoryFromBlocksElseMemTotal) {
    const std::string meminfo = "MemTotal:       16303412 kB\nMemFree:  100 kB\nMemAvailable:    8000000 kB\n";
    // The kB figures come back as bytes, hence the factor of 1024.
    EXPECT_EQ(*detail::parse_memory_status(meminfo), (MemoryStatus{16303412ULL * 1024, 8000000ULL * 1024}));
    // Without a MemAvailable line there is no status; the total alone is not enough.
    EXPECT_FALSE(detail::parse_memory_status("MemTotal: 5 kB\n").has_value());

    korvel::testing::TempDir sys;
    // The folder is still empty here, so this check has to come before the memory blocks are put
    // in place. The result stays in KiB, equal to the MemTotal figure.
    EXPECT_EQ(*detail::installed_memory_kib(sys.path().string(), meminfo), 16303412U) << "no blocks: MemTotal";
    const auto memory = sys.path() / "devices" / "system" / "memory";
    // The size is hexadecimal without a prefix: 0x8000000 is 134217728 bytes. Read as decimal it
    // would give a wrong total.
    put(memory / "block_size_bytes", "8000000\n"); // 128 MiB
    // Three blocks count: memory0, memory1 and memory32, whose number shows that a gap does not
    // end the search. memory2 is offline, and "power" is online but is not a memory block.
    for (const auto& [name, online] : std::vector<std::pair<std::string, std::string>>{
             {"memory0", "1"}, {"memory1", "1"}, {"memory2", "0"}, {"memory32", "1"}, {"power", "1"}})
        put(memory / name / "online", online + "\n");
    // 3 blocks of 128 MiB are 393216 KiB, which differs from MemTotal and so proves that the
    // blocks win when they exist.
    EXPECT_EQ(*detail::installed_memory_kib(sys.path().string(), meminfo), 3U * 128 * 1024);
    // With neither blocks nor a MemTotal line the answer is empty, not zero.
    EXPECT_FALSE(detail::installed_memory_kib((sys.path() / "none").string(), "").has_value());
}

TEST(ProcessorName, FirstModelNameOrNone) {
    EXPECT_EQ(detail::processor_name("processor\t: 0\nmodel name\t: AMD Ryzen 5 5600X 6-Core Processor\n"
                                     "model name\t: other\n"),
              "AMD Ryzen 5 5600X 6-Core Processor");
    // Some processors list no "model name" line; the reader then gives nothing and does not fall
    // back to another field.
    EXPECT_EQ(detail::processor_name("processor\t: 0\nCPU implementer\t: 0x41\n"), std::nullopt);
}

TEST(Adapters, MarketingNamesFromTheIdDatabase) {
    // The bracketed part of the product is the name people know, so the chip code before it is
    // dropped and the short vendor name goes in front.
    EXPECT_EQ(detail::marketing_name("NVIDIA Corporation", "GP106 [GeForce GTX 1060 6GB]"),
              "NVIDIA GeForce GTX 1060 6GB");
    EXPECT_EQ(
        detail::marketing_name("Advanced Micro Devices, Inc. [AMD/ATI]", "Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]"),
        "AMD Radeon RX 6800/6800 XT / 6900 XT");
    EXPECT_EQ(detail::marketing_name("Intel Corporation", "CoffeeLake-S GT2 [UHD Graphics 630]"),
              "Intel UHD Graphics 630");
    // The product already starts with the vendor's name, which must not be put there twice.
    EXPECT_EQ(detail::marketing_name("NVIDIA Corporation", "NVIDIA Tesla T4"), "NVIDIA Tesla T4");
}

TEST(Adapters, HardwareCardsInNumericOrderWithoutConnectorsOrSoftwareAdapters) {
    korvel::testing::TempDir root;
    const auto sys = root.path() / "sys";
    const auto proc = root.path() / "proc";
    const auto drm = sys / "class" / "drm";
    // Builds one card the way /sys lays it out: a device folder under devices, reached through the
    // "device" link of the class/drm entry. An empty vendor or product leaves that file out. The
    // device folder is returned so that a test can add driver files to it.
    const auto card = [&](const std::string& name, const std::string& device_dir, const std::string& vendor,
                          const std::string& product) {
        const auto device = sys / "devices" / device_dir;
        fs::create_directories(device);
        if (!vendor.empty()) put(device / "vendor", vendor + "\n");
        if (!product.empty()) put(device / "device", product + "\n");
        fs::create_directories(drm / name);
        fs::create_directory_symlink(device, drm / name / "device");
        return device;
    };
    // The PCI address at the end of the device path ties the card to the driver's folder under
    // proc. The "(driver's own)" suffix there differs from the database name, so the expected list
    // shows which source won.
    card("card0", "pci0000:00/0000:01:00.0", "0x10de", "0x1c03");
    put(proc / "driver" / "nvidia" / "gpus" / "0000:01:00.0" / "information",
        "Model: \t\t NVIDIA GeForce GTX 1060 6GB (driver's own)\nIRQ: 5\n");
    const auto amd = card("card1", "pci0000:00/0000:03:00.0", "0x1002", "0x73bf");
    put(amd / "mem_info_vram_total", "17163091968\n");
    // A connector entry also begins with "card0" and must not be listed as a second card.
    fs::create_directories(drm / "card0-HDMI-A-1");
    // This card has no vendor or device file, as a plain framebuffer has none, and must be left
    // out.
    card("card2", "platform/simple-framebuffer.0", "", "");
    // card9 and card10 tell numeric order from text order, in which card10 would come first.
    card("card9", "pci0000:00/0000:00:02.0", "0x8086", "0x3e92");
    card("card10", "pci0000:00/0000:04:00.0", "0x8086", "0x3e93");
    card("card11", "pci0000:00/0000:05:00.0", "0xabcd", "0x0001");
    fs::create_directories(drm / "renderD128");
    // Products stand one tab below their vendor. The line with two tabs is a subsystem of 73bf,
    // and its name must not replace the product's.
    put(root.path() / "pci.ids", "# PCI IDs\n"
                                 "10de  NVIDIA Corporation\n"
                                 "\t1c03  GP106 [GeForce GTX 1060 6GB]\n"
                                 "1002  Advanced Micro Devices, Inc. [AMD/ATI]\n"
                                 "\t73bf  Navi 21 [Radeon RX 6800/6800 XT / 6900 XT]\n"
                                 "\t\t1002 0e3a  Radeon RX 6900 XT\n"
                                 "8086  Intel Corporation\n"
                                 "\t3e92  CoffeeLake-S GT2 [UHD Graphics 630]\n"
                                 "\t3e93  Other Graphics\n"
                                 "C 03  Display controller\n");
    // The first database path does not exist, so the reader has to go on to the second. The tool's
    // path does not exist either, which leaves the first card's memory unknown.
    HardwareRoots roots{proc.string(),
                        sys.string(),
                        {(root.path() / "missing.ids").string(), (root.path() / "pci.ids").string()},
                        (root.path() / "no-nvidia-smi").string()};
    // The order is card0, card1, card9, card10, card11. A product without brackets keeps its whole
    // name after the vendor, and ids found in no database are shown as vendor:product without the
    // 0x.
    const std::vector<GraphicsAdapter> expected = {
        {"NVIDIA GeForce GTX 1060 6GB (driver's own)", std::nullopt}, // no tool to ask: unknown, not 0
        {"AMD Radeon RX 6800/6800 XT / 6900 XT", 17163091968ULL},
        {"Intel UHD Graphics 630", std::nullopt},
        {"Intel Other Graphics", std::nullopt},
        {"abcd:0001", std::nullopt},
    };
    EXPECT_EQ(detail::list_adapters(roots), expected);
    // A tree without a drm folder gives an empty list, not a failure.
    EXPECT_TRUE(detail::list_adapters(HardwareRoots{proc.string(), (root.path() / "empty").string(), {}}).empty());

    // The xe driver's tiles, and the NVIDIA tool asked once for the cards /sys says nothing of.
    const auto arc = sys / "devices" / "pci0000:00" / "0000:04:00.0";
    // This is the device folder of card10. Its memory is the sum over its tiles: 8589934592 +
    // 4294967296 = 12884901888 bytes.
    put(arc / "tile0" / "physical_vram_size_bytes", "8589934592\n");
    put(arc / "tile1" / "physical_vram_size_bytes", "4294967296\n");
    put(arc / "tiles" / "physical_vram_size_bytes", "1\n"); // not a tile
    const auto tool = root.path() / "nvidia-smi";
    put(tool, "#!/bin/sh\necho \"$@\" >> \"$0.calls\"\n"
              "printf '00000000:01:00.0, 6144\\n00000000:0A:00.0, 24576\\ngarbage\\n'\n");
    // The script must be executable, or it could not be started and the memory would stay unknown.
    fs::permissions(tool, fs::perms::owner_all);
    roots.nvidia_smi = tool.string();
    const auto adapters = detail::list_adapters(roots);
    ASSERT_EQ(adapters.size(), 5u);
    // The tool reports MiB; 6144 of them are multiplied up to bytes.
    EXPECT_EQ(adapters[0].dedicated_bytes, 6144ULL * 1048576);
    EXPECT_EQ(adapters[3].dedicated_bytes, 12884901888ULL);
    // card9 has no size under /sys and no line from the tool, so it stays unknown while its
    // neighbours get theirs.
    EXPECT_EQ(adapters[2].dedicated_bytes, std::nullopt);
    EXPECT_EQ(korvel::testing::read_text(tool.string() + ".calls"),
              "--query-gpu=pci.bus_id,memory.total --format=csv,noheader,nounits\n");
}

TEST(Adapters, AHungNvidiaToolLeavesTheMemoryUnknownInTime) {
    korvel::testing::TempDir root;
    const auto sys = root.path() / "sys";
    const auto device = sys / "devices" / "pci0000:00" / "0000:01:00.0";
    put(device / "vendor", "0x10de\n");
    put(device / "device", "0x1c03\n");
    fs::create_directories(sys / "class" / "drm" / "card0");
    fs::create_directory_symlink(device, sys / "class" / "drm" / "card0" / "device");
    const auto tool = root.path() / "nvidia-smi";
    // exec turns the shell itself into the sleeping process, so stopping the started process
    // leaves no child behind.
    put(tool, "#!/bin/sh\nexec sleep 30\n");
    fs::permissions(tool, fs::perms::owner_all);
    const auto started = std::chrono::steady_clock::now();
    const auto adapters = detail::list_adapters({(root.path() / "proc").string(), sys.string(), {}, tool.string()});
    // The bound lies well under the 30 seconds of the sleep, so a reader that waited for the tool
    // to finish would fail here.
    EXPECT_LT(std::chrono::steady_clock::now() - started, std::chrono::seconds(20));
    // The card is still listed; only its memory is unknown.
    ASSERT_EQ(adapters.size(), 1u);
    EXPECT_EQ(adapters[0].dedicated_bytes, std::nullopt);
}

TEST(Adapters, TheNvidiaToolsLinesByBusAddress) {
    // The eight-digit domain is cut to the four digits /sys uses, so the addresses can be
    // compared. A missing space and a carriage return are tolerated. Lines with [N/A], a size of 0
    // or no address at all are dropped.
    const auto sizes = detail::nvidia_memory("00000000:01:00.0, 8192\n0000:02:00.0,4096\r\n00000000:03:00.0, [N/A]\n"
                                             "00000000:04:00.0, 0\nnot a line\n");
    const std::vector<std::pair<std::string, std::uint64_t>> expected = {{"0000:01:00.0", 8192ULL * 1048576},
                                                                         {"0000:02:00.0", 4096ULL * 1048576}};
    EXPECT_EQ(sizes, expected);
}

TEST(Volumes, BlockDevicesTellSolidStateThroughTheirDisk) {
    korvel::testing::TempDir root;
    const auto sys = root.path();
    const auto devices = sys / "devices" / "pci0000:00" / "ata1" / "block";
    put(devices / "sda" / "queue" / "rotational", "0\n");
    // A partition has no queue folder of its own, so the reader must go up to the disk that
    // contains it.
    put(devices / "sda" / "sda1" / "partition", "1\n");
    put(devices / "sdb" / "queue" / "rotational", "1\n");
    put(devices / "nvme0n1" / "queue" / "rotational", "0\n");
    // Only 0 and 1 have a meaning here; another number must read as unknown.
    put(devices / "odd" / "queue" / "rotational", "2\n");
    fs::create_directories(sys / "dev" / "block");
    // Device numbers lead to the devices through links named major:minor, so 8:1 ends at the
    // partition and 8:16 at a whole disk.
    fs::create_directory_symlink(devices / "sda" / "sda1", sys / "dev" / "block" / "8:1");
    fs::create_directory_symlink(devices / "sdb", sys / "dev" / "block" / "8:16");
    fs::create_directory_symlink(devices / "nvme0n1", sys / "dev" / "block" / "259:0");
    fs::create_directory_symlink(devices / "odd", sys / "dev" / "block" / "9:0");
    struct Case {
        unsigned major, minor;
        std::optional<bool> ssd;
    };
    // 253:0 has no link at all and 9:0 has the odd flag; both give no answer, which is not the
    // same as false.
    for (const auto& c : {Case{8, 1, true}, Case{8, 16, false}, Case{259, 0, true}, Case{253, 0, std::nullopt},
                          Case{9, 0, std::nullopt}})
        EXPECT_EQ(detail::solid_state(sys.string(), c.major, c.minor), c.ssd) << c.major << ":" << c.minor;

    // The number of optional fields before the lone dash varies from none to two, so type and
    // source can only be found by looking for the dash. A btrfs mount has a device number of no
    // real disk, which is why the source is needed.
    const std::string mountinfo = "22 1 8:2 / / rw - ext4 /dev/sda2 rw\n"
                                  "36 22 0:42 / /home rw,relatime shared:1 - btrfs /dev/nvme0n1p2 rw,space_cache\n"
                                  "37 22 0:50 / /mnt/share rw - nfs4 server:/export rw\n"
                                  "38 22 0:51 / /tmp rw shared:5 master:2 - tmpfs tmpfs rw\n";
    EXPECT_EQ(detail::mount_source(mountinfo, 0, 42), "/dev/nvme0n1p2");
    EXPECT_EQ(detail::mount_source(mountinfo, 0, 50), std::nullopt) << "a network share has no block device";
    // The source of a tmpfs is just a word, not a device path.
    EXPECT_EQ(detail::mount_source(mountinfo, 0, 51), std::nullopt);
    EXPECT_EQ(detail::mount_source(mountinfo, 0, 99), std::nullopt);
}

TEST(Volumes, SpaceOfARealFolderAndErrorsForMissingOrNonDrivePaths) {
    korvel::testing::TempDir folder;
    const auto hardware = make_linux_hardware(DriveMap::from_process_environment());
    // The service takes Windows paths, so the host's folder is translated through the same kind of
    // drive map the service was built with.
    const auto volume = hardware->volume(DriveMap::from_process_environment().from_host(folder.path().string()));
    ASSERT_TRUE(volume.has_value());
    EXPECT_EQ(volume->drive, "Z:\\");
    EXPECT_GT(volume->total_bytes, 0U);
    EXPECT_LE(volume->free_bytes, volume->total_bytes);
    EXPECT_FALSE(hardware->volume(DriveMap::from_process_environment().from_host((folder.path() / "gone").string()))
                     .has_value());
    // Neither a relative path nor a network share names a drive, so both are errors.
    EXPECT_FALSE(hardware->volume("relative\\x").has_value());
    EXPECT_FALSE(hardware->volume("\\\\server\\share\\x").has_value());
}

TEST(Hardware, ThisMachineAnswersPlausibly) {
    const auto hardware = make_linux_hardware(DriveMap::from_process_environment());
    // These checks use the running system's own figures, so they can only test relations that hold
    // on any machine.
    const auto first = hardware->processor_times();
    ASSERT_TRUE(first.has_value());
    EXPECT_GE(first->kernel, first->idle) << "kernel time includes idle time";
    const auto memory = hardware->memory_status();
    ASSERT_TRUE(memory.has_value());
    EXPECT_GT(memory->total_bytes, 0U);
    EXPECT_LE(memory->available_bytes, memory->total_bytes);
    const auto installed = hardware->installed_memory_kib();
    ASSERT_TRUE(installed.has_value());
    // The kernel keeps some memory for itself, so its total is normally below the installed
    // amount; when the reader falls back to MemTotal the two are equal.
    EXPECT_GE(*installed * 1024, memory->total_bytes) << "installed memory is at least what the system can use";
}

TEST(FakeHardware, ScriptsProcessorSamplesInOrderAndVolumesByPath) {
    testing::FakeHardware fake;
    // Samples are handed out in order, and a sample may be an error, so a test can script a
    // failure after a success.
    fake.processor_samples = {ProcessorTimes{1, 2, 3}, std::unexpected(testing::scripted_error())};
    EXPECT_EQ(*fake.processor_times(), (ProcessorTimes{1, 2, 3}));
    EXPECT_FALSE(fake.processor_times().has_value());
    EXPECT_FALSE(fake.processor_times().has_value()) << "the last answer repeats";
    fake.volumes.emplace("C:\\Games", VolumeSpace{"C:\\", 1, 2, true});
    EXPECT_EQ(fake.volume("C:\\Games")->drive, "C:\\");
    EXPECT_FALSE(fake.volume("D:\\x").has_value());
    // A call is recorded even when no volume is scripted for its path, so tests can check failed
    // lookups too.
    EXPECT_EQ(fake.volume_calls, (std::vector<std::string>{"C:\\Games", "D:\\x"}));
}

} // namespace
} // namespace korvel::platform
