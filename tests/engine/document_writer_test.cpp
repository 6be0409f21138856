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
    AppendOutput(state, "<p>\nx</p>");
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

// A draft given a new frame and then its name is the document that would
// have been written with the final names at once.
TEST_F(WriteDocumentTest, ReframedDraftIsTheDocumentWithTheNewNames) {
    templates.Set(Section::DocumentBegin, "<t>$title</t>\n<a>$author</a>");
    templates.Set(Section::DocumentEnd, "\n<end $title>\n");
    AppendOutput(state, "<p>\nline one\nline two</p>\n");
    SetName(state.Title, "Guess");
    DraftDocument draft;
    ASSERT_TRUE(WriteDraft(state, templates, "./doc.htm", draft));
    EXPECT_EQ(draft.title, "Guess");
    ASSERT_TRUE(ReframeDraft(draft, templates, "Ann", "A much longer final title"));
    ASSERT_TRUE(NameDraft(draft, "./doc.htm", nullptr));

    SetName(state.Title, "A much longer final title");
    SetName(state.Author, "Ann");
    ASSERT_TRUE(Write("./direct"));
    EXPECT_EQ(ReadFile("doc.htm"), ReadFile("direct.htm"));
    EXPECT_TRUE(NoTemporaryLeft());
}

TEST_F(WriteDocumentTest, DraftNeverReplacesTheSourceAndLeavesNothing) {
    testing::WriteFile("source.txt", "the source");
    struct stat info {};
    ASSERT_EQ(::stat("source.txt", &info), 0);
    const FileIdentity source{info.st_dev, info.st_ino};
    DraftDocument draft;
    ASSERT_TRUE(WriteDraft(state, templates, "./source.txt", draft));
    EXPECT_FALSE(NameDraft(draft, "./source.txt", &source));
    EXPECT_EQ(ReadFile("source.txt"), "the source");
    ASSERT_TRUE(WriteDraft(state, templates, "./other.htm", draft));
    DropDraft(draft);
    EXPECT_TRUE(NoTemporaryLeft());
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
