// What --check-config tells about a configuration file, and how --show-config
// makes a template set visible.
#include "engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "test_support.h"

namespace movrel {
namespace {

using testing::ScratchDirectory;
using testing::WriteFile;

// The path is relative, so each test that calls this creates a ScratchDirectory first. Findings
// come back in the order CheckConfig reports them.
std::vector<ConfigFinding> Check(const std::string& config) {
    WriteFile("movreld.txt", config);
    return CheckConfig("movreld.txt");
}

// Every section with a distinct, harmless content: a file that gives no finding.
std::string CompleteConfig(Section without = static_cast<Section>(kSectionCount)) {
    std::string config = "A complete file.\n";
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        if (static_cast<Section>(i) == without) continue;
        const std::string name(kSections[i].name);
        // The placeholders these two need to make sense.
        const std::string placeholder = static_cast<Section>(i) == Section::Link              ? " $url"
                                        : static_cast<Section>(i) == Section::ListNumberBegin ? " $start"
                                                                                              : "";
        // The braces make each content findable apart from its tag lines: a search for
        // "{Document.Begin}" skips "[Document.Begin]". They also keep the content from starting
        // with a bracket and looking like a tag itself. Distinct names keep the markers distinct.
        config += "[" + name + "]\n{" + name + placeholder + "}\n[/" + name + "]\n";
    }
    return config;
}

using Found = std::pair<ConfigIssue, std::size_t>;  // what, on which line

// The warnings of one small file, its missing sections left aside.
struct FindingCase {
    // Also becomes the suffix of the test's name, so it must be unique in the suite and made of
    // letters, digits or underscores.
    const char* name;
    std::string config;
    std::vector<Found> expected;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// FindingCase. Without it a failure would show the raw bytes of the parameter.
void PrintTo(const FindingCase& c, std::ostream* os) {
    *os << c.name;
}

class ConfigCheckCase : public ::testing::TestWithParam<FindingCase> {};

TEST_P(ConfigCheckCase, WarnsOnTheRightLines) {
    ScratchDirectory dir;
    std::vector<Found> found;
    for (const ConfigFinding& f : Check(GetParam().config)) {
        // Notes are skipped along with missing sections, because a file this small lacks nearly
        // every section. An empty expected list therefore means no other warning, not no finding
        // at all.
        if (f.warning && f.issue != ConfigIssue::Missing) found.emplace_back(f.issue, f.line);
    }
    EXPECT_EQ(found, GetParam().expected);
}

// Leaves six characters in a slot of 256. The Bold sections count no line feeds, so 250 + 7 = 257
// is dropped while the next line, 250 + 6 = 256, still fits.
const std::string k250(250, 'a');
const std::string k256(256, 'a');
// Too long for the author, whose line is expected to be cut rather than dropped.
const std::string k300(300, 'a');
const std::string k600(600, 'b');

INSTANTIATE_TEST_SUITE_P(
    Files, ConfigCheckCase,
    ::testing::Values(
        FindingCase{"LineThatOverfillsASlotIsDroppedAndAShorterOneStillFits",
                    "[Bold.Begin]\n" + k250 + "\n1234567\n123456\n[/Bold.Begin]\n",
                    {{ConfigIssue::LineDropped, 3}}},
        FindingCase{
            "FurtherDropsAreToldOnce",
            "[Bold.Begin]\n" + k256 + "\nx\ny\nz\n[/Bold.Begin]\n[Bold.End]\n" + k256 + "\nx\n[/Bold.End]\n",
            {{ConfigIssue::LineDropped, 3}, {ConfigIssue::LineDropped, 5}, {ConfigIssue::LineDropped, 9}}},
        FindingCase{"DocumentCountsItsLineFeeds",
                    "[Document.Begin]\n" + std::string(2046, 'd') + "\nx\n\n[/Document.Begin]\n",
                    {{ConfigIssue::LineDropped, 3}}},
        FindingCase{"ClosingLineFeedOfAFullSlot",
                    "[Header.Begin]\n" + k256 + "\n[/Header.Begin]\n",
                    {{ConfigIssue::LineFeedDropped, 3}}},
        FindingCase{"LongAuthorIsCut",
                    "[Author.Default]\n" + k300 + "\n[/Author.Default]\n",
                    {{ConfigIssue::LineCut, 2}}},
        FindingCase{"SectionLeftOpenTellsWhereItOpened",
                    "intro\n[Bold.Begin]\n<b>\n",
                    {{ConfigIssue::NeverClosed, 2}}},
        FindingCase{"MisspeltClosingLineSwallowsTheRest",
                    "[Bold.Begin]\n<b>\n[/Bold.Begn]\n[Bold.End]\n</b>\n[/Bold.End]\n"
                    "[Bold.End]\n[/Italic.Begin]\n",
                    {{ConfigIssue::NeverClosed, 1}, {ConfigIssue::TagAsContent, 3}}},
        FindingCase{"TagAsContentOncePerOpening",
                    "[Bold.Begin]\n[Bold.End]\n[Italic.End]\n[/Bold.Begin]\n"
                    "[Italic.Begin]\n[Bold.End]\n[/Italic.Begin]\n",
                    {{ConfigIssue::TagAsContent, 2}, {ConfigIssue::TagAsContent, 6}}},
        FindingCase{"NamesThatOpenNothing",
                    "[bold.begin]\nx\n  [Bold.Begn] remark\n[Notes]\n[Bold.Begin\n[/Bold.End]\n",
                    {{ConfigIssue::UnknownName, 1},
                     {ConfigIssue::UnknownName, 3},
                     {ConfigIssue::UnknownName, 4},
                     {ConfigIssue::UnknownName, 5},
                     {ConfigIssue::StrayClosing, 6}}},
        FindingCase{"PlainCommentaryIsNoTag", "Notes [about] this file\n( [x] )\n[no bracket here\n", {}},
        FindingCase{
            "EmptyWholeLineMarker", "[EOF.Marker]\n\n[/EOF.Marker]\n", {{ConfigIssue::EmptyLineMarker, 1}}},
        FindingCase{"EqualPairAndMarkerBegunByAnEarlierOne",
                    "[Bold.Marker.Prefix]\n*\n[/Bold.Marker.Prefix]\n"
                    "[Bold.Marker.Postfix]\n*\n[/Bold.Marker.Postfix]\n"
                    "[Italic.Marker.Prefix]\n**\n[/Italic.Marker.Prefix]\n"
                    "[Quote.Marker.Prefix]\n>\n[/Quote.Marker.Prefix]\n"
                    "[Quote.Marker.Postfix]\n>\n[/Quote.Marker.Postfix]\n",
                    {{ConfigIssue::ShadowedMarker, 4},
                     {ConfigIssue::ShadowedMarker, 7},
                     {ConfigIssue::ShadowedMarker, 13}}},
        FindingCase{"BlockWithoutEnd",
                    "[HTML.Marker.Prefix]\n<<\n[/HTML.Marker.Prefix]\n",
                    {{ConfigIssue::UnendingBlock, 1}}},
        // The loader reads 511 characters at a time and drops CRs: the line
        // numbers must still be those an editor shows.
        FindingCase{
            "LongLinesAndCrLfKeepLineNumbers",
            "[Bold.Begin]\r\n" + k600 + "\r\n[/Bold.Begn]\r\n[/Bold.Begin]\r\n[Oops]\r\n",
            {{ConfigIssue::LineDropped, 2}, {ConfigIssue::TagAsContent, 3}, {ConfigIssue::UnknownName, 5}}},
        FindingCase{
            "ListsWithoutTheirEndsOrItems",
            "[List.Bullet.Begin]\n<ul>\n[/List.Bullet.Begin]\n[List.Item.Begin]\n<li>\n[/List.Item.Begin]\n"
            "[List.Number.Begin]\n<ol>\n[/List.Number.Begin]\n[List.Number.End]\n</ol>\n[/List.Number.End]\n",
            {{ConfigIssue::PartialList, 1}, {ConfigIssue::PartialList, 0}}},
        FindingCase{
            "LinkWithoutItsAddress", "[Link]\n<a>$text</a>\n[/Link]\n", {{ConfigIssue::LinkNowhere, 1}}},
        FindingCase{"NothingAfterCtrlZIsRead", "[Bold.Begin]\nx\n[/Bold.Begin]\n\x1a[Oops]\n", {}}),
    [](const ::testing::TestParamInfo<FindingCase>& test) { return std::string(test.param.name); });

// Numbered lists without their first number are told, as a note.
TEST(ConfigCheck, NumberedListsFromOneAreANote) {
    ScratchDirectory dir;
    std::string config = CompleteConfig();
    // Seven characters are " $start" without the brace, which is in the search only to pin the end
    // of the content.
    config.replace(config.find(" $start}"), 7, "");
    const std::vector<ConfigFinding> findings = Check(config);
    // An assertion rather than an expectation, since going on with an empty vector would make
    // findings[0] undefined.
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].issue, ConfigIssue::ListFromOne);
    EXPECT_FALSE(findings[0].warning);
}

