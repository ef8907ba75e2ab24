// The hardware summary from scripted figures on a detection test desktop, and once from this machine.
#include "game/hardware_summary.hpp"
#include "platform/testing/fakes.hpp"
#include "unit/game/game_world.hpp"

#include <gtest/gtest.h>

namespace korvel::game {
namespace {

using platform::Hive;
using platform::ProcessorTimes;
using namespace std::chrono_literals;

TEST(HardwareSummary, InstalledMemoryRoundsToTheNearestGigabyte) {
    // The input is in KiB and one gigabyte is 1,048,576 of them, with halves rounded up. 7,864,320
    // is exactly 7.5 and gives 8, and 8,126,464 is 7.75 and gives 8 as well. 524,287 is just under
    // one half and gives 0, while 524,288 is exactly one half and gives 1.
    const std::pair<std::uint64_t, std::uint64_t> cases[] = {{16777216, 16}, {8126464, 8}, {7864320, 8}, {7340032, 7},
                                                             {0, 0},         {524287, 0},  {524288, 1}};
    for (const auto& [kib, gigabytes] : cases) EXPECT_EQ(installed_gigabytes(kib), gigabytes) << kib;
}

TEST(HardwareSummary, UsageOnlyFromTwoSoundSamples) {
    const Result<ProcessorTimes> failed = std::unexpected(platform::testing::scripted_error());
    struct Case {
        const char* name;
        Result<ProcessorTimes> first, second;
        std::optional<std::uint64_t> usage;
    };
    // In each triple the first number is the idle time and the other two add up to the total, idle
    // included. In the first row idle grows by 50 and the total by 200, so 150 of 200 is 75
    // percent. In the third, 1 of 3 gives 33. A total that did not grow would mean dividing by
    // zero, and counters that ran backwards give no meaningful share, so these rows have no
    // result.
    const Case cases[] = {
        {"a quarter idle", ProcessorTimes{100, 300, 100}, ProcessorTimes{150, 400, 200}, 75},
        {"all idle", ProcessorTimes{0, 0, 0}, ProcessorTimes{10, 10, 0}, 0},
        {"fractions dropped", ProcessorTimes{0, 0, 0}, ProcessorTimes{2, 2, 1}, 33},
        {"equal totals", ProcessorTimes{5, 10, 10}, ProcessorTimes{5, 10, 10}, std::nullopt},
        {"total went down", ProcessorTimes{5, 10, 10}, ProcessorTimes{5, 9, 10}, std::nullopt},
        {"idle went down", ProcessorTimes{5, 10, 10}, ProcessorTimes{4, 20, 10}, std::nullopt},
        {"idle grew more than the total", ProcessorTimes{0, 10, 10}, ProcessorTimes{20, 15, 15}, std::nullopt},
        {"first sample failed", failed, ProcessorTimes{1, 2, 3}, std::nullopt},
        {"second sample failed", ProcessorTimes{1, 2, 3}, failed, std::nullopt},
    };
    for (const auto& c : cases) EXPECT_EQ(processor_usage(c.first, c.second), c.usage) << c.name;
}

TEST(HardwareSummary, BuildNumberIsAnUnsigned32BitDecimal) {
    EXPECT_EQ(build_number("22631"), 22631U);
    // The largest value that fits 32 bits. One more, 4294967296 in the list below, must be refused
    // and not wrap round to 0.
    EXPECT_EQ(build_number("4294967295"), 4294967295U);
    // The whole text has to be digits: signs, spaces, prefixes and fractions are refused instead
    // of being skipped or cut off.
    for (const char* text : {"", "abc", "-1", "+5", " 1", "1 ", "4294967296", "0x10", "1.5"})
        EXPECT_EQ(build_number(text), std::nullopt) << text;
}

// A desktop on which memory, graphics and processor times can be read, while the registry holds
// neither a processor name nor a build number. Tests change just the figures they are about.
class Summary : public ::testing::Test {
protected:
    void SetUp() override {
        // The same pair as the "a quarter idle" case above, so the usage is 75.
        hardware.processor_samples = {ProcessorTimes{100, 300, 100}, ProcessorTimes{150, 400, 200}};
        hardware.installed_kib = 8126464;
        hardware.memory = platform::MemoryStatus{8ULL << 30, 2ULL << 30};
        hardware.graphics = {{"NVIDIA GeForce GTX 1060 6GB", 6ULL << 30}};
        // Keyed by the folder that is asked about, not by its drive. A folder without an entry
        // acts as a volume that cannot be read.
        hardware.volumes.emplace(std::string(testing::kDataRoot),
                                 platform::VolumeSpace{"C:\\", 1ULL << 30, 4ULL << 30, true});
        // Time moves only when the code sleeps, so the work itself seems to take no time and the
        // length of the sleep can be checked exactly, without a real delay.
        clock.now = [this] { return now; };
        clock.sleep = [this](std::chrono::steady_clock::duration d) {
            slept += d;
            now += d;
        };
    }
    json::object summary() { return hardware_summary(world.services(), hardware, testing::kDataRoot, clock); }

