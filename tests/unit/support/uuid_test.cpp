/*
 * Checks random UUID generation, the two written forms and the forms that parse accepts. Generated
 * ids are also written and parsed back, which ties the three together.
 */
#include "support/uuid.hpp"

#include <gtest/gtest.h>

#include <set>

namespace korvel::uuid {
namespace {

TEST(Uuid, RandomOnesCarryVersionFourAndTheStandardVariant) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        const auto id = random_v4();
        ASSERT_TRUE(id);
        // The version is the high half of byte 6 and the variant the top two bits of byte 8,
        // binary 10. In the hyphenated text these land at index 14, as a 4, and at index 19, as
        // one of 8, 9, a or b.
        EXPECT_EQ((*id)[6] >> 4, 4);
        EXPECT_EQ((*id)[8] >> 6, 2);
        seen.insert(*id);
        const std::string text = to_hyphenated(*id);
        ASSERT_EQ(text.size(), 36u);
        EXPECT_EQ(text[14], '4');
        EXPECT_NE(std::string("89ab").find(text[19]), std::string::npos);
        EXPECT_EQ(parse(text), *id);
    }
    // With 122 random bits in each id, a repeat among 200 points to a broken generator and not to
    // chance.
    EXPECT_EQ(seen.size(), 200u);
}

TEST(Uuid, WritesLowerCaseHyphenatedAndSimpleForms) {
    const Uuid id{0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e};
    EXPECT_EQ(to_hyphenated(id), "0f8fad5b-d9cb-469f-a165-70867728950e");
    EXPECT_EQ(to_simple(id), "0f8fad5bd9cb469fa16570867728950e");
}

TEST(Uuid, ReadsEveryStandardFormIgnoringCase) {
    const Uuid id{0x0f, 0x8f, 0xad, 0x5b, 0xd9, 0xcb, 0x46, 0x9f, 0xa1, 0x65, 0x70, 0x86, 0x77, 0x28, 0x95, 0x0e};
    for (const char* text :
         {"0f8fad5b-d9cb-469f-a165-70867728950e", "0F8FAD5B-D9CB-469F-A165-70867728950E",
          "0f8fad5bd9cb469fa16570867728950e", "{0f8fad5b-d9cb-469f-a165-70867728950e}",
          "urn:uuid:0f8fad5b-d9cb-469f-a165-70867728950e", "URN:UUID:0F8FAD5B-D9CB-469F-A165-70867728950E"}) {
        SCOPED_TRACE(text);
        EXPECT_EQ(parse(text), id);
    }
    // Braces and the urn prefix are accepted only around the hyphenated form. The fourth text has
    // the right length and four hyphens, but in the wrong places. The last has a plus sign that a
    // lenient number parser might let through.
    for (const char* text : {"", "0f8fad5b-d9cb-469f-a165-70867728950", "0f8fad5b-d9cb-469f-a165-70867728950e0",
                             "0f8fad5bd9cb-469f-a165-70867728950e-", "0f8fad5b_d9cb_469f_a165_70867728950e",
                             "0f8fad5b-d9cb-469f-a165-70867728950g", "{0f8fad5bd9cb469fa16570867728950e}",
                             "(0f8fad5b-d9cb-469f-a165-70867728950e)", "urn:uuid:0f8fad5bd9cb469fa16570867728950e",
                             " 0f8fad5b-d9cb-469f-a165-70867728950e", "0f8fad5b-d9cb-469f-a165-+0867728950e"}) {
        SCOPED_TRACE(text);
        EXPECT_FALSE(parse(text));
    }
}

} // namespace
} // namespace korvel::uuid
