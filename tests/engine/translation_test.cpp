// Source lines to body bytes, through ReadSourceLine and TranslateLine, with
// short visible templates so every expected byte can be read off the case.
#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "conversion_state.h"
#include "line_directives.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

using Overrides = std::vector<std::pair<Section, std::string>>;

// Builds the templates of one case: a shared table of short visible texts, then the case's own
// overrides. Slots the table leaves out keep what a fresh TemplateSet gives. So the default bodies
// show byte 0x96 for a dash and "<br>" in an empty paragraph though neither is set here, and a
// change of those defaults shows up as failing cases.
TemplateSet CaseTemplates(const Overrides& overrides) {
    // Joining, lists, links, option hyphens and the separate dash for preformatted text have no
    // entry here, so a case gets them only through its overrides. The header markers share their
    // first byte on purpose: "== Big ==" also begins and ends with "=", and the bodies hold only
    // while the big header is tried first.
    TemplateSet t = testing::MakeTemplates({
        {Section::ParagraphLeftBegin, "<p>"},
        {Section::ParagraphLeftEnd, "</p>"},
        {Section::ParagraphRightBegin, "<r>"},
        {Section::ParagraphRightEnd, "</r>"},
        {Section::ParagraphCenterBegin, "<c>"},
        {Section::ParagraphCenterEnd, "</c>"},
        {Section::ParagraphLeftMarker, "#left"},
        {Section::ParagraphRightMarker, "#right"},
        {Section::ParagraphCenterMarker, "#center"},
        {Section::BigHeaderMarkerPrefix, "=="},
        {Section::BigHeaderMarkerPostfix, "=="},
        {Section::BigHeaderBegin, "<h1>"},
        {Section::BigHeaderEnd, "</h1>"},
        {Section::HeaderMarkerPrefix, "="},
        {Section::HeaderMarkerPostfix, "="},
        {Section::HeaderBegin, "<h2>"},
        {Section::HeaderEnd, "</h2>"},
        {Section::QuoteMarkerPrefix, ">>>"},
        {Section::QuoteMarkerPostfix, "<<<"},
        {Section::QuoteBegin, "<q>"},
        {Section::QuoteEnd, "</q>"},
        {Section::BoldMarkerPrefix, "[b]"},
        {Section::BoldMarkerPostfix, "[/b]"},
        {Section::BoldBegin, "<b>"},
        {Section::BoldEnd, "</b>"},
        {Section::ItalicMarkerPrefix, "[i]"},
        {Section::ItalicMarkerPostfix, "[/i]"},
        {Section::ItalicBegin, "<i>"},
        {Section::ItalicEnd, "</i>"},
        {Section::UnderlineMarkerPrefix, "[u]"},
        {Section::UnderlineMarkerPostfix, "[/u]"},
        {Section::UnderlineBegin, "<u>"},
        {Section::UnderlineEnd, "</u>"},
        {Section::PreformatMarkerPrefix, "[pre]"},
        {Section::PreformatMarkerPostfix, "[/pre]"},
        {Section::PreformatBegin, "<pre>"},
        {Section::PreformatEnd, "</pre>"},
        {Section::HtmlMarkerPrefix, "{{"},
        {Section::HtmlMarkerPostfix, "}}"},
    });
    // Runs after the table so that a case's text replaces the shared one. An override of "" is not
    // the same as none: it empties the slot, which is how the cases for empty markers are built.
    for (const auto& [section, text] : overrides) t.Set(section, text);
    return t;
}

// One row of the tables below. It stays an aggregate so that rows can be written as brace lists,
// and the order of the fields is the order of the values in every row.
struct TranslationCase {
    // Becomes the last part of the test's name through the lambda at the end of each table.
    // GoogleTest takes only letters, digits and underscores there, and a name may not occur twice
    // in one table.
    const char* name;
    // Goes through a real file, byte for byte, so its line feeds are the line ends the reader
    // sees. A line feed at the very end leaves one more, empty line: "\n \na\n" ends in
    // "<p><br></p>". Being built from a literal, the string stops at the first zero byte.
    std::string source;
    // Stated with plain line feeds; the engine has to write CR LF for each, since InLfForm fails
    // the test on a lone one. A hex escape in a literal takes in every hex digit that follows, so
    // a literal is split after \x96 where a letter such as "a" or a digit comes next.
    std::string body;
    // Empty by default, so a row that is content with the shared table leaves it out.
    Overrides overrides = {};
};

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// TranslationCase. Without it a failure would print the raw bytes of the struct instead of the
// case's name.
void PrintTo(const TranslationCase& c, std::ostream* out) {
    *out << c.name;
}

