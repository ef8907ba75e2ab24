#include "app/free_slot_notice.hpp"

#include "app/event_keys.hpp"

#include <gtest/gtest.h>

namespace korvel::app {
namespace {

TEST(FreeSlotNotice, CutsTheNamesTo105Characters) {
    EXPECT_EQ(free_slot_notice_text("Korvel #1, Korvel #2"), "Есть свободные места · Korvel #1, Korvel #2");

    const std::string names(200, 'n');
    EXPECT_EQ(free_slot_notice_text(names), "Есть свободные места · " + std::string(105, 'n'));

    std::string cyrillic;
    for (int i = 0; i < 200; ++i) cyrillic += "ж";
    std::string expected = "Есть свободные места · ";
    for (int i = 0; i < 105; ++i) expected += "ж";
    EXPECT_EQ(free_slot_notice_text(cyrillic), expected);
}

TEST(FreeSlotNotice, NeverSplitsACharacter) {
    std::string names(104, 'a');
    names += "😀tail"; // the 105th character is four bytes long
    EXPECT_EQ(free_slot_notice_text(names), "Есть свободные места · " + std::string(104, 'a') + "😀");
}

// The channel's key table, as the pages' receiver knows it: every key with the area that writes it. Keys the
// frame's tests see emitted are checked against it too (FrameTest::ostrel_events).
TEST(EventKeys, EveryKeyOfTheChannelHasItsWriter) {
    using enum EventWriter;
    const std::vector<std::pair<const char*, EventWriter>> table{
        {"version", game},
        {"pid", game},
        {"rageRunning", game},
        {"official", game},
        {"rage", game},
        {"edition", game},
        {"game", game},
        {"previousPatch", updates},
        {"reporting", reports},
        {"releaseNotes", updates},
        {"games", game},
        {"desktop", frame},
        {"alreadyRunning", frame},
        {"inTray", frame},
        {"error", frame},
        {"command", frame},
        {"eventId", frame},
        {"pending", game},
        {"elapsed", game},
        {"waitId", game},
        {"timedOut", game},
        {"cancelled", game},
        {"started", game},
        {"ping", game},
        {"ms", game},
        {"system", game},
        {"diagnosticSaved", game},
        {"list", portal},
        {"news", portal},
        {"project", portal},
        {"patches", portal},
        {"offline", portal},
        {"unavailable", portal},
        {"cached", portal},
        {"articleId", portal},
        {"lines", portal},
        {"video", portal},
        {"savedStory", portal},
        {"cacheBytes", portal},
        {"reportsPending", reports},
        {"integrity", updates},
        {"history", updates},
        {"available", updates},
        {"updateSize", updates},
        {"unsigned", updates},
        {"releaseError", updates},
        {"progress", updates},
        {"phase", updates},
        {"downloadId", updates},
        {"speed", updates},
        {"eta", updates},
        {"downloadCancelled", updates},
        {"installError", updates},
    };
    ASSERT_EQ(table.size(), 53u);
    for (const auto& [key, writer] : table) EXPECT_EQ(event_key_writer(key), writer) << key;
    for (const char* other : {"InTray", "preview-tick", "", "version ", "slotsFree"})
        EXPECT_FALSE(event_key_writer(other)) << other;
}

} // namespace
} // namespace korvel::app
