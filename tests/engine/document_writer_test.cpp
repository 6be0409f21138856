/*
 * Writes documents through WriteDocument and checks the exact bytes, modes, times and inodes left
 * on disk. A test sets frame sections in `templates`, appends a body to the state's output buffer,
 * then calls Write. The file comes out as DocumentBegin, CR LF, body, CR LF, DocumentEnd, so both
 * line ends stand even around empty parts. `state` carries over from one write to the next within
 * a test: the body stays in the buffer until Clear, and a title or author settled by the first
 * write is still there for the second.
 */
#include "document_writer.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <ctime>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <ostream>
#include <string>

#include "conversion_state.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDirectory;

// The tests open files by relative name while NoTemporaryLeft lists `dir`, so its answer means
// something only while the scratch directory is also the working directory.
class WriteDocumentTest : public ::testing::Test {
  protected:
    // Room for 16 bytes only, so longer bodies make the buffer grow. A failed ASSERT here keeps
    // the test body from running.
    void SetUp() override { ASSERT_TRUE(state.OutputBuffer.Reserve(16)); }
    bool Write(const std::string& base = "./doc", unsigned part = 0) {
        return WriteDocument(state, templates, base, part, ".htm");
    }
    bool NoTemporaryLeft() const {
        for (const auto& entry : fs::directory_iterator(dir.Path())) {
            if (entry.path().filename().string().starts_with(".movrel-")) return false;
        }
        return true;
    }

    ScratchDirectory dir;
    TemplateSet templates;
    ConversionState state;
};

// Part 0 adds no number to the base, later parts add theirs in decimal. The 600-character base is
// longer than a Linux file name may be, which is no matter here because no file is made.
TEST(DocumentName, IsNeverCut) {
    EXPECT_EQ(DocumentName("out/a", 0, ".htm"), "out/a.htm");
    EXPECT_EQ(DocumentName("out/a", 1, ".htm"), "out/a1.htm");
    EXPECT_EQ(DocumentName("out/a", 12, ".htm"), "out/a12.htm");
    const std::string base(600, 'n');
    EXPECT_EQ(DocumentName(base, 3, ".htm"), base + "3.htm");
}

TEST_F(WriteDocumentTest, FramesTheBodyWithCrLfLineEnds) {
    templates.Set(Section::DocumentBegin, "<html>\n<body>");
    templates.Set(Section::DocumentEnd, "</html>\n");
    ASSERT_TRUE(Write());
    // The lone LF in each frame section becomes CR LF. The two line ends in a row are the one
    // after DocumentBegin and the one after the empty body.
    EXPECT_EQ(ReadFile("doc.htm"), "<html>\r\n<body>\r\n\r\n</html>\r\n");
    AppendOutput(state, "<p>\r\nx</p>");
    templates.Set(Section::DocumentBegin, "");
    templates.Set(Section::DocumentEnd, "");
    ASSERT_TRUE(Write("./doc", 2));
    EXPECT_EQ(ReadFile("doc2.htm"), "\r\n<p>\r\nx</p>\r\n");
    EXPECT_TRUE(NoTemporaryLeft());
}

TEST_F(WriteDocumentTest, ReplacesPlaceholdersLiterally) {
    SetName(state.Title, "T%s $author <&>");
    SetName(state.Author, "Ann");
    templates.Set(Section::DocumentBegin, "$author$author|$title$author|$authors|$Title|$ x|$");
    ASSERT_TRUE(Write());
    // One pass, with no second look at what was put in: the "$author" inside the title stays.
    // "$authors" is "$author" followed by an "s", the match minds case, and a "$" that starts no
    // known word is kept.
    EXPECT_EQ(ReadFile("doc.htm"), "AnnAnn|T%s $author <&>Ann|Anns|$Title|$ x|$\r\n\r\n");
}

TEST_F(WriteDocumentTest, SettlesMissingTitleAndAuthor) {
    templates.Set(Section::AuthorDefault, "Default Writer");
    templates.Set(Section::DocumentEnd, "$title by $author");
    ASSERT_TRUE(Write());
    EXPECT_EQ(ReadFile("doc.htm"), "\r\n\r\nUntitled by Default Writer");
    // The names the document settled on are also stored in the state.
    EXPECT_STREQ(state.Title, "Untitled");
    EXPECT_STREQ(state.Author, "Default Writer");
}

// The body is in its disk form already: whatever it holds, and however
// long, it is written as it lies.
TEST_F(WriteDocumentTest, WritesTheBodyAsItLies) {
    templates.Set(Section::DocumentBegin, "<t>$title</t>");
    const std::string longBody = std::string(70000, 'a') + "\r\n" + std::string(5000, '\n') + "end";
    for (const std::string& body : {std::string("no line feed"), std::string("cr\r\nlf\n\r"), longBody}) {
        // Writing does not empty the buffer, so without this each body would follow the one
        // before.
        state.OutputBuffer.Clear();
        AppendOutput(state, body);
        ASSERT_TRUE(Write());
        EXPECT_EQ(ReadFile("doc.htm"), "<t>Untitled</t>\r\n" + body + "\r\n") << body.substr(0, 40);
    }
}