// Holds no state because each case builds its own. The tables below all instantiate this one
// suite, and their first argument keeps them apart: a case runs as, for instance,
// Inline/Translation.GivesBody/Escapes.
class Translation : public ::testing::TestWithParam<TranslationCase> {};

// Uses the overload of TranslateSource that starts a fresh PartState, so alignment, open blocks
// and the run of blank lines never carry over from one case to the next. That overload also calls
// CloseFrames after the last line, so a paragraph or list still open at the end of the text is
// closed before the bodies are compared.
TEST_P(Translation, GivesBody) {
    const TemplateSet templates = CaseTemplates(GetParam().overrides);
    EXPECT_EQ(testing::TranslateSource(templates, GetParam().source), GetParam().body);
}

// Lengths on both sides of the wrap limit. A blank turns into a line feed once more than 64
// columns stand before it: 64 letters keep the blank, 65 do not. Template text counts at its full
// length, so "<b>" and 62 letters make 65 and wrap, while 61 letters make 64 and stay. An escape
// counts as the one byte it stands for, so "&" and 63 letters are 64 columns although "&amp;" is
// longer. Raw HTML counts nothing, and preformatted text does not wrap even at 100.
const std::string A63(63, 'a'), A64(64, 'a'), A65(65, 'a'), A100(100, 'a');

