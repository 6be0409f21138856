// The batch's record of who wrote which document: a later source of the same
// batch never replaces an earlier one's document, on one thread and on part
// workers alike, while a new batch and the same source converted again may.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "batch_names.h"
#include "batch_rules.h"
#include "engine.h"
#include "splitmix64.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

const std::string kConfig = std::string(testing::kFrameConfig) + "[EOF.Marker]\n[next]\n[/EOF.Marker]\n";

// Lines of prose with a marker every `every` lines.
std::string Parts(int lines, int every) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        text += i % every == 0 ? std::string("[next]\n") : "line " + std::to_string(i) + " of some prose\n";
    }
    return text;
}

class BatchNamesTest : public ::testing::TestWithParam<PartWorkers> {
  protected:
    void SetUp() override {
        WriteFile("movreld.txt", kConfig);
        fs::create_directories("d1");
        fs::create_directories("d2");
        fs::create_directory("out");
    }

    // The source's result line, converted as the window and the command line do.
    std::string Convert(const std::string& source, const std::string& directory = "out") {
        const std::string baseName = BaseName(source);
        ConvertFile({.state = state, .templates = templates, .documents = &names}, source.c_str(),
                    OutputBase(directory, baseName).c_str(), GetParam());
        return ResultLine(baseName, state.StatusText);
    }

    ScratchDirectory dir;
    BatchNames names;
    ConversionState state;
    TemplateSet templates;
};

TEST_P(BatchNamesTest, SameBaseNameKeepsTheFirstDocument) {
    WriteFile("d1/index.txt", "$title One\nfirst\n");
    WriteFile("d2/index.txt", "$title Two\nsecond\n");
    EXPECT_EQ(Convert("d1/index.txt"), "::index: Ok");
    EXPECT_EQ(state.FaultReason, "");
    // Another spelling of the same directory is the same document.
    EXPECT_EQ(Convert("d2/index.txt", "./out/"), "::index: Fault: Writing ./out//index");
    EXPECT_EQ(state.FaultReason, "./out//index.htm: already written for d1/index.txt in this batch");
    EXPECT_NE(ReadFile("out/index.htm").find("<t>One</t>"), std::string::npos);
    EXPECT_EQ(ReadFile("out/index.htm").find("second"), std::string::npos);

    // A new batch may replace what an earlier one wrote.
    names.Clear();
    EXPECT_EQ(Convert("d2/index.txt"), "::index: Ok");
    EXPECT_EQ(state.FaultReason, "");
    EXPECT_NE(ReadFile("out/index.htm").find("<t>Two</t>"), std::string::npos);
}

// x.txt writes x.htm and x1.htm; the parts of x1.txt that would replace one
// are not written, its other parts are, and its result is the fault.
TEST_P(BatchNamesTest, LaterSourceCannotTakeAPartsName) {
    WriteFile("x.txt", "alpha\n[next]\nbravo\n");
    WriteFile("x1.txt", "charlie\n[next]\ndelta\n");
    EXPECT_EQ(Convert("x.txt"), "::x: Ok (split to 2 files)");
    EXPECT_EQ(Convert("x1.txt"), "::x1: Fault: Writing out/x1");
    EXPECT_EQ(state.FaultReason, "out/x1.htm: already written for x.txt in this batch");
    EXPECT_NE(ReadFile("out/x1.htm").find("bravo"), std::string::npos);
    EXPECT_NE(ReadFile("out/x11.htm").find("delta"), std::string::npos);
}

// As a watch converts a source once more: its own documents are replaced,
// also when an editor saved it as a new file or it is named another way.
TEST_P(BatchNamesTest, SameSourceAgainReplacesItsOwnDocuments) {
    WriteFile("d1/page.txt", "old\n");
    EXPECT_EQ(Convert("d1/page.txt"), "::page: Ok");
    WriteFile("d1/new.txt", "new\n");
    fs::rename("d1/new.txt", "d1/page.txt");
    EXPECT_EQ(Convert("./d1/page.txt"), "::page: Ok");
    EXPECT_NE(ReadFile("out/page.htm").find("new"), std::string::npos);
    // The record now names the source as it was last named.
    WriteFile("d2/page.txt", "other\n");
    EXPECT_EQ(Convert("d2/page.txt"), "::page: Fault: Writing out/page");
    EXPECT_EQ(state.FaultReason, "out/page.htm: already written for ./d1/page.txt in this batch");
}

