#include "document_writer.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <filesystem>
#include <string>

#include "conversion_state.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDirectory;

class WriteDocumentTest : public ::testing::Test {
  protected:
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
    EXPECT_EQ(ReadFile("doc.htm"), "AnnAnn|T%s $author <&>Ann|Anns|$Title|$ x|$\r\n\r\n");
}

TEST_F(WriteDocumentTest, SettlesMissingTitleAndAuthor) {
    templates.Set(Section::AuthorDefault, "Default Writer");
    templates.Set(Section::DocumentEnd, "$title by $author");
    ASSERT_TRUE(Write());
    EXPECT_EQ(ReadFile("doc.htm"), "\r\n\r\nUntitled by Default Writer");
    EXPECT_STREQ(state.Title, "Untitled");
    EXPECT_STREQ(state.Author, "Default Writer");
}

// The body is in its disk form already: whatever it holds, and however
// long, it is written as it lies.
TEST_F(WriteDocumentTest, WritesTheBodyAsItLies) {
    templates.Set(Section::DocumentBegin, "<t>$title</t>");
    const std::string longBody = std::string(70000, 'a') + "\r\n" + std::string(5000, '\n') + "end";
    for (const std::string& body : {std::string("no line feed"), std::string("cr\r\nlf\n\r"), longBody}) {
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
        ASSERT_TRUE(WriteDocument(state, templates, "./doc", c.part, ".htm", nullptr, nullptr, c.last));
        EXPECT_EQ(ReadFile(c.document), c.bytes) << c.part << (c.last ? " last" : "");
    }
    ASSERT_TRUE(WriteDocument(state, templates, "./a b&\"c\xc3\xa9", 1, ".htm", nullptr, nullptr, false));
    EXPECT_EQ(ReadFile("a b&\"c\xc3\xa9"
                       "1.htm"),
              "<a href=\"a%20b%26%22c%C3%A9.htm\">back</a>|<a "
              "href=\"a%20b%26%22c%C3%A92.htm\">on</a>a%20b%26%22c%C3%A92.htm\r\n\r\n[<a "
              "href=\"a%20b%26%22c%C3%A9.htm\">back</a><a "
              "href=\"a%20b%26%22c%C3%A92.htm\">on</a>a%20b%26%22c%C3%A92.htm]");

    // Without the sections the words stay as they are.
    templates.Set(Section::LinkPrevious, "");
    templates.Set(Section::LinkNext, "");
    ASSERT_TRUE(WriteDocument(state, templates, "./doc", 1, ".htm", nullptr, nullptr, false));
    EXPECT_EQ(ReadFile("doc1.htm"), "$previous|$next\r\n\r\n[$previous$next]");
}

TEST_F(WriteDocumentTest, MissingDirectoryFailsAndChangesNothing) {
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

TEST_F(WriteDocumentTest, NeverReplacesTheSource) {
    testing::WriteFile("doc.htm", "source text");
    struct stat info {};
    ASSERT_EQ(::stat("doc.htm", &info), 0);
    const FileIdentity source{info.st_dev, info.st_ino};
    EXPECT_FALSE(WriteDocument(state, templates, "./doc", 0, ".htm", &source));
    EXPECT_EQ(ReadFile("doc.htm"), "source text");
    EXPECT_TRUE(NoTemporaryLeft());
}

TEST_F(WriteDocumentTest, NewDocumentsGetOrdinaryPermissions) {
    const mode_t previous = ::umask(022);
    ASSERT_TRUE(Write());
    ::umask(previous);
    EXPECT_EQ(fs::status("doc.htm").permissions(), fs::perms::owner_read | fs::perms::owner_write |
                                                       fs::perms::group_read | fs::perms::others_read);
}

}  // namespace
}  // namespace movrel
