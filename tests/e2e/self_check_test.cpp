// The ordinary self-check runs of the real launcher; serial in CTest, so other tests' load cannot eat the run's
// 75-second budget.
#include "self_check_run.hpp"
#include "test_events.hpp"

#include <algorithm>
#include <cctype>

namespace e2e {
namespace {

const std::vector<std::string> kAllCaptures = {
    "welcome",  "legal",         "reports",  "direct",   "daily",    "launcher",     "developer",    "home",
    "settings", "updates",       "servers",  "profile",  "calendar", "scaled",       "winter",       "community",
    "release",  "notifications", "news",     "movie",    "article",  "appearance",   "themeSweep",   "oled",
    "color",    "sharing",       "computer", "enhanced", "light",    "releaseLight", "profileLight", "journal"};

const std::vector<std::string> kPages = {"home", "servers", "news", "profile", "updates", "settings"};

// The page's glyph table and its brand table, both checked.
constexpr std::int64_t kGlyphs = 71;
constexpr std::int64_t kBrands = 4;

// Every capture the run takes, each of them once: a step that stopped taking its picture fails here.
void expect_every_capture(const std::map<std::string, Capture>& captures, const std::string& context) {
    std::vector<std::string> names;
    for (const auto& [name, shot] : captures) names.push_back(name);
    auto expected = kAllCaptures;
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(names, expected) << context;
}

std::int64_t integer(const json::object& report, std::string_view key) {
    const auto* value = report.if_contains(key);
    return value && value->is_number() ? static_cast<std::int64_t>(value->to_number<double>()) : -1;
}

// The result fields that must equal what the fixture scenario serves and what the desktop fixture holds.
void expect_served(const json::object& result, const korvel::fixtures::SelfCheckScenario& scenario) {
    EXPECT_EQ(integer(result, "servers"), static_cast<std::int64_t>(scenario.servers));
    EXPECT_EQ(integer(result, "news"), static_cast<std::int64_t>(scenario.project_news));
    EXPECT_EQ(integer(result, "patches"), static_cast<std::int64_t>(scenario.blog_entries));
    EXPECT_EQ(integer(result, "releases"), static_cast<std::int64_t>(scenario.release_tags.size()));
    const auto* games = result.if_contains("games");
    ASSERT_TRUE(games && games->is_array()) << json::serialize(result);
    std::vector<std::string> editions;
    for (const auto& game : games->as_array())
        if (game.is_string()) editions.emplace_back(game.as_string());
    std::sort(editions.begin(), editions.end());
    EXPECT_EQ(editions, (std::vector<std::string>{"Enhanced", "Legacy"}));
    EXPECT_EQ(result.if_contains("rage") ? *result.if_contains("rage") : json::value(), json::value(true));
    EXPECT_EQ(result.if_contains("official") ? *result.if_contains("official") : json::value(), json::value(true));
}

TEST_F(SelfCheckRun, TheOrdinaryRunEndsWithItsReportAndASecondStartStepsAside) {
    const Started run = start_launcher({"--preview", "--test-instance"});
    // Captures are renamed into place whole, so one that exists is complete. A run that fails before it (a page
    // or the self-check module that does not load) has written its report instead.
    const auto report_file = work() / "preview-report.json";
    ASSERT_TRUE(wait_until([&] { return fs::exists(capture("welcome")) || fs::exists(report_file); }, 90s))
        << left_behind();

    if (!fs::exists(report_file)) {
        const Started second = start_launcher({"--preview", "--test-instance"});
        EXPECT_EQ(wait_for(second, 15s), 0) << "a second self-check start hands over and exits at once";
    }

    const auto report = finish(run, 150s);
    ASSERT_TRUE(report);
    const auto& result = *report;
    ASSERT_TRUE(passed(result)) << left_behind();
    const auto captures = check_captures();
    expect_every_capture(captures, left_behind());

    // The light captures are lighter than the dark home page; the OLED preset's window background is true black,
    // the default theme's is not.
    const auto brightness = [&](const char* name) {
        return captures.contains(name) ? captures.at(name).luminance : -1.0;
    };
    for (const auto* light : {"light", "releaseLight", "profileLight"})
        EXPECT_GT(brightness(light), std::max(0.0, brightness("home"))) << light;
    EXPECT_TRUE(captures.contains("oled") && captures.at("oled").ground == 0x000000u) << "oled";
    EXPECT_TRUE(captures.contains("home") && captures.at("home").ground != 0x000000u) << "home";

    EXPECT_EQ(result.at("version"), "0.8.35");
    expect_served(result, scenario);
    EXPECT_EQ(integer(result, "themesChecked"), 12);
    EXPECT_EQ(integer(result, "glyphCount"), kGlyphs + kBrands);
    EXPECT_EQ(integer(result, "socialIcons"), 2);
    for (const auto* key : {"icons", "pictures", "thumbnails", "logo"}) EXPECT_GT(integer(result, key), 0) << key;
    EXPECT_EQ(result.at("duplicate"), true);

    const auto* badge = result.if_contains("badge");
    ASSERT_TRUE(badge && badge->is_array() && badge->as_array().size() == 2) << json::serialize(result);
    const double badge_width = badge->as_array()[0].to_number<double>();
    EXPECT_GT(badge_width, 0);
    EXPECT_NEAR(badge_width, badge->as_array()[1].to_number<double>(), 0.5) << "the badge is square";

    // Widths at 90, 100, 110, 120, 125 and 150 %: a larger scale leaves fewer CSS pixels; at 100 % they are the
    // captures' pixels.
    const auto* widths = result.if_contains("widths");
    ASSERT_TRUE(widths && widths->is_array() && widths->as_array().size() == 6) << json::serialize(result);
    const auto& at = widths->as_array();
    for (std::size_t i = 1; i < at.size(); ++i)
        EXPECT_LT(at[i].to_number<double>(), at[i - 1].to_number<double>()) << json::serialize(*widths);
    ASSERT_TRUE(captures.contains("home"));
    EXPECT_EQ(static_cast<int>(at[1].to_number<double>()), captures.at("home").width);

    const auto* screens = result.if_contains("screens");
    ASSERT_TRUE(screens && screens->is_object()) << json::serialize(result);
    std::vector<std::string> pages;
    for (const auto& entry : screens->as_object()) pages.emplace_back(entry.key());
    std::sort(pages.begin(), pages.end());
    auto six = kPages;
    std::sort(six.begin(), six.end());
    EXPECT_EQ(pages, six);
}

// After an update: a live restart event that the run must signal once its pages are shown, and a test report
// to the fixture's error-report service.
TEST_F(SelfCheckRun, TheRunAfterAnUpdateShowsTheNotesAndAnswersTheRestart) {
    const std::string token = "0123456789abcdef0123456789ABCDEF";
    // The core names the event by the token's simple form, in lower case, whatever case the updater passed.
    std::string simple = token;
    std::transform(simple.begin(), simple.end(), simple.begin(), [](unsigned char c) { return std::tolower(c); });
    auto restart = TestEvent::create("Korvel-" + simple, true);
    const auto report = finish(start_launcher({"--preview", "--restart=" + token, "--verify-sentry"}), 150s);
    ASSERT_TRUE(report);
    // The test report goes out on its own thread, whatever the pages' steps do.
    const auto events = sentry->events();
    EXPECT_EQ(events.size(), 1u) << left_behind();
    ASSERT_TRUE(passed(*report)) << left_behind();
    expect_every_capture(check_captures(), left_behind());
    ASSERT_EQ(events.size(), 1u);
    const auto id_file = work() / "sentry-test-id.txt";
    ASSERT_TRUE(fs::exists(id_file)) << left_behind();
    // The file holds the report's id as a UUID; the envelope carries the same id without its hyphens.
    std::string id = read_text(id_file);
    EXPECT_EQ(id.size(), 36u) << id;
    std::erase(id, '-');
    EXPECT_EQ(id, events[0].envelope_event_id);
    EXPECT_TRUE(restart->is_signalled()) << "the pages were shown, so the restart hand-over must be answered";
    EXPECT_EQ(report->at("updateNotes"), true);
    expect_served(*report, scenario);
}

} // namespace
} // namespace e2e
