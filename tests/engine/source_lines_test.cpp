#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "conversion_state.h"
#include "test_support.h"
#include "text_input.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

namespace movrel {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// Every line a conversion loop would see: it reads until the end-of-file
// indicator is set, testing it before each read.
std::vector<std::string> ReadAllLines(std::string_view bytes, bool preformat = false, bool html = false) {
    ScratchDirectory dir;
    WriteFile("source.txt", bytes);
    TextInput input;
    EXPECT_TRUE(input.Open("source.txt"));
    ConversionState state;
    state.PreformatMode = preformat;
    state.HtmlMode = html;
    EXPECT_TRUE(state.LineBuffer.Reserve(static_cast<std::size_t>(input.FileSize()) + 1));
    std::vector<std::string> lines;
    while (!input.EndOfFile()) {
        ReadSourceLine(state, input);
        lines.emplace_back(state.CurrentLine);
    }
    return lines;
}

using Lines = std::vector<std::string>;

TEST(ReadSourceLine, SplitsLikeTextMode) {
    EXPECT_EQ(ReadAllLines("abc\r\ndef"), (Lines{"abc", "def"}));
    EXPECT_EQ(ReadAllLines("abc\n\ndef"), (Lines{"abc", "", "def"}));
    EXPECT_EQ(ReadAllLines("abc\ndef\n"), (Lines{"abc", "def", ""}));
    EXPECT_EQ(ReadAllLines(""), (Lines{""}));
    EXPECT_EQ(ReadAllLines("one\rtwo\r"), (Lines{"onetwo"}));
    EXPECT_EQ(ReadAllLines("abc\nd\x1A"
                           "ef\nghi\n"),
              (Lines{"abc", "d"}));
    EXPECT_EQ(ReadAllLines(std::string("ab\0cd\nef", 8)), (Lines{"ab", "ef"}));
}

// The lines as text mode gives them: every CR dropped, split at line
// feeds, each line's text cut at its first zero byte.
Lines TextModeLines(std::string_view bytes) {
    Lines lines{""};
    bool cut = false;
    for (const char c : bytes) {
        if (c == '\n') {
            lines.emplace_back();
            cut = false;
        } else if (c == '\0') {
            cut = true;
        } else if (c != '\r' && !cut) {
            lines.back() += c;
        }
    }
    return lines;
}

// Lines after the first of a block are split without a call where they end
// in LF or CR LF; every other CR, and a zero byte, takes the long way. Each
// case stands among others, short and past sixteen bytes, so both ways and
// the change between them are met.
TEST(ReadSourceLine, SplitsEveryMixOfLineEndsLikeTextMode) {
    using namespace std::string_literals;
    const std::string pieces[] = {
        "a\n"s,
        "b\r\n"s,
        "c\rd\n"s,
        "e\r\r\n"s,
        "\r\n"s,
        "\n"s,
        "f\r"s,
        "g\n"s,
        "h\0i\r\n"s,
        "\0\n"s,
        "j\r\0\n"s,
        "k\r\n\0"s,
        "l\n\r\n"s,
        std::string(20, 'm') + "\r\n"s,
        std::string(17, 'n') + "\rx\n"s,
        std::string(40, 'o') + "\n"s,
    };
    for (const std::string& piece : pieces) {
        for (const std::string& other : pieces) {
            const std::string bytes = "first line\n" + piece + other + piece + "last";
            EXPECT_EQ(ReadAllLines(bytes), TextModeLines(bytes)) << ::testing::PrintToString(bytes);
        }
    }
}

// A block is looked at once for its first zero byte and Ctrl-Z, some
// vectors a turn: each lies at every place of the first turns, alone, the
// zero byte before the Ctrl-Z and after it.
TEST(ReadSourceLine, EndsAtCtrlZAndCutsAtZeroWhereverTheyLie) {
    std::string text;
    while (text.size() < 400) text += "line" + std::to_string(text.size()) + "\n";  // no blank to trim
    const auto withByteAt = [](std::string bytes, std::size_t at, char byte) {
        bytes[at] = byte;
        return bytes;
    };
    const auto upToCtrlZ = [](const std::string& bytes) { return bytes.substr(0, bytes.find('\x1A')); };
    for (std::size_t at = 0; at < 300; ++at) {
        const std::string cases[] = {
            withByteAt(text, at, '\0'),
            withByteAt(text, at, '\x1A'),
            withByteAt(withByteAt(text, at, '\0'), at + 37, '\x1A'),
            withByteAt(withByteAt(text, at, '\x1A'), at + 37, '\0'),
        };
        for (const std::string& bytes : cases) {
            EXPECT_EQ(ReadAllLines(bytes), TextModeLines(upToCtrlZ(bytes)))
                << ::testing::PrintToString(bytes);
        }
    }
}

TEST(ReadSourceLine, CurrentLineDependsOnTheModes) {
    const std::string line = "  a b  ";
    EXPECT_EQ(ReadAllLines(line), (Lines{"a b"}));
    EXPECT_EQ(ReadAllLines(line, true, false), (Lines{"  a b  "}));
    EXPECT_EQ(ReadAllLines(line, false, true), (Lines{"  a b"}));
    EXPECT_EQ(ReadAllLines(line, true, true), (Lines{"  a b  "}));
}

TEST(ReadSourceLine, DeliversLongLinesWholeAcrossReadBlocks) {
    const std::string longLine(10000, 'x');
    EXPECT_EQ(ReadAllLines(longLine + "\n" + longLine), (Lines{longLine, longLine}));
    // A CR LF pair split by a block boundary is still one line end.
    const std::string big(262143, 'y');
    EXPECT_EQ(ReadAllLines(big + "\r\nz"), (Lines{big, "z"}));
}

TEST(ReadSourceLine, PositionCountsDroppedCarriageReturns) {
    ScratchDirectory dir;
    WriteFile("source.txt", "ab\r\ncd\r\n");
    TextInput input;
    ASSERT_TRUE(input.Open("source.txt"));
    ConversionState state;
    ASSERT_TRUE(state.LineBuffer.Reserve(1));  // the buffer grows when a file is longer than it was
    ReadSourceLine(state, input);
    EXPECT_EQ(input.Position(), 4);
    ReadSourceLine(state, input);
    EXPECT_EQ(input.Position(), 8);
    EXPECT_STREQ(state.CurrentLine, "cd");
    EXPECT_FALSE(input.EndOfFile());
}

TEST(AppendOutput, GrowsPastTheFirstBlockWithoutLosingBytes) {
    ConversionState state;
    ASSERT_TRUE(state.OutputBuffer.Reserve(ConversionState::OutputCapacity + 1));
    const std::string chunk(4194300, 'a');
    AppendOutput(state, chunk);
    AppendOutput(state, "bcde");
    AppendOutput(state, "fg");
    EXPECT_EQ(state.OutputLength(), 4194306u);
    EXPECT_EQ(state.OutputBuffer.View().substr(4194299), "abcdefg");
    EXPECT_FALSE(state.OutputBuffer.Failed());
}

TEST(SetStatus, KeepsTheFirst255Bytes) {
    ConversionState state;
    SetStatus(state, "Fault: Reading ", std::string(300, 'p'));
    EXPECT_EQ(std::string(state.StatusText), "Fault: Reading " + std::string(240, 'p'));
}

// A line pass may read kReadAhead bytes past the data of a block, no more:
// under AddressSanitizer the bytes past them are poisoned, also where a
// Ctrl-Z ends the text early, so that reading further fails the test that
// does it.
TEST(TextInput, BytesPastWhatMayBeReadArePoisoned) {
#if !defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "only AddressSanitizer can tell";
#else
    ScratchDirectory dir;
    struct Case {
        std::string text;
        std::size_t data;  // the bytes of the block that are text
    };
    for (const Case& c : {Case{"one\ntwo\n", 8}, Case{std::string("cut\n\x1a") + std::string(500, 'x'), 4}}) {
        WriteFile("source.txt", c.text);
        TextInput input;
        ASSERT_TRUE(input.Open("source.txt"));
        ByteBuffer spill;
        std::size_t length = 0;
        bool zeroFree = true;
        ASSERT_NE(input.NextLine(spill, length, zeroFree), nullptr);
        ASSERT_EQ(length, 3u);
        char* const dataEnd = input.ReadyBegin() - 4 + c.data;  // past the first line, of four bytes
        EXPECT_EQ(__asan_region_is_poisoned(dataEnd, TextInput::kReadAhead), nullptr);
        EXPECT_TRUE(__asan_address_is_poisoned(dataEnd + TextInput::kReadAhead));
    }
#endif
}

}  // namespace
}  // namespace movrel
