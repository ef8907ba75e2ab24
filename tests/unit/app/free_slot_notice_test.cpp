/*
 * Checks the text of the free-slot notice, whose list of names is cut to 105 characters, and the
 * table that assigns an event key to the part that writes it.
 */
#include "app/free_slot_notice.hpp"

#include "app/event_keys.hpp"

#include <gtest/gtest.h>

namespace korvel::app {
namespace {

TEST(FreeSlotNotice, CutsTheNamesTo105Characters) {
    EXPECT_EQ(free_slot_notice_text("Korvel #1, Korvel #2"), "Есть свободные места · Korvel #1, Korvel #2");

    const std::string names(200, 'n');
    EXPECT_EQ(free_slot_notice_text(names), "Есть свободные места · " + std::string(105, 'n'));

    // Each of these letters takes two bytes in UTF-8, so the limit must count characters: 105
    // letters are 210 bytes, while a cut at 105 bytes would end in the middle of the 53rd letter.
    std::string cyrillic;
    for (int i = 0; i < 200; ++i) cyrillic += "ж";
    std::string expected = "Есть свободные места · ";
    for (int i = 0; i < 105; ++i) expected += "ж";
    EXPECT_EQ(free_slot_notice_text(cyrillic), expected);
}

TEST(FreeSlotNotice, NeverSplitsACharacter) {
    // The emoji is kept whole as character 105, which makes 108 bytes of names, and "tail" is
    // dropped.
    std::string names(104, 'a');
    names += "😀tail"; // the 105th character is four bytes long
    EXPECT_EQ(free_slot_notice_text(names), "Есть свободные места · " + std::string(104, 'a') + "😀");
}

TEST(EventKeys, EveryKeyHasOneWriter) {
    EXPECT_EQ(event_key_writer("alreadyRunning"), EventWriter::frame);
    EXPECT_EQ(event_key_writer("inTray"), EventWriter::frame);
    EXPECT_EQ(event_key_writer("games"), EventWriter::game);
    EXPECT_EQ(event_key_writer("reporting"), EventWriter::reports);
    EXPECT_EQ(event_key_writer("patches"), EventWriter::portal);
    EXPECT_EQ(event_key_writer("installError"), EventWriter::updates);
    // Keys are case-sensitive, and an unknown one gives no writer.
    EXPECT_FALSE(event_key_writer("InTray"));
    EXPECT_FALSE(event_key_writer("preview-tick"));
}

} // namespace
} // namespace korvel::app