TEST(ConfigCheck, CompleteFileHasNothingToWarnAbout) {
    ScratchDirectory dir;
    const std::vector<ConfigFinding> findings = Check(CompleteConfig());
    // The streamed message is evaluated only when the expectation fails, so front() is never
    // called on an empty vector.
    EXPECT_TRUE(findings.empty()) << findings.front().message;
}

TEST(ConfigCheck, MissingSectionsWarnButDashOnlyNotes) {
    ScratchDirectory dir;
    std::vector<ConfigFinding> findings = Check(CompleteConfig(Section::QuoteMarkerPrefix));
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].issue, ConfigIssue::Missing);
    EXPECT_EQ(findings[0].section, static_cast<int>(Section::QuoteMarkerPrefix));
    // A section that is absent has no line to point at, so the line is 0.
    EXPECT_EQ(findings[0].line, 0u);
    EXPECT_NE(findings[0].message.find("every empty line opens a quote"), std::string::npos);

    findings = Check(CompleteConfig(Section::Dash));
    ASSERT_EQ(findings.size(), 1u);
    // A missing Dash has its own issue instead of Missing, and by itself it is only a note.
    EXPECT_EQ(findings[0].issue, ConfigIssue::NoDash);
    EXPECT_FALSE(HasWarnings(findings));

    // Without Dash a UTF-8 document would get a byte that is no UTF-8.
    std::string utf8 = CompleteConfig(Section::Dash);
    // Replaces the 16 characters of the content and leaves the tags alone. The declared charset is
    // the only difference from the file above, so it alone turns the note into a warning.
    utf8.replace(utf8.find("{Document.Begin}"), 16, "<meta charset=\"UTF-8\">");
    EXPECT_TRUE(HasWarnings(Check(utf8)));
}