// With Link.Previous and Link.Next, "$previous" and "$next" in the frame link
// to the parts on either side, by file name; nothing before the first part
// or after the last. A name is percent-encoded so it stays a relative link.
TEST_F(WriteDocumentTest, LinksToTheNeighbouringParts) {
    templates.Set(Section::DocumentBegin, "$previous|$next");
    templates.Set(Section::DocumentEnd, "[$previous$next]");
    templates.Set(Section::LinkPrevious, "<a href=\"$href\">back</a>");
    templates.Set(Section::LinkNext, "<a href=\"$href\">on</a>$href");
    struct Case {
        unsigned part;
        bool last;
        const char* document;
        const char* bytes;
    };
    const Case cases[] = {
        {0, true, "doc.htm", "|\r\n\r\n[]"},
        {0, false, "doc.htm",
         "|<a href=\"doc1.htm\">on</a>doc1.htm\r\n\r\n[<a href=\"doc1.htm\">on</a>doc1.htm]"},
        {1, false, "doc1.htm",
         "<a href=\"doc.htm\">back</a>|<a href=\"doc2.htm\">on</a>doc2.htm\r\n\r\n"
         "[<a href=\"doc.htm\">back</a><a href=\"doc2.htm\">on</a>doc2.htm]"},
        {2, true, "doc2.htm", "<a href=\"doc1.htm\">back</a>|\r\n\r\n[<a href=\"doc1.htm\">back</a>]"},
    };
    for (const Case& c : cases) {
        // Goes past Write, which cannot pass `last`. For part 1 the neighbours are doc.htm, since
        // part 0 has no number, and doc2.htm.
        ASSERT_TRUE(WriteDocument(state, templates, "./doc", c.part, ".htm", nullptr, nullptr, c.last));
        EXPECT_EQ(ReadFile(c.document), c.bytes) << c.part << (c.last ? " last" : "");
    }
    ASSERT_TRUE(WriteDocument(state, templates, "./a b&\"c\xc3\xa9", 1, ".htm", nullptr, nullptr, false));
    // The literal is split because a hex escape takes in every hex digit after it: the "1" would
    // otherwise join \xa9.
    EXPECT_EQ(ReadFile("a b&\"c\xc3\xa9"
                       "1.htm"),
              "<a href=\"a%20b%26%22c%C3%A9.htm\">back</a>|<a "
              "href=\"a%20b%26%22c%C3%A92.htm\">on</a>a%20b%26%22c%C3%A92.htm\r\n\r\n[<a "
              "href=\"a%20b%26%22c%C3%A9.htm\">back</a><a "
              "href=\"a%20b%26%22c%C3%A92.htm\">on</a>a%20b%26%22c%C3%A92.htm]");

    // Without the sections the words stay as they are.
    templates.Set(Section::LinkPrevious, "");
    templates.Set(Section::LinkNext, "");
    // Part 1, not the last, has both neighbours, so only the empty sections can be why the words
    // stay.
    ASSERT_TRUE(WriteDocument(state, templates, "./doc", 1, ".htm", nullptr, nullptr, false));
    EXPECT_EQ(ReadFile("doc1.htm"), "$previous|$next\r\n\r\n[$previous$next]");
}

TEST_F(WriteDocumentTest, MissingDirectoryFailsAndChangesNothing) {
    // With a default author at hand, names settled before the write had succeeded would show in
    // the state.
    templates.Set(Section::AuthorDefault, "Default Writer");
    EXPECT_FALSE(Write("./missing/doc"));
    EXPECT_STREQ(state.Title, "");
    EXPECT_STREQ(state.Author, "");
}

TEST_F(WriteDocumentTest, ReplacesAnEarlierDocumentOnlyWhenComplete) {
    testing::WriteFile("doc.htm", "old");
    AppendOutput(state, "new");
    ASSERT_TRUE(Write());
    EXPECT_EQ(ReadFile("doc.htm"), "\r\nnew\r\n");

    // A directory in the document's place cannot be replaced: nothing is left behind.
    fs::create_directory("dir.htm");
    EXPECT_FALSE(Write("./dir"));
    EXPECT_TRUE(fs::is_directory("dir.htm"));
    EXPECT_TRUE(NoTemporaryLeft());
}