// A hyphen is a dash when a neighbour in the source line is a blank or a full stop, or when it
// stands at either end of the line. A tab is no blank here, and the source byte counts, not the
// output: in "[b]-x" the neighbour is "]", so the hyphen stays. In "--verbose" only the first one
// has a blank or the line start beside it. Empty lines follow a run: the first after text gets
// "<br>", further ones an empty paragraph, and at the start of a part none gets a break, because
// StartBody sets BlankRun to 1.
INSTANTIATE_TEST_SUITE_P(
    Inline, Translation,
    ::testing::Values(
        TranslationCase{"Escapes", "a \"b\" & <c>", "<p>a &quot;b&quot; &amp; &lt;c&gt;</p>"},
        TranslationCase{"OtherBytesUnchanged", "x\t\x01\xE9\xFFy", "<p>x\t\x01\xE9\xFFy</p>"},
        TranslationCase{"DashBetweenBlanks", "a - b", "<p>a \x96 b</p>"},
        TranslationCase{"HyphensInsideWordsStay", "well-known x--y a\t-b", "<p>well-known x--y a\t-b</p>"},
        TranslationCase{"DashAtEdgesAndFullStops", "-a 1.-2 3-.4 z-",
                        "<p>\x96"
                        "a 1.\x96"
                        "2 3\x96.4 z\x96</p>"},
        TranslationCase{"DashAfterMarkerSeesSourceByte", "[b]-x", "<p><b>-x</p>"},
        TranslationCase{"DashSlotEntity", "a - b", "<p>a &ndash; b</p>", {{Section::Dash, "&ndash;"}}},
        TranslationCase{
            "DashSlotUtf8", "a - b", "<p>a \xE2\x80\x93 b</p>", {{Section::Dash, "\xE2\x80\x93"}}},
        // Code in a block keeps its hyphens when the templates ask for it;
        // outside the block, and without the slot, the Dash rule holds.
        TranslationCase{"PreformatDashInBlockOnly",
                        "a - b [pre] -x --y z- [/pre]c -",
                        "<p>a &ndash; b <pre> -x --y z- </pre>c &ndash;</p>",
                        {{Section::Dash, "&ndash;"}, {Section::PreformatDash, "-"}}},
        TranslationCase{"PreformatDashAcrossLines",
                        "[pre]\n-#ifndef X\n@@ -489,7 @@\n[/pre] -",
                        "<p><pre>\n-#ifndef X\n@@ -489,7 @@\n</pre> \x96</p>",
                        {{Section::PreformatDash, "-"}}},
        TranslationCase{"NoPreformatDashBlocksAsBefore",
                        "[pre] - [/pre]",
                        "<p><pre> &ndash; </pre></p>",
                        {{Section::Dash, "&ndash;"}}},
        // Options of commands keep their hyphens where the templates ask for
        // it; a hyphen between blanks, before a blank or a full stop, after a
        // full stop or at the line's end is still a dash, as is one in a block.
        TranslationCase{"OptionHyphens",
                        "Use -v or --verbose, -0300 and find -exec: a - b, a -- b, 1.-2, -.5 and x -",
                        "<p>Use -v or --verbose, -0300 and find -exec: a &ndash; b, a &ndash;&ndash; b, "
                        "1.&ndash;2, &ndash;.5\nand x &ndash;</p>",
                        {{Section::Dash, "&ndash;"}, {Section::DashOption, "-"}}},
        TranslationCase{"OptionHyphenAtLineStartAndAfterMarker",
                        "-v [b]-x[/b] (-y) [pre] -z [/pre]",
                        "<p>+v <b>-x</b> (-y) <pre> \x96z </pre></p>",
                        {{Section::DashOption, "+"}}},
        TranslationCase{"NoOptionTextOptionsAreDashes", "-v --verbose", "<p>\x96v \x96-verbose</p>"},
        TranslationCase{"NoWrapAt64", A64 + " word", "<p>" + A64 + " word</p>"},
        TranslationCase{"WrapAfter65", A65 + " word", "<p>" + A65 + "\nword</p>"},
        TranslationCase{"WrapRestartsAtOne", A65 + " " + A63 + " x y",
                        "<p>" + A65 + "\n" + A63 + " x\ny</p>"},
        TranslationCase{"TemplateLengthCounts", "[b]" + std::string(62, 'a') + " z",
                        "<p><b>" + std::string(62, 'a') + "\nz</p>"},
        TranslationCase{"TemplateLengthBelowLimit", "[b]" + std::string(61, 'a') + " z",
                        "<p><b>" + std::string(61, 'a') + " z</p>"},
        TranslationCase{"EscapeCountsOne", "&" + A64 + " z\n&" + A63 + " y",
                        "<p>&amp;" + A64 + "\nz</p><p>&amp;" + A63 + " y</p>"},
        TranslationCase{"NoWrapInPreformat", "[pre]" + A100 + " z\n" + A100 + " z[/pre]",
                        "<p><pre>" + A100 + " z\n" + A100 + " z</pre></p>"},
        TranslationCase{"RawHtmlByteForByte", "{{<a href=\"x&y\">}}t - u", "<p><a href=\"x&y\">t \x96 u</p>"},
        TranslationCase{"RawHtmlCountsNoColumns", "{{" + A100 + "}}" + A64 + " z",
                        "<p>" + A100 + A64 + " z</p>"},
        TranslationCase{"RawHtmlKeepsLeadingBlanksOfNextLine", "{{<div>\n   <b>  \n}}x",
                        "<p><div>\n   <b>\nx</p>"},
        TranslationCase{"HtmlMidLineEndsWithLineFeed", "a \"q\" {{<i>\"x\"</i>",
                        "<p>a &quot;q&quot; <i>\"x\"</i>\n"},
        TranslationCase{"PostfixOutsideBlockIsText",
                        "a >> b",
                        "<p>a &gt;&gt; b</p>",
                        {{Section::HtmlMarkerPostfix, ">>"}}},
        TranslationCase{"EmptyHtmlPostfixNeverEnds",
                        "{{<x>\n}}y\n#center",
                        "<p><x>\n}}y\n#center\n",
                        {{Section::HtmlMarkerPostfix, ""}}},
        TranslationCase{"SamePrefixAndPostfix",
                        "**a**",
                        "<p><b>a<b></p>",
                        {{Section::BoldMarkerPrefix, "**"}, {Section::BoldMarkerPostfix, "**"}}},
        TranslationCase{"EarlierMarkerWinsOnSharedStart", "[/b][/i][i][u]x[/u]",
                        "<p></b></i><i><u>x</u></p>"},
        TranslationCase{"EmptyMarkersNeverMatch",
                        "a[b]b",
                        "<p>a[b]b</p>",
                        {{Section::BoldMarkerPrefix, ""}, {Section::ItalicMarkerPrefix, ""}}},
        TranslationCase{"BlockOpenedMidLine", "a [pre]b\nc [/pre] d", "<p>a <pre>b\nc </pre> d</p>"},
        TranslationCase{"PreformatLinesKeepBlanks", "[pre]\n  x  \n[/pre]", "<p><pre>\n  x  \n</pre></p>"},
        TranslationCase{"EmptyLineInPreformatIsLineFeedOnly", "x[pre]\n\n[/pre]\n\ny",
                        "<p>x<pre>\n\n</pre></p><p><br></p><p>y</p>"},
        TranslationCase{"BlankLineRule", "a\n\n\nb", "<p>a</p><p><br></p><p></p><p>b</p>"},
        TranslationCase{"NoBreakAtStartOfPart", "\n \na\n", "<p></p><p></p><p>a</p><p><br></p>"}),
    [](const auto& test) { return std::string(test.param.name); });

