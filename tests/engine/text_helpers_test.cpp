/*
 * Pins the byte-level behaviour of the blank-trimming, prefix and bounded-append helpers on small
 * char arrays, comparing pointers and raw memory as well as strings so that writes in place show
 * up.
 */
#include "text_helpers.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace movrel {
namespace {

TEST(TrimBlanks, ReturnsFirstNonBlankAndZeroesTrailingBlanksInPlace) {
    char text[] = "  a b \t\n";
    char* result = TrimBlanks(text);
    EXPECT_EQ(result, text + 2);
    EXPECT_STREQ(result, "a b");
    // Nine bytes cover the whole array: both leading blanks are kept, the three trailing ones are
    // zeroed, and the terminator follows.
    EXPECT_EQ(std::memcmp(text, "  a b\0\0\0", 9), 0);
}

TEST(TrimBlanks, BlankOnlyAndEmptyTextsStayUnchanged) {
    char blanks[] = " \t  ";
    EXPECT_STREQ(TrimBlanks(blanks), "");
    EXPECT_EQ(std::memcmp(blanks, " \t  ", 5), 0);
    char empty[] = "";
    EXPECT_EQ(TrimBlanks(empty), empty);
}

TEST(TrimBlanks, UpperHalfAndDeleteAreText) {
    char text[] = "\xA0x\x7F\xA0";
    EXPECT_STREQ(TrimBlanks(text), "\xA0x\x7F\xA0");
    EXPECT_STREQ(SkipBlanks("\x01\x1F \xA0y"), "\xA0y");
}

TEST(SkipBlanks, StopsAtFirstNonBlankWithoutWriting) {
    const char text[] = "   [Bold.Begin]";
    EXPECT_EQ(SkipBlanks(text), text + 3);
}

TEST(StartsWith, MatchesExactNonEmptyPrefixesOnly) {
    EXPECT_TRUE(StartsWith("[Bold.Begin] remark", "[Bold.Begin]"));
    EXPECT_FALSE(StartsWith("[Bold.Begin", "[Bold.Begin]"));
    EXPECT_FALSE(StartsWith("[bold.begin]", "[Bold.Begin]"));
    EXPECT_FALSE(StartsWith("anything", ""));
    EXPECT_FALSE(StartsWith("", ""));
}

TEST(AppendIfFits, AppendsWholeOrNothing) {
    char slot[257];
    const std::string base(250, 'x');
    std::strcpy(slot, base.c_str());
    // 250 + 7 = 257 exceeds the limit of 256, so nothing is added; 250 + 6 = 256 just fits, and
    // the slot's 257th byte holds the terminator.
    AppendIfFits(slot, "1234567", 256);
    EXPECT_EQ(std::string(slot), base);
    EXPECT_EQ(AppendIfFits(slot, "123456", 256), slot);
    EXPECT_EQ(std::string(slot), base + "123456");
    AppendIfFits(slot, "", 256);
    EXPECT_EQ(std::strlen(slot), 256u);
}

}  // namespace
}  // namespace movrel
