// End to end through ConvertFile: a configuration and sources in a scratch
// directory, documents compared byte for byte as they lie on disk.
#include "engine.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <csignal>

#include <filesystem>
#include <ostream>
#include <string>
#include <vector>

#include "conversion_state.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

// Each test writes a configuration and a source into a fresh scratch directory, runs ConvertFile,
// and checks the status text and the bytes of the documents left under out. Expected documents are
// put together by Paragraph and Document from the same markup the configuration sets, so a change
// to one needs a change to the other. The fixture's one ConversionState lives through all
// conversions of a test, which is how carried titles, stop requests and progress are observed from
// one file to the next.
const std::string kConfig =
    std::string(testing::kFrameConfig) +
    "[Paragraph.Left.Marker]\n#left\n[/Paragraph.Left.Marker]\n"
    "[Paragraph.Right.Marker]\n#right\n[/Paragraph.Right.Marker]\n"
    "[Paragraph.Center.Marker]\n#center\n[/Paragraph.Center.Marker]\n"
    "[Quote.Marker.Prefix]\n>>>\n[/Quote.Marker.Prefix]\n[Quote.Marker.Postfix]\n<<<\n[/"
    "Quote.Marker.Postfix]\n"
    "[Preformat.Marker.Prefix]\n[pre]\n[/Preformat.Marker.Prefix]\n"
    "[Preformat.Begin]\n<pre>\n[/Preformat.Begin]\n"
    "[EOF.Marker]\n---\n[/EOF.Marker]\n";

// What the document of a part holds on disk.
std::string Document(const std::string& body, const std::string& title = "Untitled",
                     const std::string& author = "Anon") {
    std::string text = "<t>" + title + "</t><a>" + author + "</a>\n\n" + body + "\n</d>\n";
    std::string onDisk;
    // Expected texts are written with plain line feeds, and each becomes CR LF here, so "a\n"
    // stands for the three bytes a, CR, LF.
    for (char c : text) onDisk += c == '\n' ? std::string("\r\n") : std::string(1, c);
    return onDisk;
}

// The line feed after the opening tag belongs to the template text, while the closing tag follows
// the text directly. A paragraph of "a" is thus "<p>\na</p>\n".
std::string Paragraph(const std::string& text) {
    return "<p>\n" + text + "</p>\n";
}

class ConvertFileTest : public ::testing::Test {
  protected:
    void SetUp() override { WriteFile("movreld.txt", kConfig); }

    std::string Convert(const std::string& source, const std::string& base = "./out/src") {
        WriteFile("src.txt", source);
        return ConvertFile(
                   {.state = state, .templates = templates, .observer = observer, .stopSignal = stopSignal},
                   "src.txt", base.c_str())
            .StatusText;
    }
    std::vector<std::string> Documents() const {
        std::vector<std::string> names;
        for (const auto& entry : fs::directory_iterator("out")) names.push_back(entry.path().filename());
        std::sort(names.begin(), names.end());
        return names;
    }

    ScratchDirectory dir;
    bool made = fs::create_directory("out");
    TemplateSet templates;
    ConversionState state;
    ConversionObserver* observer = nullptr;
    const volatile std::sig_atomic_t* stopSignal = nullptr;
};

TEST_F(ConvertFileTest, OneDocumentPerPart) {
    EXPECT_EQ(Convert("a\n---\nb"), "Ok (split to 2 files)");
    EXPECT_EQ(ReadFile("out/src.htm"), Document(Paragraph("a")));
    EXPECT_EQ(ReadFile("out/src1.htm"), Document(Paragraph("b")));
    // Both buffers must be given back once a conversion ends, not kept for the next file.
    EXPECT_EQ(state.LineBuffer.Capacity(), 0u);
    EXPECT_EQ(state.OutputBuffer.Capacity(), 0u);
}

struct SplitCase {
    const char* name;
    std::string source;
    // One expected body for each document, in part order and with plain line feeds. An empty
    // string is a part without any line, which still gets a document.
    std::vector<std::string> bodies;
};

// GoogleTest finds this overload by argument type and shows the case name instead of the raw bytes
// of the struct.
void PrintTo(const SplitCase& c, std::ostream* out) {
    *out << c.name;
}

class ConvertFileSplit : public ConvertFileTest, public ::testing::WithParamInterface<SplitCase> {};

