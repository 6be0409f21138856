/*
 * Checks how a template file becomes the slots of a TemplateSet and what that set then reports.
 * Most tests write a small movreld.txt, run LoadTemplates over it and compare slots with the text
 * worked out by hand; EventLog hooks into the same load to record what the loader tells a listener
 * line by line. The last two tests need no file: they look at the set's charset answer and at the
 * static section table. A ScratchDirectory is made before the first WriteFile, because the files
 * go by relative names. Loads with clearing start from empty slots, so tests that preset a slot do
 * so to see whether it survives.
 */
#include "template_set.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <iterator>
#include <optional>
#include <ostream>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "test_support.h"

namespace movrel {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// One row of the table below: a whole configuration text and the one slot looked at after loading
// it. Effects on other slots go unnoticed here, so a row that needs two slots checked wants a test
// of its own.
struct LoadCase {
    const char* name;
    std::string config;
    Section section;
    // Compared byte for byte, so a line feed added at a closing line has to be written out.
    std::string expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// LoadCase. With it a failure names the row instead of dumping the struct.
void PrintTo(const LoadCase& c, std::ostream* out) {
    *out << c.name;
}

class LoadTemplatesCase : public ::testing::TestWithParam<LoadCase> {};

// Runs once per row. The load clears first, and the slot is read through both accessors, View and
// Text, which must agree.
TEST_P(LoadTemplatesCase, FillsSlot) {
    ScratchDirectory dir;
    WriteFile("movreld.txt", GetParam().config);
    TemplateSet templates;
    ASSERT_TRUE(LoadTemplates(templates, "movreld.txt", true));
    EXPECT_EQ(templates.View(GetParam().section), GetParam().expected);
    EXPECT_EQ(std::string(templates.Text(GetParam().section)), GetParam().expected);
}

// Leaves six characters free in a 256-character slot: a line of seven would make 257 and is
// dropped whole, while the line of six after it makes exactly 256 and is taken.
const std::string k250(250, 'a');
const std::string k600(600, 'b');

// Row names become test names, so they must be unique and hold only letters, digits and
// underscores. Rows show three ways of filling a slot: raw sections keep lines with their line
// feeds, trimmed ones join lines with nothing between ("<b" and "class=x>" give "<bclass=x>"), and
// the defaults for author and title keep just the last line, even a blank one. In the Ctrl-Z row
// the letter after \x1A must not be a hex digit, or the compiler would read it as part of the
// escape.
INSTANTIATE_TEST_SUITE_P(
    Sections, LoadTemplatesCase,
    ::testing::Values(
        LoadCase{"OpeningAfterBlanksWithRemark", "  \t[Bold.Begin] remark\n<b>\n[/Bold.Begin]\n",
                 Section::BoldBegin, "<b>"},
        LoadCase{"LowerCaseTagOpensNothing", "[bold.begin]\nx\n[/bold.begin]\n", Section::BoldBegin, ""},
        LoadCase{"BlankAfterBracketOpensNothing", "[ Bold.Begin]\nx\n[/Bold.Begin]\n", Section::BoldBegin,
                 ""},
        LoadCase{"LinesOutsideSectionsIgnored",
                 "intro\n[/Bold.Begin]\n[Bold.Begin]\nx\n[/Bold.Begin]\nbetween\n[Nope]\ny\n",
                 Section::BoldBegin, "x"},
        LoadCase{"TrimmedLinesJoinDirectly", "[Bold.Begin]\n  <b \n class=x>\n\n[/Bold.Begin]\n",
                 Section::BoldBegin, "<bclass=x>"},
        LoadCase{"ParagraphGetsLineFeedAtClose", "[Paragraph.Left.Begin]\n <p> \n[/Paragraph.Left.Begin]\n",
                 Section::ParagraphLeftBegin, "<p>\n"},
        LoadCase{"EmptyParagraphHoldsLineFeed", "[Paragraph.Left.Begin]\n[/Paragraph.Left.Begin]\n",
                 Section::ParagraphLeftBegin, "\n"},
        LoadCase{"EmptyBoldStaysEmpty", "[Bold.Begin]\n[/Bold.Begin]\n", Section::BoldBegin, ""},
        LoadCase{"DocumentKeepsLinesWhole", "[Document.Begin]\n  <html>\n\n<body>\n[/Document.Begin]\n",
                 Section::DocumentBegin, "  <html>\n\n<body>\n"},
        LoadCase{"DocumentLastLineWithoutLineFeed", "[Document.End]\n</html>", Section::DocumentEnd,
                 "</html>"},
        LoadCase{"AuthorKeepsLastLineTrimmed", "[Author.Default]\none\ntwo\n  three \n[/Author.Default]\n",
                 Section::AuthorDefault, "three"},
        LoadCase{"TitleDefaultKeepsLastLineTrimmed",
                 "[Title.Default]\nx\n  $name - Site \n[/Title.Default]\n", Section::TitleDefault,
                 "$name - Site"},
        LoadCase{"LinkNextTrimmedAndJoined", "[Link.Next]\n<a href=\"$href\">\n next</a>\n[/Link.Next]\n",
                 Section::LinkNext, "<a href=\"$href\">next</a>"},
        LoadCase{"IndexBeginRaw", "[Index.Begin]\n <ul>\n[/Index.Begin]\n", Section::IndexBegin, " <ul>\n"},
        LoadCase{"AuthorBlankLastLineEmpties", "[Author.Default]\none\n   \n[/Author.Default]\n",
                 Section::AuthorDefault, ""},
        LoadCase{"OtherTagsInsideAreContent",
                 "[Bold.Begin]\n[Italic.Begin]\n[/Italic.Begin]\n[/Bold.Begin]\n", Section::BoldBegin,
                 "[Italic.Begin][/Italic.Begin]"},
        LoadCase{"RepeatedSectionAddsOn",
                 "[Quote.Begin]\na\n[/Quote.Begin]\n[Quote.Begin]\nb\n[/Quote.Begin]\n", Section::QuoteBegin,
                 "ab"},
        LoadCase{"RepeatedLineFeedSectionAddsLineFeeds",
                 "[Header.Begin]\na\n[/Header.Begin]\n[Header.Begin]\nb\n[/Header.Begin]\n",
                 Section::HeaderBegin, "a\nb\n"},
        LoadCase{"UnclosedSectionTakesRest", "[Bold.Begin]\nx\n[Italic.Begin]\n y \n", Section::BoldBegin,
                 "x[Italic.Begin]y"},
        LoadCase{"FullSlotDropsWholeLineAndTakesShorter",
                 "[Bold.Begin]\n" + k250 + "\n1234567\n123456\n[/Bold.Begin]\n", Section::BoldBegin,
                 k250 + "123456"},
        LoadCase{"LongLineArrivesInPieces", "[Bold.Begin]\n" + k600 + "\n[/Bold.Begin]\n", Section::BoldBegin,
                 std::string(89, 'b')},
        LoadCase{"LongRawLineArrivesInPieces", "[Document.Begin]\n" + k600 + "\n[/Document.Begin]\n",
                 Section::DocumentBegin, k600 + "\n"},
        LoadCase{"CrLfReadsAsLf", "[Header.Begin]\r\n<h1>\r\n[/Header.Begin]\r\n[Document.Begin]\r\nA\r\n",
                 Section::DocumentBegin, "A\n"},
        LoadCase{"CtrlZEndsTheFile", "[Bold.Begin]\nx\n\x1Ay\n[/Bold.Begin]\n", Section::BoldBegin, "x"},
        LoadCase{"CodeSectionClosesAtOwnTag", "[Code.Begin]\n<code>\n[/Code.Begin]\nz\n", Section::CodeBegin,
                 "<code>"},
        LoadCase{"DashSectionIsTrimmed", "[Dash]\n &ndash; \n[/Dash]\n", Section::Dash, "&ndash;"},
        // Not taken by [Dash], whose name it ends with.
        LoadCase{"PreformatDashOwnSlot", "[Dash]\n~\n[/Dash]\n[Preformat.Dash]\n - \n[/Preformat.Dash]\n",
                 Section::PreformatDash, "-"}),
    [](const auto& test) { return std::string(test.param.name); });

// A long line's first 511-character piece does not fit a 256-character slot;
// the second piece of 89 does. In a document slot both pieces fit.
TEST(LoadTemplates, DocumentSlotStopsAt2048Characters) {
    ScratchDirectory dir;
    // Only a supply of characters for the two lines cut from it, 500 and 1540 long.
    const std::string line(2040, 'd');
    // The sums: 500 and a line feed make 501. The line of 1540 comes as three pieces of 511 and a
    // last one of 7 with its line feed, which makes 2042. "1234567" with its line feed would reach
    // 2050 and is dropped; "12345" with its own brings the slot to 2048 exactly.
    WriteFile("movreld.txt", "[Document.Begin]\n" + line.substr(0, 500) + "\n" + line.substr(0, 1540) +
                                 "\n1234567\n12345\n[/Document.Begin]\n");
    TemplateSet templates;
    ASSERT_TRUE(LoadTemplates(templates, "movreld.txt", true));
    EXPECT_EQ(templates.Length(Section::DocumentBegin), 2048u);
    // The line feed in front belongs to the long line, which shows that nothing of the dropped
    // line was left between the two.
    EXPECT_TRUE(templates.View(Section::DocumentBegin).ends_with("\n12345\n"));
}

TEST(LoadTemplates, ClearingEmptiesSlotsEvenWithoutAFile) {
    ScratchDirectory dir;
    TemplateSet templates;
    templates.Set(Section::BoldBegin, "<b>");

    // The load reports failure, yet the slots are already emptied: a caller cannot count on the
    // old templates after a failed load with clearing.
    EXPECT_FALSE(LoadTemplates(templates, "movreld.txt", true));
    EXPECT_EQ(templates.Length(Section::BoldBegin), 0u);

    WriteFile("movreld.txt", "");
    // Set again because the failed load emptied it; without this the second load would have
    // nothing to clear. An empty file, unlike an absent one, counts as loaded.
    templates.Set(Section::BoldBegin, "<b>");
    EXPECT_TRUE(LoadTemplates(templates, "movreld.txt", true));
    for (std::size_t i = 0; i < kSectionCount; ++i) EXPECT_EQ(templates.Length(static_cast<Section>(i)), 0u);
}

TEST(LoadTemplates, WithoutClearingSectionsAddToSlots) {
    ScratchDirectory dir;
    WriteFile("movreld.txt", "[Bold.Begin]\n<strong>\n[/Bold.Begin]\n");
    TemplateSet templates;
    templates.Set(Section::BoldBegin, "<b>");
    // The file has no section for this slot, so it shows that a load without clearing leaves
    // unmentioned slots alone, while Bold.Begin is added to.
    templates.Set(Section::BoldEnd, "</b>");
    ASSERT_TRUE(LoadTemplates(templates, "movreld.txt", false));
    EXPECT_EQ(templates.View(Section::BoldBegin), "<b><strong>");
    EXPECT_EQ(templates.View(Section::BoldEnd), "</b>");
}

TEST(LoadTemplates, CrLfFileGivesTheSameSlotsAsLf) {
    ScratchDirectory dir;
    // One section of each kind of content: raw lines, trimmed lines with a line feed at the close,
    // and a last line kept alone. A stray carriage return would show differently in each.
    const std::string lf =
        "[Document.Begin]\n<html>\n  <body>\n[/Document.Begin]\n[Paragraph.Left.Begin]\n<p>\n"
        "[/Paragraph.Left.Begin]\n[Author.Default]\nMe\n[/Author.Default]\n";
    std::string crlf;
    for (char c : lf) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    TemplateSet fromLf, fromCrLf;
    WriteFile("movreld.txt", lf);
    ASSERT_TRUE(LoadTemplates(fromLf, "movreld.txt", true));
    WriteFile("movreld.txt", crlf);
    ASSERT_TRUE(LoadTemplates(fromCrLf, "movreld.txt", true));
    // Goes over all slots, so text landing in a section the file does not name would be found too.
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        EXPECT_EQ(fromLf.View(static_cast<Section>(i)), fromCrLf.View(static_cast<Section>(i)));
    }
}

// Writes down every event the loader tells, one string each.
class EventLog : public LoadListener {
  public:
    std::vector<std::string> events;

