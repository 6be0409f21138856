// Warnings for sources through a real conversion with the default templates:
// the lines a front end prints for each source, and that a source converted
// in parts on helper threads is told by the same lines.
#include "source_warnings.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <vector>

#include "engine.h"
#include "test_support.h"

namespace movrel {
namespace {

using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

using Lines = std::vector<std::string>;

// Adds no newline of its own: the caller's line must end in one for the copies to count as
// separate source lines.
std::string Repeated(const std::string& line, int times) {
    std::string text;
    for (int i = 0; i < times; ++i) text += line;
    return text;
}

// Both ends are included, so Numbered(1, 10, ...) gives ten lines and Numbered(2, 10, ...) gives
// nine. The file name is fixed to notes.txt, the name under which both tests write their source.
Lines Numbered(int from, int to, const std::string& words) {
    Lines lines;
    for (int i = from; i <= to; ++i)
        lines.push_back("notes.txt:" + std::to_string(i) + ": warning: " + words);
    return lines;
}

// The first list is taken by value and grown, so the caller's list stays as it was and calls can
// be nested.
Lines Joined(Lines a, const Lines& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The default templates, or the same declaring Windows-1252, with their Dash
// (as the guide suggests, since "&ndash;" is right there too) or without it,
// or the default templates where every line is a paragraph of its own.
enum class Templates { Utf8, Windows, WindowsWithoutDash, LineByLine };

// Derives each variant from the example file by editing its text, so the cases run on the real
// templates. Utf8 is written unchanged, Windows gets the first replacement below, and
// WindowsWithoutDash gets both.
void WriteTemplates(Templates kind) {
    std::string config = ReadFile(MOVREL_SOURCE_DIR "/examples/movreld.txt");
    if (kind == Templates::LineByLine) {
        WriteFile("movreld.txt", testing::WithoutWriterSections(config));
        return;
    }
    // The 22 is the length of the searched meta tag and must change with it. If the example no
    // longer holds that text, find gives npos and replace throws std::out_of_range, so the case
    // fails instead of running on the wrong templates.
    if (kind != Templates::Utf8)
        config.replace(config.find("<meta charset=\"utf-8\">"), 22, "<meta charset=\"windows-1252\">");
    // Also 22 characters: 6 for the opening marker, 7 for the entity, 7 for the closing marker and
    // the two newlines between them. The newline after the section stays in the file.
    if (kind == Templates::WindowsWithoutDash)
        config.replace(config.find("[Dash]\n&ndash;\n[/Dash]"), 22, "");
    WriteFile("movreld.txt", config);
}

// One source and the exact lines it must draw, in order. A row that leaves out the last field runs
// on the unchanged example templates, where lines are joined into paragraphs, and that changes the
// wording expected for inline markers.
struct WarningCase {
    const char* name;
    std::string source;
    Lines expected;  // on standard error
    Templates templates = Templates::Utf8;
};

// Without this GoogleTest would print the raw bytes of the struct in its messages; the name is
// enough to find the row.
void PrintTo(const WarningCase& c, std::ostream* os) {
    *os << c.name;
}

class SourceWarningLinesCase : public ::testing::TestWithParam<WarningCase> {};

TEST_P(SourceWarningLinesCase, NameTheLineToFix) {
    ScratchDirectory dir;
    WriteTemplates(GetParam().templates);
    WriteFile("notes.txt", GetParam().source);
    ConversionState state;
    const auto templates = std::make_unique<TemplateSet>();
    // One thread keeps this table about the wording and order of the warnings. That helper threads
    // give the same lines is the business of PartWarnings below.
    ConvertFile({state, *templates}, "notes.txt", "notes", PartWorkers::One);
    // Warnings do not make a conversion fail, so every row must still end in Ok. Only the start is
    // compared, because a source with a part marker adds its number of files to the status.
    ASSERT_TRUE(std::string_view(state.StatusText).starts_with("Ok")) << state.StatusText;
    EXPECT_EQ(SourceWarningLines("notes.txt", state.Warnings), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, SourceWarningLinesCase,
    ::testing::Values(
        WarningCase{"CleanSource",
                    "[bold]b[/bold] [italic]i[/italic] [underline]u[/underline]\n[pre]\n  x - y\n[/pre]\n"
                    "caf\xC3\xA9 \xE2\x80\x93 \xF0\x9F\x98\x80 [html]<i>\n</i>[/html]\n",
                    {}},
        WarningCase{"PreformatNotClosed",
                    "one\ntwo\n[pre]\ncode\n",
                    {"notes.txt:3: warning: [pre] is not closed before the end of the text"}},
        WarningCase{"RawHtmlNotClosed",
                    "a\n[html]<b>\nc\n",
                    {"notes.txt:2: warning: [html] is not closed before the end of the text"}},
        WarningCase{"RawHtmlInsidePreformat",
                    "[pre]x\n[html]<b>\n",
                    {"notes.txt:1: warning: [pre] is not closed before the end of the text",
                     "notes.txt:2: warning: [html] is not closed before the end of the text"}},
        WarningCase{"BlockOpenAtEndOfPart",
                    "[pre]\na\n[next part]\nb\n",
                    {"notes.txt:1: warning: [pre] is not closed before the end of its part"}},
        // Markers keep no state from line to line: closing on the next line is too late.
        WarningCase{"InlineNotClosedOnItsLine",
                    "x\n[bold]a\nb[/bold] [italic]i[/italic]\n[underline]u [italic]i\n",
                    {"notes.txt:2: warning: [bold] is not closed on its line",
                     "notes.txt:3: warning: [/bold] closes nothing: no [bold] is open",
                     "notes.txt:4: warning: [italic] is not closed on its line",
                     "notes.txt:4: warning: [underline] is not closed on its line"},
                    Templates::LineByLine},
        // In a paragraph of joined lines they may close on a later line; one
        // left open is told by the line where it opened.
        WarningCase{"InlineNotClosedInItsParagraph",
                    "x\n[bold]a\nb[/bold] [italic]i[/italic]\n[underline]u [italic]i\n\n[bold]c\n[pre]\n",
                    {"notes.txt:4: warning: [italic] is not closed in its paragraph",
                     "notes.txt:4: warning: [underline] is not closed in its paragraph",
                     "notes.txt:6: warning: [bold] is not closed in its paragraph",
                     "notes.txt:7: warning: [pre] is not closed before the end of the text"}},
        WarningCase{"InlineNotClosedBeforeAHeader",
                    "[bold]a\nb\n[heading]c[/heading]\nd [italic]e\n[next part]\n",
                    {"notes.txt:1: warning: [bold] is not closed in its paragraph",
                     "notes.txt:4: warning: [italic] is not closed in its paragraph"}},
        // A closer with nothing of its kind open, outside the blocks.
        WarningCase{"CloserAlone",
                    "[/bold]x\n[/quote]\n[quote]\n[/quote]\n[/quote]\n[pre] [/bold] [/pre] [/pre]\n"
                    "[html][/bold][/html] [/italic][italic]i[/italic]\n",
                    {"notes.txt:1: warning: [/bold] closes nothing: no [bold] is open",
                     "notes.txt:2: warning: [/quote] closes nothing: no [quote] is open",
                     "notes.txt:5: warning: [/quote] closes nothing: no [quote] is open",
                     "notes.txt:6: warning: [/pre] closes nothing: no [pre] is open",
                     "notes.txt:7: warning: [/italic] closes nothing: no [italic] is open"}},
        WarningCase{"QuotesCountedPerPart",
                    "[quote]\n[next part]\n[/quote]\n",
                    {"notes.txt:3: warning: [/quote] closes nothing: no [quote] is open"}},
        WarningCase{"HeaderMarkersThatDoNotMatch",
                    "Chapter[/heading]\n[heading]x[/subheading]\n[subheading]y[/heading]\n"
                    "[heading]ok[/heading]\n[subheading]ok[/subheading]\n[pre]\nx[/heading]\n[/pre]\n",
                    {"notes.txt:1: warning: [/heading] ends a line that does not begin with [heading]",
                     "notes.txt:2: warning: [heading] is closed by [/subheading]",
                     "notes.txt:3: warning: [subheading] is closed by [/heading]"}},
        // Words of a marker's shape near a marker, outside the blocks; short
        // ones and markers themselves are passed over.
        WarningCase{"UnknownMarkers",
                    "[qoute]\ntext [Heading]x\n[bold]b[/blod]\n[i] [1] [quote] [pre]x[/pre] [[qoute]\n"
                    "[html][qoute][/html] [pre][qoute][/pre]\n[Heading]Chapter[/heading]\n",
                    {"notes.txt:1: warning: unknown marker [qoute]; did you mean [quote]?",
                     "notes.txt:2: warning: unknown marker [Heading]; did you mean [heading]?",
                     "notes.txt:3: warning: unknown marker [/blod]; did you mean [/bold]?",
                     "notes.txt:3: warning: [bold] is not closed on its line",
                     "notes.txt:4: warning: unknown marker [qoute]; did you mean [quote]?",
                     "notes.txt:6: warning: [/heading] ends a line that does not begin with [heading]",
                     "notes.txt:6: warning: unknown marker [Heading]; did you mean [heading]?"},
                    Templates::LineByLine},
        WarningCase{"ReopenedAfterClosing",
                    "[bold]a[/bold] [bold]b\n",
                    {"notes.txt:1: warning: [bold] is not closed on its line"},
                    Templates::LineByLine},
        // Columns of the line as read, its leading blanks counted; one warning a line.
        WarningCase{"InvalidUtf8",
                    "ok\ncaf\xE9 au lait \xE9\n  x\xC3(\n\xE2\x80 \xED\xA0\x80\n",
                    {"notes.txt:2: warning: not valid UTF-8 (byte 0xE9 at column 4)",
                     "notes.txt:3: warning: not valid UTF-8 (byte 0xC3 at column 4)",
                     "notes.txt:4: warning: not valid UTF-8 (byte 0xE2 at column 1)"}},
        WarningCase{"Latin1WithWindowsTemplates", "caf\xE9\n", {}, Templates::WindowsWithoutDash},
        WarningCase{"Latin1WithWindowsTemplatesAndDash", "caf\xE9\n", {}, Templates::Windows},
        WarningCase{
            "TenLinesThenACount", Repeated("[bold]x\n", 25),
            Joined(Numbered(1, 10, "[bold] is not closed on its line"), {"notes.txt: 15 more warnings"}),
            Templates::LineByLine},
        WarningCase{"TenParagraphsThenACount", Repeated("[bold]x\n\n", 25),
                    Joined({"notes.txt:1: warning: [bold] is not closed in its paragraph",
                            "notes.txt:3: warning: [bold] is not closed in its paragraph",
                            "notes.txt:5: warning: [bold] is not closed in its paragraph",
                            "notes.txt:7: warning: [bold] is not closed in its paragraph",
                            "notes.txt:9: warning: [bold] is not closed in its paragraph",
                            "notes.txt:11: warning: [bold] is not closed in its paragraph",
                            "notes.txt:13: warning: [bold] is not closed in its paragraph",
                            "notes.txt:15: warning: [bold] is not closed in its paragraph",
                            "notes.txt:17: warning: [bold] is not closed in its paragraph",
                            "notes.txt:19: warning: [bold] is not closed in its paragraph"},
                           {"notes.txt: 15 more warnings"})},
        WarningCase{
            "OneMore", Repeated("[bold]x\n", 11),
            Joined(Numbered(1, 10, "[bold] is not closed on its line"), {"notes.txt: 1 more warning"}),
            Templates::LineByLine},
        // Told at the end, a block still comes first by the line where it opened.
        WarningCase{"OpenBlockAmongMany", "[pre]\n" + Repeated("[bold]x\n", 12),
                    Joined(Joined({"notes.txt:1: warning: [pre] is not closed before the end of the text"},
                                  Numbered(2, 10, "[bold] is not closed on its line")),
                           {"notes.txt: 3 more warnings"})},
        // Two blocks told at the end, on the line where both opened, keep
        // the order they have in a short list when a full one makes room.
        WarningCase{"TwoOpenBlocksOnOneLineAmongMany", "[pre]a [html]b\n" + Repeated("caf\xE9\n", 11),
                    Joined(Joined({"notes.txt:1: warning: [pre] is not closed before the end of the text",
                                   "notes.txt:1: warning: [html] is not closed before the end of the text"},
                                  Numbered(2, 9, "not valid UTF-8 (byte 0xE9 at column 4)")),
                           {"notes.txt: 3 more warnings"})}),
    [](const auto& test) { return std::string(test.param.name); });

// Parts translated ahead on helper threads count their lines from their own
// start; the warnings must name the lines of the source all the same, also
// those told where a paragraph of joined lines ends with its part.
class PartWarnings : public ::testing::TestWithParam<Templates> {};

// Builds twelve parts with one fault each, works out the expected line numbers while the source
// grows, and converts the same file first on one thread and then with several workers. Both rounds
// are held to the same list, so a line number counted from the start of a part would show up from
// the second part on.
TEST_P(PartWarnings, OnHelpersGiveTheSourceLines) {
    ScratchDirectory dir;
    WriteTemplates(GetParam());
    // The same unclosed [bold] is worded by its line or by its paragraph, depending on whether the
    // templates join lines. The other two kinds of fault read the same under both.
    const std::string notClosed = GetParam() == Templates::LineByLine
                                      ? "[bold] is not closed on its line"
                                      : "[bold] is not closed in its paragraph";
    // Each repeated line is 51 bytes with its newline, so the prose of one part comes to 81,600
    // bytes.
    const std::string prose = Repeated("a line of prose that fills the part up to its size\n", 1600);
    std::string source;
    Lines expected;
    // The number of the line that the next added text will begin on, counted from 1 as the
    // warnings count.
    std::int64_t line = 1;
    // Text must reach the source only through this function, or line falls behind and the expected
    // numbers are wrong. Each newline adds one, so a text of two lines such as the [pre] fault
    // moves it on by two.
    const auto add = [&](const std::string& text) {
        source += text;
        for (char c : text) line += c == '\n';
    };
    for (int part = 0; part < 12; ++part) {
        add(prose);
        const std::string at = std::to_string(line);
        // The three kinds take turns, so each occurs four times in the twelve parts: an inline
        // marker, a bad byte and an open block.
        if (part % 3 == 0) {
            add("[bold]open\n");
            expected.push_back("notes.txt:" + at + ": warning: " + notClosed);
        } else if (part % 3 == 1) {
            add("x\xFF\n");
            // Column 2, since the x before the bad byte is column 1.
            expected.push_back("notes.txt:" + at + ": warning: not valid UTF-8 (byte 0xFF at column 2)");
        } else {
            add("[pre]\ncode\n");
            // The warning names the line of [pre], not the code line after it, and speaks of the
            // part because a part marker always follows.
            expected.push_back("notes.txt:" + at +
                               ": warning: [pre] is not closed before the end of its part");
        }
        add("[next part]\n");
    }
    // Text after the twelfth marker makes the thirteenth part that the status line below counts.
    // It has no fault, so the warnings stay at twelve.
    add("end\n");
    // The list shows ten warnings at most, so those of the last two parts are cut here and appear
    // only in the count added next.
    expected.resize(10);
    expected.push_back("notes.txt: 2 more warnings");
    WriteFile("notes.txt", source);
    // Each round has its own state and templates, so nothing the first conversion recorded can
    // reach the second.
    for (const PartWorkers workers : {PartWorkers::One, PartWorkers::Several}) {
        ConversionState state;
        const auto templates = std::make_unique<TemplateSet>();
        ConvertFile({state, *templates}, "notes.txt", "notes", workers);
        // Compares the characters, not the pointers. A wrong status ends the test here, before the
        // warnings of a failed conversion are compared.
        ASSERT_STREQ(state.StatusText, "Ok (split to 13 files)");
        EXPECT_EQ(SourceWarningLines("notes.txt", state.Warnings), expected)
            << (workers == PartWorkers::One ? "one thread" : "helpers");
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, PartWarnings, ::testing::Values(Templates::Utf8, Templates::LineByLine),
                         [](const auto& test) {
                             // Tells just these two values apart. A further kind of templates in
                             // the list would also be named LineByLine, and GoogleTest refuses
                             // duplicate names, so it needs a name of its own here.
                             return std::string(test.param == Templates::Utf8 ? "Joined" : "LineByLine");
                         });

}  // namespace
}  // namespace movrel