TEST_P(ConvertFileSplit, WritesEveryPart) {
    const auto& bodies = GetParam().bodies;
    // The file count is told only when there is more than one: three bodies give "Ok (split to 3
    // files)", one gives "Ok".
    EXPECT_EQ(Convert(GetParam().source),
              bodies.size() == 1 ? "Ok" : "Ok (split to " + std::to_string(bodies.size()) + " files)");
    // Counting first catches a surplus document, which the loop below would never open.
    ASSERT_EQ(Documents().size(), bodies.size());
    for (std::size_t i = 0; i < bodies.size(); ++i) {
        // The first document has no number and the second has 1, so three parts give src.htm,
        // src1.htm and src2.htm.
        const std::string name = "out/src" + (i == 0 ? std::string() : std::to_string(i)) + ".htm";
        EXPECT_EQ(ReadFile(name), Document(bodies[i])) << name;
    }
}

// An empty line gives "<br>" after other lines, but not as the first line of its part: compare
// "a\nb\n" with "a\n---\n". Blanks around a marker are ignored in ordinary text, yet inside a
// preformatted block they turn it into text. The byte 0x96 is the dash that replaces some hyphens,
// so "---x" comes out as 0x96 followed by "--x".
INSTANTIATE_TEST_SUITE_P(
    Parts, ConvertFileSplit,
    ::testing::Values(
        SplitCase{"FinalLineFeedGivesOneMoreEmptyLine",
                  "a\nb\n",
                  {Paragraph("a") + Paragraph("b") + "<p>\n<br></p>\n"}},
        SplitCase{"NoFinalLineFeed", "a\nb", {Paragraph("a") + Paragraph("b")}},
        SplitCase{"EmptySourceIsOneEmptyLine", "", {"<p>\n</p>\n"}},
        SplitCase{"MarkersInARow", "a\n---\n  ---  \nb", {Paragraph("a"), "", Paragraph("b")}},
        SplitCase{"MarkerLastWithLineFeed", "a\n---\n", {Paragraph("a"), "<p>\n</p>\n"}},
        SplitCase{"MarkerLastWithoutLineFeed", "a\n---", {Paragraph("a"), ""}},
        SplitCase{"MarkerWithTextIsText", "a\n---x", {Paragraph("a") + Paragraph("\x96--x")}},
        SplitCase{"BlocksAndAlignmentEndWithThePart", "#right\n[pre]x\n---\ny", {"<pre>x\n", Paragraph("y")}},
        SplitCase{"UntrimmedMarkerInBlockIsText", "[pre]x\n  ---\ny", {"<p>\n<pre>x\n  \x96-\x96\ny\n"}},
        SplitCase{"CrLfLikeLf", "a\r\n---\r\nb\r\n", {Paragraph("a"), Paragraph("b") + "<p>\n<br></p>\n"}},
        SplitCase{"LoneCrIsOneLine", "a\r---\rb", {Paragraph("a---b")}},
        SplitCase{"CtrlZEndsTheSource", "a\n\x1A---\nb", {Paragraph("a") + "<p>\n<br></p>\n"}}),
    [](const auto& test) { return std::string(test.param.name); });

TEST_F(ConvertFileTest, EmptyEofMarkerSplitsAtEveryEmptyLine) {
    WriteFile("movreld.txt", "[Paragraph.Left.Begin]\n[/Paragraph.Left.Begin]\n");
    // The lines are a, empty, blanks, b and empty. The three without text each end a part, leaving
    // the bodies a, nothing, b and nothing.
    EXPECT_EQ(Convert("a\n\n   \nb\n"), "Ok (split to 4 files)");
    // This configuration has no frame, so a part without lines leaves just the two line feeds
    // around its body.
    EXPECT_EQ(ReadFile("out/src3.htm"), "\r\n\r\n");
}

TEST_F(ConvertFileTest, TitleCarriesIntoLaterFilesAuthorDoesNot) {
    EXPECT_EQ(Convert("$title First\n$author Ann\na"), "Ok");
    EXPECT_EQ(ReadFile("out/src.htm"), Document(Paragraph("a"), "First", "Ann"));
    EXPECT_EQ(Convert("b", "./out/second"), "Ok");
    EXPECT_EQ(ReadFile("out/second.htm"), Document(Paragraph("b"), "First", "Anon"));
}

// A source starts without an author whatever its template file gives, even
// when there is none; the title goes on.
TEST_F(ConvertFileTest, MissingTemplateFileEmptiesTheAuthorButNeverTheTitle) {
    SetName(state.Author, "someone");
    SetName(state.Title, "kept");
    fs::remove("movreld.txt");
    EXPECT_EQ(Convert("a"), "Fault: Reading default config (movreld.txt) file");
    EXPECT_STREQ(state.Author, "");
    EXPECT_STREQ(state.Title, "kept");
}

TEST_F(ConvertFileTest, ConfigurationIsReadAfreshForEveryFile) {
    EXPECT_EQ(Convert("a"), "Ok");
    WriteFile("movreld.txt", std::string(kConfig) + "[Paragraph.Left.Begin]\n<q>\n[/Paragraph.Left.Begin]\n");
    EXPECT_EQ(Convert("a"), "Ok");
    // The section now occurs twice and its texts are joined: "<q>" follows "<p>" rather than
    // replacing it.
    EXPECT_EQ(ReadFile("out/src.htm"), Document("<p>\n<q>\na</p>\n"));
}