    void SectionOpened(Section s, std::size_t line) override { Log(line, "opened", s); }
    void LineIgnored(const char* tag, std::size_t line) override { Log(line, "ignored " + Shown(tag)); }
    // Comes before the event for the line's content, so one line can leave two entries: the tag
    // seen inside an open section, then the same text taken as content.
    void TagAsContent(Section s, const char* tag, std::size_t line) override {
        Log(line, "tag " + Shown(tag) + " in", s);
    }
    void ContentTaken(Section s, std::size_t size, std::size_t line) override {
        Log(line, "took " + std::to_string(size) + " into", s);
    }
    // The size is that of the refused text and held is what the slot already has; together they
    // exceed the capacity, as 17 at 240 does with 256.
    void LineDropped(Section s, std::size_t size, std::size_t held, std::size_t line) override {
        Log(line, "dropped " + std::to_string(size) + " at " + std::to_string(held) + " in", s);
    }
    // Told when the closing line should add its line feed but the slot is full; the section still
    // closes, and that event follows.
    void LineFeedDropped(Section s, std::size_t held, std::size_t line) override {
        Log(line, "dropped line feed at " + std::to_string(held) + " in", s);
    }
    void SectionClosed(Section s, std::size_t line) override { Log(line, "closed", s); }
    // The open section is empty when the text ended outside any section, so it is tested before
    // its name is looked up.
    void ReadingEnded(std::optional<Section> open, int readError, std::size_t line) override {
        std::string what = "ended, error " + std::to_string(readError);
        if (open) what += ", open " + std::string(InfoOf(*open).name);
        Log(line, what);
    }

