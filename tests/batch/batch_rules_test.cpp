/*
 * Checks how a list line becomes a base name, a directory, an output path and a result line, then
 * the step that runs these rules on one line. The path splits are a table fed through one
 * parameterised test, and the other tests call the functions directly. Only the last test converts
 * a file.
 */
#include "batch_rules.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>

#include "engine.h"
#include "test_support.h"

namespace movrel {
namespace {

struct PathCase {
    const char* name;
    const char* path;
    const char* baseName;
    const char* directory;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// PathCase; without it a failure prints the raw bytes of the struct.
void PrintTo(const PathCase& c, std::ostream* out) {
    *out << c.name;
}

class PathRules : public ::testing::TestWithParam<PathCase> {};

TEST_P(PathRules, SplitPaths) {
    EXPECT_EQ(BaseName(GetParam().path), GetParam().baseName);
    EXPECT_EQ(DirectoryPart(GetParam().path), GetParam().directory);
}

// A file in the root and a bare name both give an empty directory, so the result alone cannot tell
// them apart.
INSTANTIATE_TEST_SUITE_P(
    Paths, PathRules,
    ::testing::Values(PathCase{"FileInADirectory", "/docs/readme.txt", "readme", "/docs"},
                      PathCase{"DotsInTheDirectory", "/a.b/archive.tar.gz", "archive.tar", "/a.b"},
                      PathCase{"FileInTheRoot", "/notes.txt", "notes", ""},
                      PathCase{"NameAlone", "report", "report", ""},
                      PathCase{"OnlyDotFirst", "/x/.profile", "", "/x"},
                      PathCase{"DirectoryWithSlash", "/out/", "", "/out"},
                      PathCase{"LeadingQuote", "\"/out/x", "x", "/out"},
                      PathCase{"BackslashIsNoSeparator", "dir\\name.txt", "dir\\name", ""},
                      PathCase{"ResultLine", "::readme: Ok (split to 3 files)",
                               "::readme: Ok (split to 3 files)", ""},
                      PathCase{"Empty", "", "", ""}),
    [](const auto& test) { return std::string(test.param.name); });

TEST(BatchRules, OutputBaseAndResultLineAddNothing) {
    EXPECT_EQ(OutputBase(".", "readme"), "./readme");
    EXPECT_EQ(OutputBase("", "readme"), "./readme");  // the current directory, never the root
    EXPECT_EQ(OutputBase("/out/", "readme"), "/out//readme");
    EXPECT_EQ(ResultLine("readme", "Ok"), "::readme: Ok");
}

TEST(BatchRules, ResultLinesAreNeverSources) {
    EXPECT_FALSE(IsSkippedLine("/docs/b.txt"));
    EXPECT_FALSE(IsSkippedLine("x:y.txt"));
    EXPECT_TRUE(IsSkippedLine("::readme: Ok"));
    // The last slash lies inside the message: judged only by what follows it, a.txt, this line
    // would pass for a source.
    EXPECT_TRUE(IsSkippedLine("::a: Fault: Reading /x/a.txt"));
    EXPECT_TRUE(IsSkippedLine("/x/:odd"));
}

TEST(BatchRules, ConvertListLineReplacesSourcesOnly) {
    testing::ScratchDirectory dir;
    testing::WriteFile("movreld.txt", "[EOF.Marker]\n---\n[/EOF.Marker]\n");
    // One marker line makes two parts: readme.htm takes "a" and readme1.htm takes "b".
    testing::WriteFile("readme.txt", "a\n---\nb");
    TemplateSet templates;
    ConversionState state;
    const std::string source = (dir.Path() / "readme.txt").string();
    EXPECT_EQ(ConvertListLine(state, templates, source, "."), "::readme: Ok (split to 2 files)");
    EXPECT_TRUE(std::filesystem::exists("readme1.htm"));
    EXPECT_EQ(ConvertListLine(state, templates, "::readme: Ok", "."), "::readme: Ok");
    EXPECT_EQ(ConvertListLine(state, templates, "/nowhere/a.txt", "."), "::a: Fault: Reading /nowhere/a.txt");
}

}  // namespace
}  // namespace movrel
