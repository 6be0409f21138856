// The checks of a source's lines that warn without changing the document.
#include <gtest/gtest.h>

#include <cstdint>
#include <string>

#include "conversion_state.h"
#include "source_checks.h"

namespace movrel {
namespace {

// The first byte that is no part of a valid UTF-8 sequence is told with its
// column, wherever it stands: after a run of plain bytes longer than a word,
// after a valid sequence, or as a sequence cut by the line's end.
TEST(InvalidUtf8, IsToldAtTheFirstByteOfNoValidSequence) {
    struct Case {
        const char* name;
        std::string line;
        std::uint32_t column;  // 0: no warning
    };
    const Case cases[] = {
        {"plain", "plain bytes only, more than a word of them", 0},
        {"valid",
         "caf\xC3\xA9 au lait, cr\xC3\xA8me br\xC3\xBBl\xC3\xA9"
         "e and more plain text",
         0},
        {"lone byte after a long plain run", "a plain run of more than eight bytes \xFF", 38},
        {"after a valid sequence and a plain run", "\xC3\xA9\xC3\xA9 then sixteen bytes\x80 end", 24},
        {"cut at the end", "abcdefgh\xE2\x80", 9},
        {"second of two", "\xE2\x80\x93 dash, then a bad one \xC0\xAF", 26},
    };
    for (const Case& c : cases) {
        PassState state;
        std::string line = c.line;
        state.CurrentLine = line.data();
        state.LineStart = line.data();
        state.LineNumber = 7;
        NoteInvalidUtf8(state, line.size());
        if (c.column == 0) {
            EXPECT_TRUE(state.Warnings.Kept.empty()) << c.name;
            continue;
        }
        ASSERT_EQ(state.Warnings.Kept.size(), 1u) << c.name;
        EXPECT_EQ(state.Warnings.Kept[0].column, c.column) << c.name;
        EXPECT_EQ(state.Warnings.Kept[0].line, 7) << c.name;
    }
}

}  // namespace
}  // namespace movrel