  private:
    // Strips one line feed and cuts to 20 characters to keep expected strings short. A carriage
    // return is not stripped, so one that reached the listener would show up in the comparison.
    static std::string Shown(const char* tag) {
        std::string text(tag);
        if (!text.empty() && text.back() == '\n') text.pop_back();
        return text.substr(0, 20);
    }
    void Log(std::size_t line, const std::string& what, std::optional<Section> s = std::nullopt) {
        events.push_back(std::to_string(line) + ": " + what + (s ? " " + std::string(InfoOf(*s).name) : ""));
    }
};

TEST(LoadListener, IsToldWhatBecomesOfEveryLine) {
    ScratchDirectory dir;
    WriteFile("movreld.txt", "notes\r\n  [Bold.Begin] remark\r\n" + std::string(240, 'a') +
                                 "\n12345678901234567\n [Italic.End]\n[/Bold.Begin]\n[Header.Begin]\n" +
                                 std::string(256, 'h') + "\n[/Header.Begin]\n[/Stray]\n[Author.Default]\n" +
                                 std::string(600, 'w') + "\n[Document.End]\n");
    TemplateSet templates;
    EventLog log;
    ASSERT_TRUE(LoadTemplates(templates, "movreld.txt", true, &log));
    const std::vector<std::string> expected = {
        "1: ignored notes",
        "2: opened Bold.Begin",
        "3: took 240 into Bold.Begin",
        "4: dropped 17 at 240 in Bold.Begin",
        "5: tag [Italic.End] in Bold.Begin",
        "5: took 12 into Bold.Begin",
        "6: closed Bold.Begin",
        "7: opened Header.Begin",
        "8: took 256 into Header.Begin",
        "9: dropped line feed at 256 in Header.Begin",
        "9: closed Header.Begin",
        "10: ignored [/Stray]",
        "11: opened Author.Default",
        // A line of 600 characters arrives as two pieces of one line.
        "12: took 511 into Author.Default",
        "12: took 89 into Author.Default",
        "13: tag [Document.End] in Author.Default",
        "13: took 14 into Author.Default",
        "14: ended, error 0, open Author.Default",
    };
    EXPECT_EQ(log.events, expected);
}

// The listener only listens: every slot is the same with and without it.
TEST(LoadListener, ChangesNothingThatIsLoaded) {
    ScratchDirectory dir;
    // The sections are picked to overflow: more than 2048 characters of raw text, a full paragraph
    // slot with a line feed still due, an author line over 256, and at the end a section left
    // open. Each takes a path on which the loader has something to tell.
    std::string config = "[Document.Begin]\n  <html>\n" + std::string(2100, 'd') + "\n[/Document.Begin]\n";
    config += "[Paragraph.Left.Begin]\n" + std::string(256, 'p') + "\n[/Paragraph.Left.Begin]\n";
    config += "[Author.Default]\n" + std::string(300, 'a') + "\n[/Author.Default]\n[Bold.Begin]\n<b\n x>\n";
    WriteFile("movreld.txt", config);
    TemplateSet plain, listened;
    EventLog log;
    ASSERT_TRUE(LoadTemplates(plain, "movreld.txt", true));
    ASSERT_TRUE(LoadTemplates(listened, "movreld.txt", true, &log));
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        const Section s = static_cast<Section>(i);
        EXPECT_EQ(plain.View(s), listened.View(s)) << kSections[i].name;
    }
    // Guards against two loads that agree because both took nothing.
    EXPECT_EQ(listened.View(Section::BoldBegin), "<bx>");
}

