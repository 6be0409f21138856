// The search for likely part starts: which lines count as a marker standing
// alone, at every position a round of the search can put them.
#include "part_search.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace movrel {
namespace {

std::vector<std::int64_t> Find(std::string_view block, std::int64_t offset = 0) {
    std::vector<std::int64_t> found;
    FindMarkerLines(block, "[next]", offset, found);
    return found;
}

TEST(FindMarkerLines, TakesOnlyTheMarkerAloneAfterALineFeed) {
    using Offsets = std::vector<std::int64_t>;
    EXPECT_EQ(Find("a\n[next]\nb"), Offsets{9});
    EXPECT_EQ(Find("a\n[next] \t\r\nb\n[next]\n"), (Offsets{12, 21}));
    EXPECT_EQ(Find("a\n[next]\nb", 1000), Offsets{1009});
    // no line feed before it, blanks before it, other bytes after it, no line end
    for (const std::string_view miss :
         {"[next]\nb", "a\n [next]\nb", "a\n[next]x\nb", "a\n[next]", "a\n[nex", "a\n[NEXT]\n"}) {
        EXPECT_EQ(Find(miss), Offsets{}) << miss;
    }
    EXPECT_EQ(Find(std::string("a\n[next]\0\nb", 11)), Offsets{});
}

TEST(FindMarkerLines, FindsTheMarkerAtEveryPlaceOfABlock) {
    for (std::size_t before = 0; before < 140; ++before) {
        const std::string block = std::string(before, 'x') + "\n[next]\n" + std::string(before % 7, 'y');
        EXPECT_EQ(Find(block), std::vector<std::int64_t>{static_cast<std::int64_t>(before + 8)}) << before;
        // Bytes before it that the marker begins with, however many.
        const std::string hyphens = std::string(before, '-') + "\n----\n" + std::string(before % 7, '-');
        std::vector<std::int64_t> found;
        FindMarkerLines(hyphens, "----", 0, found);
        EXPECT_EQ(found, std::vector<std::int64_t>{static_cast<std::int64_t>(before + 6)}) << before;
    }
}

// A marker whose first byte begins many lines and fills others, next to
// each other and across the edges of the rounds.
TEST(FindMarkerLines, PassesOverLinesThatOnlyBeginAsTheMarker) {
    std::string block = "-";
    std::vector<std::int64_t> expected;
    for (int line = 0; line < 60; ++line) {
        block += line % 7 == 3 ? "\n----" : line % 3 == 0 ? "\n-- sig" : line % 3 == 1 ? "\n---" : "\n- - -x";
        if (line % 7 == 3) expected.push_back(static_cast<std::int64_t>(block.size() + 1));
    }
    block += "\n";
    std::vector<std::int64_t> found;
    FindMarkerLines(block, "----", 0, found);
    EXPECT_EQ(found, expected);
}

TEST(FindMarkerLines, EmptyMarkerFindsNothing) {
    std::vector<std::int64_t> found;
    FindMarkerLines("a\n\nb\n", "", 0, found);
    EXPECT_TRUE(found.empty());
}

}  // namespace
}  // namespace movrel