// These cases fix the order in which a line is tested: quote markers before headers, the big
// header before the small one, and none of them inside an open block. Prefix and postfix need
// bytes of their own: "==" is too short for a big header but makes an empty small one, and a
// single "=" is a paragraph. An empty quote or alignment marker matches empty lines, unlike an
// empty inline marker, which matches nothing. An empty header prefix switches that header off,
// while an empty postfix lets the header run to the line's end.
INSTANTIATE_TEST_SUITE_P(
    Directives, Translation,
    ::testing::Values(
        TranslationCase{"QuoteMarkersWithBlanks", "  >>>  \na\n<<<", "<q><p>a</p></q>"},
        TranslationCase{"QuoteMarkerWithTextIsParagraph", ">>> x", "<p>&gt;&gt;&gt; x</p>"},
        TranslationCase{"QuoteEndWithoutBegin", "<<<", "</q>"},
        TranslationCase{"EmptyQuoteMarkerClaimsEmptyLines",
                        "a\n\nb\n",
                        "<p>a</p><q><p>b</p><q>",
                        {{Section::QuoteMarkerPrefix, ""}}},
        TranslationCase{"EmptyAlignmentMarkerClaimsEmptyLines",
                        "a\n\nb",
                        "<p>a</p><r>b</r>",
                        {{Section::ParagraphRightMarker, ""}}},
        TranslationCase{"AlignmentStaysForEmptyLines", "#center\na\n\n#right\nb\n#left\nc",
                        "<c>a</c><c><br></c><r>b</r><p>c</p>"},
        TranslationCase{"TitleAndAuthorAppendNothing", "$title T\n$authorA\nx", "<p>x</p>"},
        TranslationCase{"KeywordInCapitalsIsText", "$TITLE x", "<p>$TITLE x</p>"},
        TranslationCase{"BigHeaderAndHeader", "== Big ==\n= Small =", "<h1>Big</h1><h2>Small</h2>"},
        TranslationCase{"BigHeaderKeepsInnerHeaderMarkers", "== = x = ==", "<h1>= x =</h1>"},
        TranslationCase{"HeaderIgnoresAlignment", "#right\n= h =\nx", "<h2>h</h2><r>x</r>"},
        TranslationCase{"MarkersMayNotShareBytes", "==\n=", "<h2></h2><p>=</p>"},
        TranslationCase{"EmptyHeaderAfterParagraphGetsBreak", "a\n=  =", "<p>a</p><h2><br></h2>"},
        TranslationCase{
            "HeaderWithEmptyPostfix", "= x y", "<h2>x y</h2>", {{Section::HeaderMarkerPostfix, ""}}},
        TranslationCase{"EmptyBigHeaderPrefixFallsToHeader",
                        "== x ==",
                        "<h2>= x =</h2>",
                        {{Section::BigHeaderMarkerPrefix, ""}}},
        TranslationCase{"NoHeaderWithoutPrefixes",
                        "== x ==",
                        "<p>== x ==</p>",
                        {{Section::BigHeaderMarkerPrefix, ""}, {Section::HeaderMarkerPrefix, ""}}},
        TranslationCase{"QuoteWinsOverHeader", "=q=", "<q>", {{Section::QuoteMarkerPrefix, "=q="}}},
        TranslationCase{"DirectivesInsideBlocksAreText", "[pre]\n>>>\n#center\n$title x\n= h =\n[/pre]",
                        "<p><pre>\n&gt;&gt;&gt;\n#center\n$title x\n= h =\n</pre></p>"},
        TranslationCase{"DirectivesInsideRawHtmlAreCopied", "{{\n#center\n}}", "<p>\n#center\n</p>"}),
    [](const auto& test) { return std::string(test.param.name); });

// Setting this slot also changes what an empty line does: it ends the paragraph and writes
// nothing, where without the slot it would give a paragraph of its own. So "a\nb\n\nc" gives two
// paragraphs with it and four without. The text itself is what goes between the joined lines.
const Overrides kJoined = {{Section::ParagraphJoin, "\n"}};