TEST_F(ConvertFileTest, FaultsNameWhatFailed) {
    ConvertFile({state, templates}, "missing.txt", "./out/missing");
    EXPECT_STREQ(state.StatusText, "Fault: Reading missing.txt");

    EXPECT_EQ(Convert("a\n---\nb", "./nowhere/src"), "Fault: Writing ./nowhere/src");

    fs::remove("movreld.txt");
    EXPECT_EQ(Convert("a"), "Fault: Reading default config (movreld.txt) file");
    EXPECT_TRUE(Documents().empty());
}

TEST_F(ConvertFileTest, ADocumentNeverReplacesItsSource) {
    WriteFile("page.htm", "keep me");
    ConvertFile({state, templates}, "page.htm", "./page");
    EXPECT_STREQ(state.StatusText, "Fault: Writing ./page");
    EXPECT_EQ(ReadFile("page.htm"), "keep me");
}

TEST_F(ConvertFileTest, ProgressReachesTheWholeFile) {
    EXPECT_EQ(Convert("abc\r\ndef\r\n"), "Ok");
    // Progress counts the bytes of the file, line ends included: two lines of three letters and CR
    // LF make 10.
    EXPECT_EQ(state.BytesRead, 10);
    EXPECT_EQ(state.FileSize, 10);
    EXPECT_EQ(state.ProgressPercent, 100);
    EXPECT_EQ(Convert(""), "Ok");
    // A source of zero bytes has no share to compute, yet its progress must still end at 100.
    EXPECT_EQ(state.ProgressPercent, 100);
}

// Stops once the given number of lines has been translated.
auto StopAfter(int lines) {
    return testing::LineObserver([lines](const ConversionProgress&) mutable { return --lines == 0; });
}

TEST_F(ConvertFileTest, StopDropsOnlyThePartInHand) {
    auto stop = StopAfter(2);
    observer = &stop;
    EXPECT_EQ(Convert("a\n---\nb\nc\nd"), "Stopped");
    EXPECT_FALSE(state.StopRequested);
    EXPECT_EQ(Documents(), std::vector<std::string>{"src.htm"});

    EXPECT_EQ(Convert("x", "./out/next"), "Ok");
    EXPECT_EQ(ReadFile("out/next.htm"), Document(Paragraph("x")));
}

// A front end with no window to serve stops by a flag that a signal sets;
// the lines before the flag is seen are the only ones that pass unchecked.
TEST_F(ConvertFileTest, AStopSignalStopsTheFileInHand) {
    volatile std::sig_atomic_t signal = SIGINT;
    stopSignal = &signal;
    std::string source;
    for (int i = 0; i < 1000; ++i) source += "line " + std::to_string(i) + "\n";
    EXPECT_EQ(Convert(source), "Stopped");
    EXPECT_EQ(state.BytesRead, 7);  // after the first line
    EXPECT_TRUE(Documents().empty());

    signal = 0;
    EXPECT_EQ(Convert(source), "Ok");
    EXPECT_EQ(state.BytesRead, static_cast<std::int64_t>(source.size()));
}

// A document of many pieces goes to its file while it is translated; a name
// set after the first piece still reaches its head, whether the head keeps
// its length or not, and nothing else differs from a document written whole.
struct LongDocumentCase {
    const char* name;
    int line;  // where the name line goes, among 80,000 lines of 3 MB of body
    const char* nameLine;
    const char* title;
    const char* author;
    // Converted again, the document stays the same file where the first
    // piece's head is as long as the last one (its body is compared as it
    // goes, after that head): the title a source ends with carries over into
    // the next conversion, the author does not.
    bool keptWhenUnchanged;
};

void PrintTo(const LongDocumentCase& c, std::ostream* out) {
    *out << c.name;
}

ino_t S_InodeOf(const char* path) {
    struct stat info {};
    EXPECT_EQ(::stat(path, &info), 0) << path;
    return info.st_ino;
}

class LongDocument : public ConvertFileTest, public ::testing::WithParamInterface<LongDocumentCase> {};