// What a second write of a document does to the file of the first.
struct RewriteCase {
    // Becomes part of the test's name, so it must be unique and hold only letters, digits or
    // underscores.
    const char* name;
    std::string first;   // the body of the earlier document
    std::string second;  // the body written over it
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the type's namespace.
void PrintTo(const RewriteCase& c, std::ostream* out) {
    *out << c.name;
}

// WithParamInterface and not TestWithParam, which would bring in a second ::testing::Test base.
class Rewrite : public WriteDocumentTest, public ::testing::WithParamInterface<RewriteCase> {};

// EXPECT, since ASSERT needs a function returning void; after a failure the zeroed struct is
// returned.
struct stat S_StatusOf(const char* path) {
    struct stat info {};
    EXPECT_EQ(::stat(path, &info), 0) << path;
    return info;
}

// An unchanged document stays the same file, with a modification time as
// a write gives it; a changed one is a new file that took the old one's
// name, so whoever had the old one open still reads it whole.
TEST_P(Rewrite, KeepsAnUnchangedFileAndReplacesAChangedOneWhole) {
    const RewriteCase& c = GetParam();
    templates.Set(Section::DocumentBegin, "<t>$title</t>");
    AppendOutput(state, c.first);
    ASSERT_TRUE(Write());
    // Access and modification time, both set to 2001, so a write that leaves the time alone fails
    // the check below.
    const timespec longAgo[2] = {{1'000'000'000, 0}, {1'000'000'000, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, "doc.htm", longAgo, 0), 0);
    const struct stat before = S_StatusOf("doc.htm");
    // Held open across the second write: it keeps the old inode in use, so a new file cannot get
    // the same number.
    std::ifstream earlier("doc.htm", std::ios::binary);

    state.OutputBuffer.Clear();
    AppendOutput(state, c.second);
    const std::time_t writtenAt = std::time(nullptr);
    ASSERT_TRUE(Write());
    const struct stat after = S_StatusOf("doc.htm");
    EXPECT_EQ(ReadFile("doc.htm"), "<t>Untitled</t>\r\n" + c.second + "\r\n");
    // One second of slack, as the kernel may stamp files from a coarser clock that lags a little
    // behind time().
    EXPECT_GE(after.st_mtim.tv_sec, writtenAt - 1);
    EXPECT_TRUE(NoTemporaryLeft());
    if (c.first == c.second) {
        EXPECT_EQ(after.st_ino, before.st_ino);
    } else {
        EXPECT_NE(after.st_ino, before.st_ino);
        const std::string stillRead{std::istreambuf_iterator<char>(earlier),
                                    std::istreambuf_iterator<char>()};
        EXPECT_EQ(stillRead, "<t>Untitled</t>\r\n" + c.first + "\r\n");
    }
}

// ChangedNearTheEnd drops the first "a" and adds a "b": still 200000 bytes, with only the last one
// different, so comparing sizes cannot tell them apart.
const std::string kLongBody(200000, 'a');

INSTANTIATE_TEST_SUITE_P(WriteDocument, Rewrite,
                         ::testing::Values(RewriteCase{"Unchanged", "same words", "same words"},
                                           RewriteCase{"UnchangedLong", kLongBody, kLongBody},
                                           RewriteCase{"EmptyUnchanged", "", ""},
                                           RewriteCase{"OneByteChanged", "same words", "same wordz"},
                                           RewriteCase{"Longer", "same words", "same words and more"},
                                           RewriteCase{"Shorter", "same words", "same"},
                                           // Past the first block that the comparison reads.
                                           RewriteCase{"ChangedNearTheEnd", kLongBody,
                                                       kLongBody.substr(1) + "b"}),
                         [](const auto& test) { return std::string(test.param.name); });

// A document planted with set-id or sticky bits is written anew, as a
// replaced document is, without them, though its bytes are the same.
TEST_F(WriteDocumentTest, AnUnchangedDocumentDropsSetIdBits) {
    AppendOutput(state, "same words");
    ASSERT_TRUE(Write());
    ASSERT_EQ(::chmod("doc.htm", 07755), 0);
    ASSERT_TRUE(Write());
    // The ordinary bits stay 0755 as the old document had them, not the 0644 a new one gets under
    // umask 022.
    EXPECT_EQ(S_StatusOf("doc.htm").st_mode & 07777, 0755u);
    EXPECT_EQ(ReadFile("doc.htm"), "\r\nsame words\r\n");
    EXPECT_TRUE(NoTemporaryLeft());
}

TEST_F(WriteDocumentTest, NeverReplacesTheSource) {
    testing::WriteFile("doc.htm", "source text");
    struct stat info {};
    ASSERT_EQ(::stat("doc.htm", &info), 0);
    // Device and inode together identify a file whatever path leads to it.
    const FileIdentity source{info.st_dev, info.st_ino};
    EXPECT_FALSE(WriteDocument(state, templates, "./doc", 0, ".htm", &source));
    EXPECT_EQ(ReadFile("doc.htm"), "source text");
    EXPECT_TRUE(NoTemporaryLeft());
}

TEST_F(WriteDocumentTest, NewDocumentsGetOrdinaryPermissions) {
    // The umask belongs to the whole process, so it is pinned for the write and put back: 0666
    // without 022 gives the 0644 expected below.
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(Write());
    ::umask(previous);
    EXPECT_EQ(fs::status("doc.htm").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
}  // namespace movrel