// Consecutive ordinary lines of one alignment make one paragraph; every
// other kind of line ends it, the end of the text too.
INSTANTIATE_TEST_SUITE_P(
    Joining, Translation,
    ::testing::Values(
        TranslationCase{"LinesJoinUpToAnEmptyLine", "a\nb\n\nc\nd", "<p>a\nb</p><p>c\nd</p>", kJoined},
        TranslationCase{"EmptyLinesGiveNothing", "\n\na\n\n\nb\n", "<p>a</p><p>b</p>", kJoined},
        TranslationCase{"DirectivesEndTheParagraph", "a\n>>>\nb\nc\n<<<\n#right\nd\ne\n$title T\nf",
                        "<p>a</p><q><p>b\nc</p></q><r>d\ne</r><r>f</r>", kJoined},
        TranslationCase{"HeadersEndTheParagraph",
                        "a\n== B ==\nc\n= =", "<p>a</p><h1>B</h1><p>c</p><h2><br></h2>", kJoined},
        TranslationCase{"InlineMarkersSpanLines", "[b]a\nb[/b] [i]c\nd[/i]", "<p><b>a\nb</b> <i>c\nd</i></p>",
                        kJoined},
        // A block opened in a paragraph ends it where the block closes, as a
        // line's block ends its line.
        TranslationCase{"BlockInsideAParagraph", "a\nb [pre]x\n\ny[/pre] z\nw",
                        "<p>a\nb <pre>x\n\ny</pre> z</p><p>w</p>", kJoined},
        TranslationCase{"RawHtmlInsideAParagraph", "a\n{{<x>\n}} b\nc", "<p>a\n<x>\n b</p><p>c</p>", kJoined},
        TranslationCase{"JoinTextOfTheTemplates", "a\nb", "<p>a b</p>", {{Section::ParagraphJoin, " "}}},
        // Each source line wraps on its own.
        TranslationCase{"WrapCountsEachLine", A64 + "\n" + A64 + " x", "<p>" + A64 + "\n" + A64 + " x</p>",
                        kJoined},
        TranslationCase{"NoJoinWithoutTheSection", "a\nb\n\nc", "<p>a</p><p>b</p><p><br></p><p>c</p>"}),
    [](const auto& test) { return std::string(test.param.name); });

// Overrides that switch lists on. With `joined`, an indented line continues the item above it, so
// "- a\n  b" would be one item; without it the same line ends the list and becomes a paragraph.
// With `numbers` false, numbered lines stay ordinary text.
Overrides Lists(bool joined = false, bool numbers = true) {
    // The closing text for numbered lists is set in either case, so the case without numbers shows
    // that the opening slot alone decides whether "1. b" is an item.
    Overrides o = {{Section::ListBulletBegin, "<ul>"},
                   {Section::ListBulletEnd, "</ul>"},
                   {Section::ListItemBegin, "<li>"},
                   {Section::ListItemEnd, "</li>"},
                   {Section::ListNumberEnd, "</ol>"}};
    // $start is filled with the number of the list's first item, without leading zeros: "007. x"
    // gives 7. Later numbers are not looked at, so "3. x" followed by "4)  y" is one list that
    // starts at 3.
    if (numbers) o.emplace_back(Section::ListNumberBegin, "<ol start=\"$start\">");
    // The same text as kJoined, so joined list items and joined paragraphs are held to one rule.
    if (joined) o.emplace_back(Section::ParagraphJoin, "\n");
    return o;
}