// With its parts translated ahead, the part whose document an earlier source
// wrote is not written, and the parts around it are.
TEST_P(BatchNamesTest, LargeSourceLeavesAnEarlierDocumentAlone) {
    WriteFile("big3.txt", "earlier\n");
    WriteFile("big.txt", Parts(120000, 30000));
    EXPECT_EQ(Convert("big3.txt"), "::big3: Ok");
    EXPECT_EQ(Convert("big.txt"), "::big: Fault: Writing out/big");
    EXPECT_EQ(state.FaultReason, "out/big3.htm: already written for big3.txt in this batch");
    EXPECT_NE(ReadFile("out/big3.htm").find("earlier"), std::string::npos);
    for (const char* document : {"out/big.htm", "out/big1.htm", "out/big2.htm", "out/big4.htm"}) {
        EXPECT_TRUE(fs::exists(document)) << document;
    }
    for (const auto& entry : fs::directory_iterator("out")) {
        EXPECT_EQ(entry.path().extension(), ".htm") << entry.path();
    }
}

INSTANTIATE_TEST_SUITE_P(Workers, BatchNamesTest, ::testing::Values(PartWorkers::One, PartWorkers::Several),
                         [](const auto& tested) {
                             return tested.param == PartWorkers::One ? "One" : "Several";
                         });

// A path's key is what std::filesystem makes of it, absolute and lexically
// normal, whether it goes the short way (already plain) or the long one.
TEST(PathKeyTest, SameKeyAsStdFilesystem) {
    const auto expected = [](const std::string& path, const std::string& directory) {
        if (path.empty() || (path.front() != '/' && directory.empty())) return path;
        const fs::path whole = path.front() == '/' ? fs::path(path) : fs::path(directory) / path;
        return whole.lexically_normal().string();
    };
    const char* const directories[] = {"/", "/tmp/w", "/tmp/w/", "/tmp//w", "/tmp/./w/..", ""};
    const char* const paths[] = {"",           "x.txt",    "d/x.txt",   "./d/x.txt", "d//x.txt", "d/./x.txt",
                                 "d/../x.txt", "d/x.txt/", "d/x.txt/.", "..",        ".",        "/",
                                 "//d/x.txt",  "/d/x.txt", "/d/../x",   "...",       ".d/x.",    "d/..x"};
    for (const char* directory : directories) {
        for (const char* path : paths) {
            EXPECT_EQ(PathKey(path, directory), expected(path, directory)) << path << " in " << directory;
        }
    }
    const char* const components[] = {"a", "b.txt", ".", "..", "", ".x", "x."};
    testing::SplitMix64 random(26);
    for (int round = 0; round < 2000; ++round) {
        std::string path = random.OneIn(3) ? "/" : "";
        for (std::size_t n = random.Below(5) + 1; n > 0; --n) {
            path += random.Pick(components);
            if (n > 1 || random.OneIn(4)) path += '/';
        }
        const char* const directory = random.Pick(directories);
        EXPECT_EQ(PathKey(path, directory), expected(path, directory)) << path << " in " << directory;
    }
}

// Relative paths are made absolute against the directory the batch began
// in, however the current directory changes during it, and a new batch
// takes it afresh.
TEST(BatchNamesDirectoryTest, CurrentDirectoryOfTheBatch) {
    ScratchDirectory dir;
    const std::string first = fs::current_path().string();
    fs::create_directory("later");
    BatchNames names;
    names.Wrote("out/x.htm", "x.txt");
    fs::current_path("later");
    EXPECT_EQ(names.EarlierWriter(first + "/out/x.htm", "y.txt"), "x.txt");
    EXPECT_EQ(names.EarlierWriter("out/x.htm", "y.txt"), "x.txt");
    EXPECT_EQ(names.EarlierWriter("out/x.htm", (first + "/x.txt").c_str()), "");
    names.Clear();
    names.Wrote("out/x.htm", "x.txt");
    EXPECT_EQ(names.EarlierWriter(first + "/out/x.htm", "y.txt"), "");
    EXPECT_EQ(names.EarlierWriter(first + "/later/out/x.htm", "y.txt"), "x.txt");
}

}  // namespace
}  // namespace movrel
