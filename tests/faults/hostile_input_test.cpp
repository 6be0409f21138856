// Hostile sources and configurations: a line of 100 MB, binary bytes,
// 100,000 sections, sources of nothing but markers, and a source too large to
// hold in memory. Each converts, or ends in a fault message; none crashes,
// cuts a document or writes past a slot.
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <ostream>
#include <string>
#include <vector>

#include "fault_support.h"

#if defined(__SANITIZE_ADDRESS__)
// A request larger than the sanitizer's allocator serves must come back as a
// null pointer, as it does from the system's allocator, not end the process.
extern "C" const char* __asan_default_options() {
    return "allocator_may_return_null=1";
}
#endif

namespace movrel::faults {
namespace {

using HostileInput = ScratchTest;

struct HugeLineCase {
    const char* name;
    std::string_view pattern;
    std::size_t longestLine;  // of the body on disk, CR included
};

void PrintTo(const HugeLineCase& c, std::ostream* out) {
    *out << c.name;
}

class HugeLine : public ScratchTest, public ::testing::WithParamInterface<HugeLineCase> {};

TEST_P(HugeLine, IsConvertedWhole) {
    constexpr std::size_t kSize = 100u << 20;
    const std::string_view pattern = GetParam().pattern;
    std::string source;
    source.reserve(kSize);
    while (source.size() < kSize) source += pattern;
    WriteFile("huge.txt", source);
    source.clear();
    source.shrink_to_fit();

    ASSERT_EQ(Convert("huge.txt", "out/huge"), "Ok");
    const std::string document = ReadFile("out/huge.htm");
    const std::string head = "<html>Untitled\r\n\r\n<p>\r\n";
    const std::string tail = "</p>\r\n\r\n</html>\r\n";
    ASSERT_TRUE(document.starts_with(head));
    ASSERT_TRUE(document.ends_with(tail));
    const std::string_view body(document.data() + head.size(), document.size() - head.size() - tail.size());
    // Every character arrives; blanks past column 64 turn into line breaks.
    EXPECT_EQ(static_cast<std::size_t>(std::count(body.begin(), body.end(), pattern[0])),
              kSize / pattern.size());
    std::size_t longest = 0;
    for (std::size_t start = 0, lf; start < body.size(); start = lf + 1) {
        lf = std::min(body.find('\n', start), body.size());
        longest = std::max(longest, lf - start);
    }
    EXPECT_EQ(longest, GetParam().longestLine);
}

INSTANTIATE_TEST_SUITE_P(Hostile, HugeLine,
                         ::testing::Values(HugeLineCase{"OneRun", "x", 100u << 20},
                                           // 13 words, 12 blanks and the CR of the break.
                                           HugeLineCase{"Words", "word ", 70}),
                         [](const auto& test) { return std::string(test.param.name); });

// Bytes 255 down to 1, without the three that end a line or the text.
std::string S_EveryByteDescending() {
    std::string line;
    for (int b = 255; b >= 1; --b) {
        if (b != '\n' && b != '\r' && b != 26) line += static_cast<char>(b);
    }
    return line;
}

// What that line becomes: blanks at its end trimmed, four characters
// escaped, and the hyphen (a full stop before it) a free-standing one.
std::string S_EveryByteTranslated() {
    std::string text;
    for (int b = 255; b > 32; --b) {
        switch (b) {
            case '"':
                text += "&quot;";
                break;
            case '&':
                text += "&amp;";
                break;
            case '<':
                text += "&lt;";
                break;
            case '>':
                text += "&gt;";
                break;
            case '-':
                text += '\x96';
                break;
            default:
                text += static_cast<char>(b);
        }
    }
    return text;
}

struct BinaryCase {
    const char* name;
    std::string source;
    std::string body;
};

void PrintTo(const BinaryCase& c, std::ostream* out) {
    *out << c.name;
}

class BinarySource : public ScratchTest, public ::testing::WithParamInterface<BinaryCase> {};

TEST_P(BinarySource, GivesTheTextModeReading) {
    WriteFile("binary.txt", GetParam().source);
    EXPECT_EQ(Convert("binary.txt", "out/binary"), "Ok");
    EXPECT_EQ(ReadFile("out/binary.htm"), DocumentWithBody(GetParam().body));
}

using namespace std::string_literals;

INSTANTIATE_TEST_SUITE_P(
    Hostile, BinarySource,
    ::testing::Values(
        // A zero byte ends the line's text; the next line is read as usual.
        BinaryCase{"Nul", "ab\0cd\nef"s, "<p>\nab</p>\n<p>\nef</p>\n"},
        // An empty line equals the empty quote marker of the configuration.
        BinaryCase{"OnlyNuls", "\0\0\0"s, ""},
        BinaryCase{"HighBytes", "\xff\xfe\x80\x96\xff", "<p>\n\xff\xfe\x80\x96\xff</p>\n"},
        BinaryCase{"EveryByte", S_EveryByteDescending(), "<p>\n" + S_EveryByteTranslated() + "</p>\n"},
        // Control bytes are blanks and trimmed; Ctrl-Z ends the source.
        BinaryCase{"ControlBytes", "\x01\x1f x \x07\x1b", "<p>\nx</p>\n"},
        BinaryCase{"CtrlZ", "a\r\nb\x1a\nnever\n\xff", "<p>\na</p>\n<p>\nb</p>\n"}),
    [](const auto& test) { return std::string(test.param.name); });

// Zero bytes and 0xFF in the configuration: a zero ends a line's text there,
// and 0xFF is a marker byte like any other.
TEST_F(HostileInput, BinaryConfiguration) {
    WriteFile(kConfigFileName, std::string(kConfig) +
                                   "[Bold.Marker.Prefix]\n\xff\xff\n[/Bold.Marker.Prefix]\n"
                                   "[Bold.Begin]\0 ignored\n<b>\0ignored too\n[/Bold.Begin]\n"
                                   "\0[Bold.End]\n</b>\n[/Bold.End]\n"s);
    WriteFile("bold.txt", "\xff\xffhi\xff");
    EXPECT_EQ(Convert("bold.txt", "out/bold"), "Ok");
    EXPECT_EQ(ReadFile("out/bold.htm"), DocumentOf("<b>hi\xff"));
}

struct ManySectionsCase {
    const char* name;
    std::string oneSection;  // repeated 100,000 times after kConfig
    Section slot;
    std::string slotText;
};

void PrintTo(const ManySectionsCase& c, std::ostream* out) {
    *out << c.name;
}

class ManySections : public ScratchTest, public ::testing::WithParamInterface<ManySectionsCase> {};

TEST_P(ManySections, FillSlotsOnlyToTheirCapacity) {
    std::string config(kConfig);
    for (int i = 0; i < 100000; ++i) config += GetParam().oneSection;
    WriteFile(kConfigFileName, config);
    WriteFile("x.txt", "x");

    EXPECT_EQ(Convert("x.txt", "out/x"), "Ok");
    EXPECT_EQ(templates_.View(GetParam().slot), GetParam().slotText);
    EXPECT_EQ(templates_.View(Section::EofMarker), "----");
}

// The process's address space now, from VmSize in /proc/self/status.
[[maybe_unused]] rlim_t S_AddressSpaceInUse() {
    std::ifstream status("/proc/self/status");
    std::string field;
    while (status >> field) {
        if (field == "VmSize:") {
            rlim_t kilobytes = 0;
            status >> kilobytes;
            return kilobytes << 10;
        }
    }
    return rlim_t{1} << 30;
}

std::string S_Repeated(std::string_view piece, std::size_t times) {
    std::string text;
    while (times-- > 0) text += piece;
    return text;
}

INSTANTIATE_TEST_SUITE_P(
    Hostile, ManySections,
    ::testing::Values(ManySectionsCase{"Trimmed", "[Bold.Begin]\n b \n[/Bold.Begin]\n", Section::BoldBegin,
                                       std::string(256, 'b')},
                      ManySectionsCase{"LineFeedAtClose", "[Header.Begin]\n[/Header.Begin]\n",
                                       Section::HeaderBegin, std::string(256, '\n')},
                      ManySectionsCase{"Document", "[Document.End]\nline\n[/Document.End]\n",
                                       Section::DocumentEnd, "</html>\n" + S_Repeated("line\n", 408)},
                      ManySectionsCase{"Unknown", "[No.Such.Section]\n[/No.Such.Section]\n[Bold.Begin\n",
                                       Section::BoldBegin, ""}),
    [](const auto& test) { return std::string(test.param.name); });

// 10,000 marker lines make 10,001 documents, each with an empty body.
TEST_F(HostileInput, SourceOfOnlyMarkerLines) {
    WriteFile("markers.txt", S_Repeated("----\n", 9999) + "  ----  ");
    EXPECT_EQ(Convert("markers.txt", "out/m"), "Ok (split to 10001 files)");
    const std::vector<std::string> names = NamesIn("out");
    ASSERT_EQ(names.size(), 10001u);
    EXPECT_TRUE(std::binary_search(names.begin(), names.end(), "m10000.htm"));
    EXPECT_EQ(ReadFile("out/m.htm"), DocumentWithBody(""));
    EXPECT_EQ(ReadFile("out/m10000.htm"), DocumentWithBody(""));
}

// Nothing but "$title" and "$author" lines: one document with an empty body.
TEST_F(HostileInput, SourceOfOnlyDirectiveLines) {
    WriteFile("titles.txt", S_Repeated("$title first\n$author someone\n", 5000) + "$title last");
    EXPECT_EQ(Convert("titles.txt", "out/t"), "Ok");
    EXPECT_EQ(ReadFile("out/t.htm"), "<html>last\r\n\r\n\r\n</html>\r\n");
}

// The small configuration with the sections for text as writers write it
// and bracketed markers, whose slips are looked for.
std::string S_WriterConfig() {
    return std::string(kConfig) +
           "[Paragraph.Join]\n[/Paragraph.Join]\n[Dash.Option]\n-\n[/Dash.Option]\n"
           "[List.Bullet.Begin]\n<ul>\n[/List.Bullet.Begin]\n[List.Bullet.End]\n</ul>\n[/List.Bullet.End]\n"
           "[List.Number.Begin]\n<ol start=\"$start\">\n[/List.Number.Begin]\n"
           "[List.Number.End]\n</ol>\n[/List.Number.End]\n"
           "[List.Item.Begin]\n<li>\n[/List.Item.Begin]\n[List.Item.End]\n</li>\n[/List.Item.End]\n"
           "[Link]\n<a href=\"$url\">$text</a>\n[/Link]\n"
           "[Bold.Marker.Prefix]\n[bold]\n[/Bold.Marker.Prefix]\n"
           "[Bold.Marker.Postfix]\n[/bold]\n[/Bold.Marker.Postfix]\n";
}

std::size_t S_Count(std::string_view text, std::string_view piece) {
    std::size_t count = 0;
    for (std::size_t at = text.find(piece); at != std::string_view::npos;
         at = text.find(piece, at + piece.size()))
        ++count;
    return count;
}

struct WriterCase {
    const char* name;
    std::string source;
    std::string_view piece;  // counted in the document
    std::size_t count;
};

void PrintTo(const WriterCase& c, std::ostream* out) {
    *out << c.name;
}

class WriterInput : public ScratchTest, public ::testing::WithParamInterface<WriterCase> {};

// Sizes that a pass quadratic in a list, a paragraph, a line or a link
// could not finish within the test's time: each converts whole.
TEST_P(WriterInput, ConvertsInLinearTime) {
    WriteFile(kConfigFileName, S_WriterConfig());
    WriteFile("writer.txt", GetParam().source);
    ASSERT_EQ(Convert("writer.txt", "out/writer"), "Ok");
    const std::string document = ReadFile("out/writer.htm");
    EXPECT_EQ(S_Count(document, GetParam().piece), GetParam().count);
    EXPECT_TRUE(document.ends_with("\r\n</html>\r\n"));
}

using namespace std::string_literals;

const std::string k10Mb(10u << 20, 'w');

INSTANTIATE_TEST_SUITE_P(
    Hostile, WriterInput,
    ::testing::Values(
        WriterCase{"MillionItems", S_Repeated("- an item\n", 1000000), "<li>", 1000000},
        WriterCase{"MillionNumberedItemsWithLines", S_Repeated("12. an item\n  and its line\n", 1000000),
                   "</li>", 1000000},
        WriterCase{"MillionLineParagraph", "[bold]open\n" + S_Repeated("a line of a paragraph\n", 1000000),
                   "<p>", 1},
        WriterCase{"TenMegabyteItem", "- " + S_Repeated("word http://x.org/a-b a@b.org -v [qoute] ", 250000),
                   "<a href=", 500000},
        WriterCase{"UrlOf100000Bytes",
                   "see http://example.org/" + std::string(100000, 'p') + "\0tail\n"s + "www." +
                       std::string(100000, 'q') + ".org",
                   "<a href=", 2},
        WriterCase{"TenMegabytesOfWww", "www." + k10Mb, "<a href=", 1},
        WriterCase{"TenMegabytesOfBrackets", std::string(10u << 20, '['), "[", 10u << 20},
        WriterCase{"TenMegabytesOfAtSigns", S_Repeated("a@", 5u << 20), "<a href=", 0},
        WriterCase{"TenMegabytesOfSchemes", S_Repeated("http://", 1500000), "<a href=", 0},
        WriterCase{"TenMegabytesOfDomainsWithUnderscores", "www." + S_Repeated("a_b.", 2600000),
                   "<a href=", 0},
        WriterCase{"TenMegabytesOfHyphens", " " + std::string(10u << 20, '-') + "x", "-", (10u << 20)}),
    [](const auto& test) { return std::string(test.param.name); });

// A sparse file far larger than any memory is one line of zero bytes, and
// the line buffer grows as it is read until memory runs short: the result
// says so instead of the process ending. Memory is bounded low, so the
// line gives up after a few hundred megabytes, never taking the machine's.
TEST_F(HostileInput, SourceTooLargeForMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address space cannot be bounded under AddressSanitizer, and unbounded the line "
                    "would take all memory";
#else
    constexpr off_t kTwoTerabytes = off_t{2} << 40;
    { std::ofstream create("sparse.txt"); }
    if (::truncate("sparse.txt", kTwoTerabytes) != 0) GTEST_SKIP() << "no sparse file of 2 TB here";
    rlimit previous{};
    ::getrlimit(RLIMIT_AS, &previous);
    rlimit bounded = previous;
    bounded.rlim_cur = S_AddressSpaceInUse() + (rlim_t{512} << 20);
    ASSERT_EQ(::setrlimit(RLIMIT_AS, &bounded), 0);
    const std::string result = Convert("sparse.txt", "out/sparse");
    ::setrlimit(RLIMIT_AS, &previous);
    EXPECT_EQ(result, "Fault: Memory allocation");
    EXPECT_EQ(state_.FaultReason, "sparse.txt: Cannot allocate memory");
    EXPECT_EQ(NamesIn("out"), std::vector<std::string>{});
#endif
}

}  // namespace
}  // namespace movrel::faults