// Items of one kind in a row make one list; any other line ends it, and so
// does the end of the text.
INSTANTIATE_TEST_SUITE_P(
    Lists, Translation,
    ::testing::Values(
        TranslationCase{"Bullets", "- a\n* b\nc", "<ul><li>a</li><li>b</li></ul><p>c</p>", Lists()},
        TranslationCase{"NumbersKeepTheFirst", "3. x\n4)  y\n\nz",
                        "<ol start=\"3\"><li>x</li><li>y</li></ol><p><br></p><p>z</p>", Lists()},
        TranslationCase{"LeadingZerosLeftOut", "007. x\n0. y", "<ol start=\"7\"><li>x</li><li>y</li></ol>",
                        Lists()},
        TranslationCase{"AnotherKindIsAnotherList", "- a\n1. b\n* c",
                        "<ul><li>a</li></ul><ol start=\"1\"><li>b</li></ol><ul><li>c</li></ul>", Lists()},
        TranslationCase{"NoItems", "*a\n1.5 b\n1234567890. x\n2024 was\n*\n2.\n3)x",
                        "<p>*a</p><p>1.5 b</p><p>1234567890. x</p><p>2024 was</p><p>*</p><p>2.</p><p>3)x</p>",
                        Lists()},
        TranslationCase{"NumbersOnlyWhereGiven", "- a\n1. b", "<ul><li>a</li></ul><p>1. b</p>",
                        Lists(false, false)},
        TranslationCase{"ListsIgnoreTheAlignment", "#right\n- a\nb", "<ul><li>a</li></ul><r>b</r>", Lists()},
        TranslationCase{"DirectivesAndHeadersEndTheList", "- a\n>>>\n- b\n<<<\n- c\n= h =",
                        "<ul><li>a</li></ul><q><ul><li>b</li></ul></q><ul><li>c</li></ul><h2>h</h2>",
                        Lists()},
        TranslationCase{"AnIndentedLineEndsTheListUnlessJoined", "- a\n  b", "<ul><li>a</li></ul><p>b</p>",
                        Lists()},
        TranslationCase{"IndentedLinesJoinTheItem", "- a\n  more\n- [b]b\n  c[/b]\nd\n  e\n\n- f",
                        "<ul><li>a\nmore</li><li><b>b\nc</b></li></ul><p>d\ne</p><ul><li>f</li></ul>",
                        Lists(true)},
        TranslationCase{"ABlockInAnItemEndsItWhereItCloses", "- a [pre]x\n\ny[/pre] z\n- b",
                        "<ul><li>a <pre>x\n\ny</pre> z</li><li>b</li></ul>", Lists()},
        TranslationCase{"ABlockInAJoinedItem", "- a [pre]x\ny[/pre] z\n  w\n- b",
                        "<ul><li>a <pre>x\ny</pre> z</li></ul><p>w</p><ul><li>b</li></ul>", Lists(true)},
        TranslationCase{"TheEndOfTheTextEndsTheList", "x\n- a", "<p>x</p><ul><li>a</li></ul>", Lists(true)},
        TranslationCase{"ItemTextIsTranslated", "- -v & <x> - y",
                        "<ul><li>\x96v &amp; &lt;x&gt; \x96 y</li></ul>", Lists()}),
    [](const auto& test) { return std::string(test.param.name); });

const Overrides kLinks = {{Section::Link, "<a href=\"$url\">$text</a>"}};

// Returns `piece` written `times` times, or an empty string for zero. It spells out the escaped
// form of a run: 40 ampersands in an address become 40 times "&amp;" at each placeholder, far more
// than the 64 bytes StartBody reserves for the body.
std::string S_Repeated(std::string_view piece, std::size_t times) {
    std::string text;
    for (std::size_t i = 0; i < times; ++i) text += piece;
    return text;
}

