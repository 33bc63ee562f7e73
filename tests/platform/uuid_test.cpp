/*
 * Tests Uuid: random creation, conversion to and from text, rejection of malformed text, and the
 * ordering and hash that let it serve as a key in sets.
 */
#include "platform/uuid.h"

#include <set>
#include <unordered_set>

#include <gtest/gtest.h>

namespace zantoro {
namespace {

TEST(Uuid, RandomIsVersion4UpperCaseAndDistinct) {
    std::set<Uuid> seen;
    for (int i = 0; i < 200; ++i) {
        Uuid uuid = Uuid::random();
        // The upper four bits of byte 6 hold the version, and the top two bits of byte 8 hold the
        // variant, binary 10.
        EXPECT_EQ(uuid.bytes[6] >> 4, 4);
        EXPECT_EQ(uuid.bytes[8] & 0xC0, 0x80);
        std::string text = uuid.text();
        // 32 hex digits and 4 dashes, in groups of 8, 4, 4, 4 and 12.
        ASSERT_EQ(text.size(), 36u);
        for (size_t j = 0; j < text.size(); ++j) {
            if (j == 8 || j == 13 || j == 18 || j == 23)
                EXPECT_EQ(text[j], '-');
            else
                EXPECT_TRUE((text[j] >= '0' && text[j] <= '9') || (text[j] >= 'A' && text[j] <= 'F')) << text;
        }
        EXPECT_TRUE(seen.insert(uuid).second);
    }
}

TEST(Uuid, TextRoundTripsAndParsesEitherCase) {
    auto upper = Uuid::parse("0123ABCD-4567-89EF-0A1B-2C3D4E5F6071");
    auto lower = Uuid::parse("0123abcd-4567-89ef-0a1b-2c3d4e5f6071");
    ASSERT_TRUE(upper && lower);
    EXPECT_EQ(*upper, *lower);
    EXPECT_EQ(lower->text(), "0123ABCD-4567-89EF-0A1B-2C3D4E5F6071");
    EXPECT_EQ(upper->bytes[0], 0x01);
    EXPECT_EQ(upper->bytes[15], 0x71);
    Uuid random = Uuid::random();
    EXPECT_EQ(Uuid::parse(random.text()), random);
}

TEST(Uuid, RejectsMalformedText) {
    // The rows with a moved dash, a wrong digit or a blank are 36 characters long, so checking the
    // length alone would let them through.
    const char* cases[] = {
        "",
        "0123ABCD4567-89EF-0A1B-2C3D4E5F6071",    // missing dash
        "0123ABCD-4567-89EF-0A1B-2C3D4E5F607",    // short
        "0123ABCD-4567-89EF-0A1B-2C3D4E5F60712",  // long
        "0123ABCG-4567-89EF-0A1B-2C3D4E5F6071",   // not hex
        "0123ABC-D4567-89EF-0A1B-2C3D4E5F6071",   // dash moved
        "{0123ABCD-4567-89EF-0A1B-2C3D4E5F607}",  // braces
        " 0123ABCD-4567-89EF-0A1B-2C3D4E5F607",   // blank
        "0123ABCD-4567-89EF-0A1B-2C3D4E5F60 1",
    };
    for (const char* text : cases) EXPECT_FALSE(Uuid::parse(text)) << text;
}

TEST(Uuid, OrderingAndHashFollowBytes) {
    Uuid a, b;
    b.bytes[15] = 1;
    EXPECT_LT(a, b);
    EXPECT_NE(a, b);
    // a is given twice, and hash and equality must fold it into one entry.
    std::unordered_set<Uuid> set{a, b, a};
    EXPECT_EQ(set.size(), 2u);
}

}  // namespace
}  // namespace zantoro