    testing::GameWorld world;
    platform::testing::FakeHardware hardware;
    SummaryClock clock;
    std::chrono::steady_clock::time_point now{};
    std::chrono::steady_clock::duration slept{};
};

TEST_F(Summary, KeysInOrderAndFiguresInTheirUnits) {
    const auto s = summary();
    std::vector<std::string> keys;
    for (const auto& member : s) keys.emplace_back(member.key());
    // The order of the keys is compared too, not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"games", "cpu", "usage", "build", "ram", "usable", "available", "gpu",
                                              "volumes", "ragePath", "official"}));
    // "ram" is a rounded whole number, 8 from 7.75, whereas the other sizes are fractions and
    // print with an exponent: 8E0 is 8.0 GiB. "cpu" and "build" are null because nothing supplies
    // them. "official" is filled in although this test wrote no such file.
    EXPECT_EQ(json::stringify(s),
              R"({"games":[],"cpu":null,"usage":75,"build":null,"ram":8,"usable":8E0,"available":2E0,)"
              R"("gpu":[{"name":"NVIDIA GeForce GTX 1060 6GB","vram":6E0}],)"
              R"("volumes":{"default":{"drive":"C:\\","free":1E0,"total":4E0,"ssd":true}},"ragePath":null,)"
              R"("official":"C:\\Program Files (x86)\\Korvel\\KorvelLauncher.exe"})");
    EXPECT_EQ(slept, 350ms) << "the rest of the window is slept";
    // Without a game the data root is the one folder asked about, and it is reported as "default".
    EXPECT_EQ(hardware.volume_calls, (std::vector<std::string>{std::string(testing::kDataRoot)}));
}

TEST_F(Summary, GamesGetTheVolumesOfTheirFoldersAndAFailingVolumeIsNull) {
    world.legacy("D:\\GTA");
    world.set_string(Hive::current_user, "Software\\RAGE-MP", "game_v_path", "D:\\GTA");
    world.enhanced("C:\\Program Files\\Rockstar\\GTA V");
    world.set_string(Hive::local_machine, "SOFTWARE\\Rockstar Games\\Grand Theft Auto V", "InstallFolder",
                     "C:\\Program Files\\Rockstar\\GTA V");
    // Zero free bytes is a real reading and stays 0, while an unknown drive type becomes null. The
    // Enhanced folder deliberately gets no entry.
    hardware.volumes.emplace("D:\\GTA", platform::VolumeSpace{"D:\\", 0, 1ULL << 30, std::nullopt});
    const auto volumes = summary().at("volumes").as_object();
    EXPECT_EQ(json::stringify(volumes.at("Legacy")), R"({"drive":"D:\\","free":0E0,"total":1E0,"ssd":null})");
    EXPECT_TRUE(volumes.at("Enhanced").is_null()) << "its volume cannot be read";
    // "default" stands in only when no game was found, even though the data root's volume could be
    // read here.
    EXPECT_FALSE(volumes.contains("default"));
}