// Bare web and e-mail addresses through the Link template, outside the blocks.
INSTANTIATE_TEST_SUITE_P(
    Links, Translation,
    ::testing::Values(
        TranslationCase{
            "WebAddress", "See https://example.com/a-b for more.",
            "<p>See <a href=\"https://example.com/a-b\">https://example.com/a-b</a> for more.</p>", kLinks},
        TranslationCase{"WwwAndMail", "www.example.org, or mail a.b@example.com!",
                        "<p><a href=\"http://www.example.org\">www.example.org</a>, or mail "
                        "<a href=\"mailto:a.b@example.com\">a.b@example.com</a>!</p>",
                        kLinks},
        TranslationCase{
            "EscapedInBoth", "(http://x.org/?a=\"1\"&b=2)",
            "<p>(<a "
            "href=\"http://x.org/?a=&quot;1&quot;&amp;b=2\">http://x.org/?a=&quot;1&quot;&amp;b=2</a>)</p>",
            kLinks},
        TranslationCase{"MarkersAroundAndAfter", "[b]see[/b] http://x.org[/b] - [i]ftp://y.org/z[/i]",
                        "<p><b>see</b> <a href=\"http://x.org\">http://x.org</a></b> \x96 <i><a "
                        "href=\"ftp://y.org/z\">ftp://y.org/z</a></i></p>",
                        kLinks},
        TranslationCase{
            "NoLinkInBlocks", "[pre]http://x.org[/pre] {{http://y.org}} http://z.org",
            "<p><pre>http://x.org</pre> http://y.org <a href=\"http://z.org\">http://z.org</a></p>", kLinks},
        TranslationCase{"NoLinkInABlockAcrossLines", "[pre]\nhttp://x.org\n[/pre] http://y.org",
                        "<p><pre>\nhttp://x.org\n</pre> <a href=\"http://y.org\">http://y.org</a></p>",
                        kLinks},
        // A link counts the columns of the text it shows.
        TranslationCase{"WrapCountsTheShownText",
                        std::string(50, 'a') + " http://x.org/" + std::string(10, 'b') + " c",
                        "<p>" + std::string(50, 'a') + " <a href=\"http://x.org/" + std::string(10, 'b') +
                            "\">http://x.org/" + std::string(10, 'b') + "</a>\nc</p>",
                        kLinks},
        // Each placeholder filled, however many; a "$" of none stays as it is.
        TranslationCase{"EveryPlaceholderOfTheTemplate",
                        "www.x.org/" + std::string(40, '&'),
                        "<p>$ $http://www.x.org/" + S_Repeated("&amp;", 40) + "www.x.org/" +
                            S_Repeated("&amp;", 40) + "$tex$http://www.x.org/" + S_Repeated("&amp;", 40) +
                            "</p>",
                        {{Section::Link, "$ $$url$text$tex$$url"}}},
        // A marker that begins where an address would, its first byte one
        // an address may hold: the address after it is the link.
        TranslationCase{"MarkerAtTheStartOfAnAddress",
                        "_me@x.org/_ .u@y.org",
                        "<p><i><a href=\"mailto:me@x.org\">me@x.org</a></i> <u>@y.org</p>",
                        {{Section::Link, "<a href=\"$url\">$text</a>"},
                         {Section::ItalicMarkerPrefix, "_"},
                         {Section::ItalicMarkerPostfix, "/_"},
                         {Section::UnderlineMarkerPrefix, ".u"}}},
        TranslationCase{"NoLinkWithoutTheSection", "http://x.org a@b.org", "<p>http://x.org a@b.org</p>"},
        TranslationCase{"NotLinks", "a@b, http://, x@y. xhttp://y.org xwww.x.org",
                        "<p>a@b, http://, x@y. xhttp://y.org xwww.x.org</p>", kLinks}),
    [](const auto& test) { return std::string(test.param.name); });

// Title and author lines add nothing to the body, so this test reads the state itself. It needs a
// ConversionState for that, which the helpers accept as the PartState they work on.
TEST(TranslateLine, TitleAndAuthorLinesSetTrimmedCutValues) {
    const TemplateSet templates = CaseTemplates({});
    ConversionState state;
    testing::StartBody(state);
    // No blank is needed between keyword and value, and blanks around the value are dropped:
    // "$titleFoo bar  " gives "Foo bar". The author is longer than the state keeps, so that the
    // cut can be seen.
    testing::TranslateSource(state, templates, "$titleFoo bar  \n$author " + std::string(300, 'w'));
    EXPECT_STREQ(state.Title, "Foo bar");
    // Of the 300 letters 256 remain. The conversion to std::string stops at the first zero byte,
    // so the check also covers where the cut value ends.
    EXPECT_EQ(std::string(state.Author), std::string(256, 'w'));
    // A keyword without a value clears what an earlier line set. The state is used again without
    // StartBody, so "Foo bar" is still in it when this line is read.
    testing::TranslateSource(state, templates, "$title");
    EXPECT_STREQ(state.Title, "");
}

// A state whose body was never reserved, as a caller of the engine may hold
// one: the first line grows the body instead of storing through a null one.
// An empty paragraph opening appends nothing before the line's own text.
TEST(TranslateLine, GrowsABodyNeverReserved) {
    // With the opening text empty, the expected body has three closing tags and no opening one.
    const TemplateSet templates = CaseTemplates({{Section::ParagraphLeftBegin, ""}});
    ConversionState state;
    // StartBody is left out on purpose, as it would reserve the body. The empty line follows a
    // paragraph and so still gets its "<br>", which shows that the run of blank lines is tracked
    // in a state nobody prepared.
    EXPECT_EQ(testing::TranslateSource(state, templates, "a [b]x[/b]\n\nb"), "a <b>x</b></p><br></p>b</p>");
}

}  // namespace
}  // namespace movrel
