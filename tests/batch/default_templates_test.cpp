// Where a copy of the program finds its default templates: the install
// prefix it runs from, or the source tree of the build tree it runs in.
#include "default_templates.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;
using testing::WriteFile;

// A scratch tree with an installed copy (usr/), a build tree (build/) and a
// source tree (src/), each holding what a real one would.
class DefaultTemplatesTest : public ::testing::Test {
  protected:
    void SetUp() override {
        for (const char* folder : {"usr/bin", "usr/share/movrel", "build/ui", "build2/ui", "src/examples"})
            fs::create_directories(root() / folder);
        WriteFile(installed(), "installed");
        WriteFile(source(), "source");
    }

    fs::path root() const { return scratch_.Path(); }
    fs::path installed() const { return root() / "usr/share/movrel/movreld.txt"; }
    fs::path source() const { return root() / "src/examples/movreld.txt"; }
    std::string Find(const char* program) const {
        return FindDefaultTemplates(root() / program, root() / "build", source());
    }

  private:
    ScratchDirectory scratch_;
};

TEST_F(DefaultTemplatesTest, InstalledCopyFindsItsPrefix) {
    EXPECT_EQ(Find("usr/bin/movrel"), installed().string());
}

TEST_F(DefaultTemplatesTest, BuildTreeFindsTheSourceTree) {
    EXPECT_EQ(Find("build/ui/movrel"), source().string());
    // Reached by another spelling of the same place.
    EXPECT_EQ(Find("usr/../build/ui/movrel"), source().string());
    fs::create_symlink(root() / "build", root() / "link");
    EXPECT_EQ(Find("link/ui/movrel"), source().string());
}

TEST_F(DefaultTemplatesTest, OtherPlacesFindNothing) {
    // A folder whose name only begins like the build tree's is another one.
    EXPECT_EQ(Find("build2/ui/movrel"), "");
    EXPECT_EQ(Find("movrel"), "");
    // A copy outside the build tree never reaches into the source tree.
    fs::remove(installed());
    EXPECT_EQ(Find("usr/bin/movrel"), "");
    // Nor does a build tree whose source tree lost its templates.
    fs::remove(source());
    EXPECT_EQ(Find("build/ui/movrel"), "");
}

TEST_F(DefaultTemplatesTest, OnlyARegularFileCounts) {
    fs::remove(installed());
    fs::create_directory(installed());
    EXPECT_EQ(Find("usr/bin/movrel"), "");
}

// The test itself runs from the build tree, so it finds the source tree's.
TEST(DefaultTemplates, BuiltProgramFindsTheSourceTree) {
    EXPECT_EQ(fs::weakly_canonical(DefaultTemplates()),
              fs::weakly_canonical(fs::path(MOVREL_SOURCE_DIR) / "examples/movreld.txt"));
}

}  // namespace
}  // namespace movrel
