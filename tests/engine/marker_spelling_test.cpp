// Words that look like markers of the template file but are none: which
// marker each is taken for, and which words are left alone.
#include "marker_spelling.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace movrel {
namespace {

const MarkerSpelling kDefaults({"[bold]", "[/bold]", "[quote]", "[/quote]", "[heading]", "[/heading]",
                                "[subheading]", "[/subheading]", "[next part]", "[b]", "$title", "**", ""});

// The nearest marker of the word that begins the text, or "" where none.
std::string S_Nearest(std::string_view text) {
    const std::string_view word = kDefaults.WordAt(text, 0);
    return word.empty() ? "(no word)" : std::string(kDefaults.Nearest(word));
}

TEST(MarkerSpelling, SlipsAreTakenForTheMarkerMeant) {
    const struct {
        const char* text;
        const char* nearest;
    } cases[] = {
        {"[qoute] text", "[quote]"},
        {"[Heading]Chapter", "[heading]"},
        {"[/subheadng]", "[/subheading]"},
        {"[next prat]", "[next part]"},
        {"[bol]", "[bold]"},
        // Markers themselves, words too far from any, and short words near short markers.
        {"[quote]", ""},
        {"[see note 3]", ""},
        {"[1]", ""},
        {"[bxxxxxd]", ""},
        // A blank after the bracket is prose, as no marker has one there.
        {"[ quote]", "(no word)"},
        {"[ Jane Doe ]", "(no word)"},
        // No word of a marker's shape.
        {"[unclosed", "(no word)"},
        {"[[quote]", "(no word)"},
    };
    for (const auto& c : cases) EXPECT_EQ(S_Nearest(c.text), c.nearest) << c.text;
}

// A line pass passes over the pairs of bytes that begin no word to check:
// no word they begin is taken for a marker, whatever follows.
TEST(MarkerSpelling, PairsPassedOverBeginNoWordNearAMarker) {
    const std::string_view rests[] = {"]", "uote]", "quote]", "bold]", "/bold]", "ext part]", "b]", "x]"};
    for (unsigned next = 0; next < 256; ++next) {
        if (kDefaults.MayBeginWord('[', static_cast<char>(next))) continue;
        for (const std::string_view rest : rests) {
            const std::string text = std::string("[") + static_cast<char>(next) + std::string(rest);
            const std::string nearest = S_Nearest(text);
            EXPECT_TRUE(nearest.empty() || nearest == "(no word)") << text << ": " << nearest;
        }
    }
    EXPECT_TRUE(kDefaults.MayBeginWord('[', 'q'));
    EXPECT_TRUE(kDefaults.MayBeginWord('[', '/'));
    EXPECT_FALSE(kDefaults.MayBeginWord('[', ' '));
    EXPECT_FALSE(kDefaults.MayBeginWord('{', 'q'));
    EXPECT_TRUE(MarkerSpelling({"[ note ]"}).MayBeginWord('[', ' '));
}

TEST(MarkerSpelling, OnlyBracketShapedMarkersAreLookedFor) {
    EXPECT_TRUE(kDefaults.Opens('['));
    EXPECT_FALSE(kDefaults.Opens('$'));
    EXPECT_FALSE(kDefaults.Opens('*'));
    EXPECT_TRUE(MarkerSpelling({"**", "__", "$title"}).Empty());
}

TEST(MarkerSpelling, EditDistanceGivesUpPastItsLimit) {
    EXPECT_EQ(EditDistance("[qoute]", "[quote]", 2), 2u);
    EXPECT_EQ(EditDistance("kitten", "sitting", 5), 3u);
    EXPECT_GT(EditDistance("abcdefgh", "zzzzzzzz", 2), 2u);
    EXPECT_EQ(EditDistance("", "abc", 5), 3u);
}

}  // namespace
}  // namespace movrel