// A file that opens but cannot be read (the first page of the process's own
// memory, which is never mapped) is no empty template set: the load fails,
// with the reason in errno, and the listener hears of it. A file that does
// not open is not read at all.
TEST(LoadTemplates, ReadErrorAfterOpeningFails) {
    TemplateSet templates;
    EventLog log;
    // Cleared so that the EIO checked below can come only from this load.
    errno = 0;
    EXPECT_FALSE(LoadTemplates(templates, "/proc/self/mem", true, &log));
    EXPECT_EQ(errno, EIO);
    EXPECT_EQ(log.events, std::vector<std::string>{"1: ended, error " + std::to_string(EIO)});

    ScratchDirectory dir;
    // Drops the read error's entry; what follows must leave the log empty.
    log.events.clear();
    for (const char* path : {"absent.txt", "."}) {
        EXPECT_FALSE(LoadTemplates(templates, path, true, &log)) << path;
    }
    EXPECT_EQ(log.events, std::vector<std::string>{});
}

// Whether the templates declare UTF-8, from the frame's first real charset
// attribute, or else from a Dash text that is UTF-8 itself.
TEST(TemplateSet, DeclaresUtf8ByItsFirstCharsetAttributeOrItsDash) {
    struct Case {
        const char* frame;
        const char* dash;
        bool utf8;
    };
    // The third and sixth rows belong together: the same Dash text, plain ASCII and so valid
    // UTF-8, decides when no charset is declared but loses to a declared one. An empty Dash
    // decides nothing, and a lone byte 0x96 is not valid UTF-8. The word charset without a value
    // is passed over and the search goes on, whereas a real attribute ends it, whatever follows.
    const Case cases[] = {
        {"<meta charset=\"utf-8\">", "", true},
        {"<meta http-equiv=\"Content-Type\" content=\"text/html; CharSet = UTF8\">", "", true},
        {"<meta charset='windows-1252'>", "&ndash;", false},
        {"<meta charset=utf-8x>", "", false},
        {"<p>no charset here</p>", "", false},
        {"<p>no charset here</p>", "&ndash;", true},
        {"<p>no charset here</p><meta charset=\"utf-8\">", "", true},
        {"<meta charset=\"iso-8859-1\"><meta charset=\"utf-8\">", "", false},
        {"<meta xcharset=\"utf-8\">", "", false},
        {"<html>", "\xE2\x80\x93", true},
        {"<html>", "\x96", false},
        {"<html>", "", false},
    };
    for (const Case& c : cases) {
        const TemplateSet templates =
            testing::MakeTemplates({{Section::DocumentBegin, c.frame}, {Section::Dash, c.dash}});
        EXPECT_EQ(templates.DeclaresUtf8(), c.utf8) << c.frame << " with Dash " << c.dash;
    }
}