// A Preformat.Dash that no block uses is told, as a note; one that is used, or
// none at all, is not.
TEST(ConfigCheck, IdlePreformatDashIsANote) {
    ScratchDirectory dir;
    // Unlike the quote marker above, this section may be left out without any finding.
    EXPECT_TRUE(Check(CompleteConfig(Section::PreformatDash)).empty());
    std::string empty = CompleteConfig();
    // Only the content goes; its line feed stays, so the section still takes three lines and later
    // line numbers do not shift. The same holds for the 25 characters removed below.
    empty.replace(empty.find("{Preformat.Dash}"), 16, "");
    std::string noBlock = CompleteConfig();
    noBlock.replace(noBlock.find("{Preformat.Marker.Prefix}"), 25, "");
    for (const std::string& config : {empty, noBlock}) {
        std::vector<ConfigFinding> findings;
        for (ConfigFinding& f : Check(config)) {
            // Set aside so that the count below speaks of the dash alone; any other unexpected
            // issue still fails the test.
            if (f.issue != ConfigIssue::UnendingBlock) findings.push_back(std::move(f));
        }
        ASSERT_EQ(findings.size(), 1u);
        EXPECT_EQ(findings[0].issue, ConfigIssue::IdleBlockDash);
        EXPECT_FALSE(findings[0].warning);
        // On the content line of [Preformat.Dash], three lines a section.
        EXPECT_EQ(findings[0].line, 3 * (static_cast<std::size_t>(Section::PreformatDash) + 1) - 1);
    }
}

TEST(ConfigCheck, RepeatedSectionIsANote) {
    ScratchDirectory dir;
    const std::vector<ConfigFinding> findings =
        Check(CompleteConfig() + "[Quote.Begin]\nmore\n[/Quote.Begin]\n");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].issue, ConfigIssue::Repeated);
    EXPECT_FALSE(findings[0].warning);
    // The complete file has 1 + 3 * kSectionCount lines, so the appended section opens on the next
    // one.
    EXPECT_EQ(findings[0].line, 3 * kSectionCount + 2);
}

TEST(ConfigCheck, MissingOrUnreadableFileIsAWarning) {
    ScratchDirectory dir;
    // Opening a FIFO for reading normally blocks until a writer appears, and there is none here. A
    // check that simply opened the path would hang instead of failing.
    ASSERT_EQ(::mkfifo("fifo.txt", 0644), 0);
    const std::pair<const char*, const char*> cases[] = {
        {"absent.txt", "cannot be opened: No such file or directory"},
        {".", "cannot be opened: Is a directory"},
        {"fifo.txt", "cannot be opened: Not a regular file"},
    };
    for (const auto& [path, message] : cases) {
        const std::vector<ConfigFinding> findings = CheckConfig(path);
        ASSERT_EQ(findings.size(), 1u) << path;
        EXPECT_EQ(findings[0].issue, ConfigIssue::CannotOpen);
        EXPECT_EQ(findings[0].message, message);
        EXPECT_TRUE(HasWarnings(findings));
    }
}