TEST_P(LongDocument, IsTheDocumentWrittenWhole) {
    const LongDocumentCase& c = GetParam();
    std::string source;
    std::string body;
    for (int i = 0; i < 80000; ++i) {
        if (i == c.line) source += std::string(c.nameLine) + "\n";
        const std::string text = "line " + std::to_string(100000 + i) + " of a long document";
        source += text + "\n";
        body += Paragraph(text);
    }
    source.pop_back();  // a last line feed would make an empty last line
    EXPECT_EQ(Convert(source), "Ok");
    const std::string expected = Document(body, c.title, c.author);
    const std::string written = ReadFile("out/src.htm");
    // Compared as a flag: a difference of megabytes is no message to print.
    EXPECT_TRUE(written == expected) << "sizes " << written.size() << " and " << expected.size();
    EXPECT_EQ(Documents(), std::vector<std::string>{"src.htm"});

    const ino_t first = S_InodeOf("out/src.htm");
    EXPECT_EQ(Convert(source), "Ok");
    EXPECT_TRUE(ReadFile("out/src.htm") == expected);
    EXPECT_EQ(S_InodeOf("out/src.htm") == first, c.keptWhenUnchanged);
    EXPECT_EQ(Documents(), std::vector<std::string>{"src.htm"});
}

INSTANTIATE_TEST_SUITE_P(
    ConvertFile, LongDocument,
    ::testing::Values(LongDocumentCase{"NoNameLine", -1, "", "Untitled", "Anon", true},
                      LongDocumentCase{"TitleFirst", 0, "$title First", "First", "Anon", true},
                      LongDocumentCase{"TitleOfTheSameLengthLater", 50000, "$title Abcdefgh", "Abcdefgh",
                                       "Anon", true},
                      LongDocumentCase{"LongerTitleLater", 50000, "$title A title longer than the first",
                                       "A title longer than the first", "Anon", true},
                      LongDocumentCase{"ShorterAuthorAtTheEnd", 79999, "$author X", "Untitled", "X", false}),
    [](const auto& test) { return std::string(test.param.name); });

// A document of many pieces whose body changed past its first piece is
// written anew whole, though it keeps its length.
TEST_F(ConvertFileTest, LongDocumentChangedLateIsReplaced) {
    std::string source;
    for (int i = 0; i < 80000; ++i) source += "line " + std::to_string(100000 + i) + " of a long document\n";
    EXPECT_EQ(Convert(source), "Ok");
    const ino_t first = S_InodeOf("out/src.htm");
    source.replace(source.size() - 31, 4, "LINE");
    EXPECT_EQ(Convert(source), "Ok");
    EXPECT_NE(S_InodeOf("out/src.htm"), first);
    const std::string written = ReadFile("out/src.htm");
    EXPECT_NE(written.find("LINE 179999 of a long document"), std::string::npos);
    EXPECT_EQ(Documents(), std::vector<std::string>{"src.htm"});
}

TEST_F(ConvertFileTest, StoppedLongDocumentLeavesNoFile) {
    std::string source;
    for (int i = 0; i < 80000; ++i) source += "line " + std::to_string(i) + " of a long document\n";
    auto stop = StopAfter(60000);
    observer = &stop;
    EXPECT_EQ(Convert(source), "Stopped");
    EXPECT_TRUE(Documents().empty());
}

// The links of a split source's documents, on one thread and by part
// workers, and for a part long enough to go to its file in pieces before
// its head, which holds a link, is known.
TEST_F(ConvertFileTest, SplitDocumentsLinkToEachOther) {
    WriteFile("movreld.txt", kConfig +
                                 "[Document.Begin]\n<h>$previous$next</h>\n[/Document.Begin]\n"
                                 "[Link.Previous]\n<a rel=prev href=\"$href\">\n[/Link.Previous]\n"
                                 "[Link.Next]\n<a rel=next href=\"$href\">\n[/Link.Next]\n");
    // After the frame's first line, "<t>Untitled</t><a>Anon</a>" and its line break.
    const std::string longPart(3 << 20, 'x');
    for (const PartWorkers workers : {PartWorkers::One, PartWorkers::Several}) {
        WriteFile("src.txt", "one\n---\n" + longPart + "\n---\nthree\n");
        ConvertFile({state, templates}, "src.txt", "./out/src", workers);
        EXPECT_STREQ(state.StatusText, "Ok (split to 3 files)");
        EXPECT_EQ(ReadFile("out/src.htm").find("<h><a rel=next href=\"src1.htm\"></h>\r\n"), 28u);
        EXPECT_EQ(ReadFile("out/src1.htm")
                      .find("<h><a rel=prev href=\"src.htm\"><a rel=next href=\"src2.htm\"></h>"),
                  28u);
        EXPECT_EQ(ReadFile("out/src2.htm").find("<h><a rel=prev href=\"src1.htm\"></h>\r\n"), 28u);
        WriteFile("src.txt", "whole\n");
        ConvertFile({state, templates}, "src.txt", "./out/src", workers);
        EXPECT_EQ(ReadFile("out/src.htm").find("<h></h>\r\n"), 28u);
    }
}

}  // namespace
}  // namespace movrel