TEST_F(Summary, RegistryFiguresAndFailuresChangeOnlyTheirOwnKeys) {
    const auto plain = summary();
    // Takes the object by value, so erasing the keys leaves the caller's copy whole for the next
    // comparison.
    const auto without = [](json::object o, std::initializer_list<const char*> keys) {
        for (const char* k : keys) o.erase(k);
        return json::stringify(o);
    };
    struct Case {
        const char* build;
        json::value expected;
    };
    for (const auto& c : {Case{"abc", nullptr}, Case{"22631", 22631U}, Case{"", nullptr}}) {
        world.set_string(Hive::local_machine, kWindowsKey, kBuildValue, c.build);
        // A summary uses up two samples, so the samples and the call count are put back before
        // each run. The usage is then 75 again, and a difference from the plain summary can come
        // only from the build number.
        hardware.processor_samples = {ProcessorTimes{100, 300, 100}, ProcessorTimes{150, 400, 200}};
        hardware.processor_calls = 0;
        const auto s = summary();
        EXPECT_EQ(s.at("build"), c.expected) << c.build;
        EXPECT_EQ(without(s, {"build"}), without(plain, {"build"})) << c.build;
    }
    hardware.processor = "AMD Ryzen 5 5600X";
    // The hardware's own name is the fallback, used as long as the registry has none.
    EXPECT_EQ(summary().at("cpu"), "AMD Ryzen 5 5600X");
    world.set_string(Hive::local_machine, kProcessorKey, kProcessorValue, "  Intel(R) Core(TM) i7  ");
    EXPECT_EQ(summary().at("cpu"), "  Intel(R) Core(TM) i7  ") << "the registry's name, unchanged";

    hardware.installed_kib = std::unexpected(platform::testing::scripted_error());
    hardware.memory = std::unexpected(platform::testing::scripted_error());
    // One failed sample is enough to make the usage unknown.
    hardware.processor_samples = {std::unexpected(platform::testing::scripted_error())};
    hardware.graphics.clear();
    const auto s = summary();
    // Unknown, not 0: a 0 would read as no free memory and bring advice the machine does not need.
    EXPECT_TRUE(s.at("ram").is_null());
    EXPECT_TRUE(s.at("usable").is_null());
    EXPECT_TRUE(s.at("available").is_null());
    EXPECT_TRUE(s.at("usage").is_null());
    // No adapters is an empty list, not null, so a reader can loop over it without a special case.
    EXPECT_TRUE(s.at("gpu").as_array().empty());
}

TEST_F(Summary, FiguresThatSayNothingAreUnknown) {
    // A reading that succeeds with 0 is treated like one that failed, although
    // installed_gigabytes(0) by itself returns 0.
    hardware.installed_kib = 0;
    hardware.memory = platform::MemoryStatus{0, 0};
    // An adapter of unknown memory size stays in the list with a null "vram" and does not affect
    // the one after it.
    hardware.graphics = {{"Intel UHD Graphics 630", std::nullopt}, {"AMD Radeon RX 6600", 8ULL << 30}};
    const auto s = summary();
    EXPECT_TRUE(s.at("ram").is_null());
    EXPECT_TRUE(s.at("usable").is_null());
    EXPECT_TRUE(s.at("available").is_null());
    EXPECT_EQ(json::stringify(s.at("gpu")),
              R"([{"name":"Intel UHD Graphics 630","vram":null},{"name":"AMD Radeon RX 6600","vram":8E0}])");
}

TEST_F(Summary, NoSleepWhenTheWorkTookTheWholeWindow) {
    clock.now = [this] {
        // Every look at the clock costs 400 ms, more than the 350 ms window, so the window is over
        // by the second look. The remaining time would be negative, and no sleep may be asked for.
        now += 400ms;
        return now;
    };
    (void)summary();
    EXPECT_EQ(slept, std::chrono::steady_clock::duration::zero());
}

TEST(HardwareSummaryHere, ThisMachineAnswersPlausiblyAfterTheWindow) {
    testing::GameWorld world;
    // Real figures differ from one machine to the next, so only bounds are checked.
    const auto hardware = platform::make_linux_hardware(platform::DriveMap::from_process_environment());
    const auto started = std::chrono::steady_clock::now();
    const auto s = hardware_summary(world.services(), *hardware, "Z:\\tmp");
    // No clock is passed, so the real one is used and the call must last at least the whole
    // window.
    EXPECT_GE(std::chrono::steady_clock::now() - started, kUsageWindow);
    EXPECT_GT(s.at("ram").as_uint64(), 0U);
    EXPECT_GT(s.at("usable").as_double(), 0.0);
    // Null is allowed, since real counters may not move between the two samples.
    if (!s.at("usage").is_null()) {
        EXPECT_LE(s.at("usage").as_uint64(), 100U);
    }
    // The folder asked about is Z:\tmp, but the volume is named by the root of its drive.
    EXPECT_EQ(s.at("volumes").at("default").at("drive"), "Z:\\");
}

} // namespace
} // namespace korvel::game