// The first page of the process's own memory opens but never reads: the
// check must not pass a file that a conversion refuses.
TEST(ConfigCheck, FileThatFailsToReadIsAWarning) {
    // Linux only: address 0 is not mapped, so opening succeeds and the first read fails with EIO.
    // Nothing is written, so no scratch directory is needed.
    const std::vector<ConfigFinding> findings = CheckConfig("/proc/self/mem");
    ASSERT_EQ(findings.size(), 1u);
    EXPECT_EQ(findings[0].issue, ConfigIssue::CannotOpen);
    EXPECT_EQ(findings[0].line, 1u);
    EXPECT_TRUE(HasWarnings(findings));
    // Taken from strerror so that the test does not depend on the wording of the C library.
    EXPECT_NE(findings[0].message.find(std::strerror(EIO)), std::string::npos) << findings[0].message;
    EXPECT_NE(findings[0].message.find("Fault: Reading default config"), std::string::npos);
}

TEST(ConfigCheck, SuggestsTheNearestNameOnlyForASlip) {
    // Case alone must not hide a match: "Html" differs from "HTML" in three letters and is still
    // found. An unrelated, very short or empty name must give an empty answer rather than a
    // misleading suggestion.
    const std::pair<const char*, const char*> cases[] = {
        {"bold.begin", "Bold.Begin"},
        {"Paragraph.Centre.Begin", "Paragraph.Center.Begin"},
        {"Html.Marker.Prefix", "HTML.Marker.Prefix"},
        {"Dsh", "Dash"},
        {"Notes", ""},
        {"b", ""},
        {"", ""},
    };
    for (const auto& [name, nearest] : cases) EXPECT_EQ(NearestSectionName(name), nearest) << name;
}

TEST(ShowConfig, EscapesWhatATerminalWouldHide) {
    // Valid UTF-8 of two, three or four bytes passes unchanged. A byte that belongs to no valid
    // sequence is escaped by itself, so the three bytes of a surrogate become three escapes. The
    // last case would be U+110000, the first value past the range.
    const std::pair<std::string, std::string> cases[] = {
        {"<p>\n", "<p>\\n"},
        {"a\tb\rc\\d\"e", "a\\tb\\rc\\\\d\\\"e"},
        {"\x01\x1f\x7f", "\\x01\\x1f\\x7f"},
        {"caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x99\x82", "caf\xc3\xa9 \xe2\x80\x93 \xf0\x9f\x99\x82"},
        {"\x96", "\\x96"},                             // the Windows-1252 en dash alone
        {"\xc3", "\\xc3"},                             // a sequence cut short
        {"\xc0\xaf", "\\xc0\\xaf"},                    // an overlong form
        {"\xed\xa0\x80", "\\xed\\xa0\\x80"},           // a surrogate
        {"\xf4\x90\x80\x80", "\\xf4\\x90\\x80\\x80"},  // beyond U+10FFFF
    };
    for (const auto& [text, shown] : cases) EXPECT_EQ(EscapeForDisplay(text), shown);
}

TEST(ShowConfig, ListsEverySlotInDeclaredOrder) {
    TemplateSet templates;
    templates.Set(Section::ParagraphLeftBegin, "<p>\n");
    const std::string shown = DescribeTemplates(templates);
    std::vector<std::string> lines;
    // Counts only text that ends in a line feed, so an unfinished last line would make the size
    // check fail. So would a line feed in a template shown unescaped.
    for (std::size_t start = 0, end; (end = shown.find('\n', start)) != std::string::npos; start = end + 1) {
        lines.push_back(shown.substr(start, end - start));
    }
    ASSERT_EQ(lines.size(), kSectionCount);
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        const std::string name(kSections[i].name);
        // The space after the name keeps a longer name with the same beginning from passing.
        EXPECT_EQ(lines[i].substr(0, name.size() + 1), name + " ") << i;
    }
    const std::string& paragraph = lines[static_cast<std::size_t>(Section::ParagraphLeftBegin)];
    // "<p>" and its line feed make four characters; the escape is longer on display but does not
    // change the count.
    EXPECT_NE(paragraph.find(" 4/256 "), std::string::npos) << paragraph;
    // Seven characters: two quotes, three for the tag, and the backslash and n of the escape.
    EXPECT_EQ(paragraph.substr(paragraph.size() - 7), "\"<p>\\n\"");
    EXPECT_NE(lines[0].find(" 0/2048 \"\""), std::string::npos) << lines[0];
}

}  // namespace
}  // namespace movrel