// The 47 sections of the format first, then the optional ones, each with
// whether its closing line adds a line feed.
TEST(TemplateSet, SectionsKeepTheirDeclaredOrderAndCapacities) {
    const std::pair<std::string_view, bool> kOptional[] = {
        {"Dash", false},
        {"Preformat.Dash", false},
        {"Title.Default", false},
        {"Link.Previous", false},
        {"Link.Next", false},
        {"Index.Begin", false},
        {"Index.End", false},
        {"Index.Item", false},
        {"Index.Folder.Begin", false},
        {"Index.Folder.End", false},
        {"Dash.Option", false},
        {"Paragraph.Join", true},
        {"List.Bullet.Begin", true},
        {"List.Bullet.End", true},
        {"List.Number.Begin", true},
        {"List.Number.End", true},
        {"List.Item.Begin", false},
        {"List.Item.End", true},
        {"Link", false},
    };
    // Ties the table's length to the list above: a new optional section must be added to both, at
    // the same place.
    ASSERT_EQ(kSectionCount, 47u + std::size(kOptional));
    EXPECT_EQ(InfoOf(Section::DocumentBegin).name, "Document.Begin");
    EXPECT_EQ(InfoOf(Section::PreformatMarkerPostfix).name, "Preformat.Marker.Postfix");
    EXPECT_EQ(static_cast<int>(Section::PreformatMarkerPostfix), 46);
    int lineFeedSections = 0;
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        const SectionInfo& info = kSections[i];
        EXPECT_EQ(info.capacity, info.kind == ContentKind::Raw ? 2048 : 256) << info.name;
        // Index 46 is the last required section and 47, Dash, the first optional one; a section
        // inserted before that would shift the boundary.
        EXPECT_EQ(IsOptional(static_cast<Section>(i)), i >= 47) << info.name;
        if (i < 47) {
            // Adds a bool as 0 or 1, counting only the first 47 sections; the optional ones are
            // compared one by one instead.
            lineFeedSections += info.lineFeedAtClose;
        } else {
            EXPECT_EQ(info.name, kOptional[i - 47].first);
            EXPECT_EQ(info.lineFeedAtClose, kOptional[i - 47].second) << info.name;
        }
    }
    EXPECT_EQ(lineFeedSections, 10);
    TemplateSet templates;
    // Set cuts text that is too long, here 300 characters to 256, whereas the loader drops a line
    // that does not fit as a whole.
    templates.Set(Section::BoldBegin, std::string(300, 'x'));
    EXPECT_EQ(templates.Length(Section::BoldBegin), 256u);
}

}  // namespace
}  // namespace movrel
