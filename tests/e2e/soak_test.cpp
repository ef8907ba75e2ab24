// The short soak of the real launcher: the pages page through four screens on every tick for five minutes. It may
// run beside other tests; it takes the process-scan lock because the run's game watch sees every process.
#include "self_check_run.hpp"

namespace e2e {
namespace {

TEST_F(SelfCheckRun, TheShortSoakSamplesEveryTickWithSteadyPages) {
    const auto report = finish(start_launcher({"--preview", "--soak", "--short-soak"}), 420s);
    ASSERT_TRUE(report);
    check_captures();
    ASSERT_TRUE(passed(*report)) << left_behind();
    EXPECT_EQ(report->at("version"), "0.8.35");
    const auto& samples = report->at("samples").as_array();
    ASSERT_GE(samples.size(), 59u) << json::serialize(samples);
    for (std::size_t i = 0; i < samples.size(); ++i) {
        const auto& sample = samples[i].as_array();
        ASSERT_EQ(sample.size(), 3u);
        // Ticks come every 5 s, the first about 5 s after the soak began; a sample is taken on each.
        const double first = samples[0].as_array()[0].to_number<double>();
        EXPECT_NEAR(first, 5.0, 3.0);
        EXPECT_NEAR(sample[0].to_number<double>() - first, 5.0 * static_cast<double>(i), 3.0) << i;
        // The same page a cycle later has the same number of elements, give or take a transient one. The first
        // cycle is left out: on a loaded machine a page's first visit may come before the site's data has arrived.
        if (i >= 8) {
            const auto now = sample[1].to_number<double>();
            const auto before = samples[i - 4].as_array()[1].to_number<double>();
            EXPECT_NEAR(now, before, 4.0) << "sample " << i;
        }
    }
}

} // namespace
} // namespace e2e
