// The batch loop's word on each list line: the kind of its outcome comes from
// what the conversion came to, never from the words of the result, so a
// source whose name reads like a fault's words is still told right.
#include "batch_run.h"

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <memory>
#include <ostream>
#include <string>
#include <thread>

#include "engine.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;
using testing::WriteFile;

// One row of the table: the list line handed to Convert, the output folder given to the batch, and
// the kind and exact result text that must come back.
struct KindCase {
    const char* name;
    const char* line;
    const char* directory;
    ResultKind kind;
    const char* result;
};

// GoogleTest finds this by argument-dependent lookup, so it must stay in the namespace of
// KindCase; a failing case then prints its name instead of raw bytes.
void PrintTo(const KindCase& c, std::ostream* out) {
    *out << c.name;
}

class BatchRunKinds : public ::testing::TestWithParam<KindCase> {
  protected:
    void SetUp() override {
        WriteFile("movreld.txt", std::string(testing::kFrameConfig) + "[EOF.Marker]\n--\n[/EOF.Marker]\n");
        WriteFile("one.txt", "text\n");
        WriteFile("two.txt", "a\n--\nb\n");
        // Named like the words of the template file's fault.
        WriteFile("default config (movreld.txt) file", "text\n");
        // A folder with a source's name exists but cannot be read as text, which makes a read
        // fault. The folder "missing" is left out on purpose of this list, so writing into it
        // fails.
        fs::create_directory("out");
        fs::create_directory("folder.txt");
    }
    ScratchDirectory dir;
};

TEST_P(BatchRunKinds, KindAndResultLine) {
    ConversionState state;
    const auto templates = std::make_unique<TemplateSet>();
    BatchRun batch(state, *templates, GetParam().directory);
    batch.Start();
    const SourceOutcome outcome = batch.Convert(GetParam().line);
    EXPECT_EQ(outcome.kind, GetParam().kind);
    EXPECT_EQ(outcome.result, GetParam().result);
}

// The result name is cut at the last dot: "default config (movreld.txt) file" becomes "default
// config (movreld". The two lines that are not converted come back unchanged, without a "::" being
// added.
INSTANTIATE_TEST_SUITE_P(
    Lines, BatchRunKinds,
    ::testing::Values(
        KindCase{"Whole", "one.txt", "out", ResultKind::Ok, "::one: Ok"},
        KindCase{"Split", "two.txt", "out", ResultKind::OkSplit, "::two: Ok (split to 2 files)"},
        KindCase{"Missing", "none.txt", "out", ResultKind::ReadFault, "::none: Fault: Reading none.txt"},
        KindCase{"Folder", "folder.txt", "out", ResultKind::ReadFault, "::folder: Fault: Reading folder.txt"},
        KindCase{"NamedLikeTheConfigFault", "default config (movreld.txt) file", "out", ResultKind::Ok,
                 "::default config (movreld: Ok"},
        KindCase{"IntoAMissingFolder", "one.txt", "missing", ResultKind::WriteFault,
                 "::one: Fault: Writing missing/one"},
        KindCase{"ResultLine", "::one: Ok", "out", ResultKind::PassedOver, "::one: Ok"},
        KindCase{"TemplateFile", "./movreld.txt", "out", ResultKind::TemplateFile, "./movreld.txt"}),
    [](const auto& test) { return std::string(test.param.name); });

// A plain TEST does not run the fixture's SetUp, so this directory holds a source but no
// movreld.txt. The source itself is readable, which leaves the template file as the one cause of
// the fault.
TEST(BatchRunKinds, MissingTemplateFileIsTheConfigFault) {
    ScratchDirectory dir;
    WriteFile("one.txt", "text\n");
    ConversionState state;
    const auto templates = std::make_unique<TemplateSet>();
    BatchRun batch(state, *templates, ".");
    batch.Start();
    const SourceOutcome outcome = batch.Convert("one.txt");
    EXPECT_EQ(outcome.kind, ResultKind::ConfigFault);
    EXPECT_EQ(outcome.result, "::one: Fault: Reading default config (movreld.txt) file");
}

// Waits until a read of `path` can be trusted to see a later change of it
// (see MayChangeUnseen): only then does a batch keep what it read.
void S_WaitUntilSettled(const char* path) {
    for (int i = 0; i < 3000; ++i) {
        struct stat info {};
        ASSERT_EQ(::stat(path, &info), 0);
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        if (!MayChangeUnseen(info.st_mtim, info.st_ctim, now)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the times of " << path << " never fell behind";
}

// The warnings a batch tells at its start are found while it reads the
// template file for its sources: the file is read once, and the check
// counts what --check-config counts.
TEST(BatchRunTemplates, AreReadOnceForTheCheckAndTheSources) {
    ScratchDirectory dir;
    WriteFile("movreld.txt", std::string(testing::kFrameConfig) + "[EOF.Marker]\n--\n[/EOF.Marker]\n");
    WriteFile("one.txt", "text\n");
    WriteFile("two.txt", "more text\n");
    S_WaitUntilSettled("movreld.txt");
    ConversionState state;
    const auto templates = std::make_unique<TemplateSet>();
    BatchRun batch(state, *templates, ".");
    const int warnings = batch.CheckTemplates();
    EXPECT_GT(warnings, 0);
    EXPECT_EQ(warnings, CountTemplateWarnings("movreld.txt"));
    batch.Start();
    EXPECT_EQ(batch.Convert("one.txt").result, "::one: Ok");
    EXPECT_EQ(batch.Convert("two.txt").result, "::two: Ok");
    EXPECT_EQ(batch.TemplateFile().Reads(), 1u);
}

TEST(BatchRunTemplates, AMissingFileHasNoCountAndFaultsEachSource) {
    ScratchDirectory dir;
    WriteFile("one.txt", "text\n");
    ConversionState state;
    const auto templates = std::make_unique<TemplateSet>();
    BatchRun batch(state, *templates, ".");
    EXPECT_EQ(batch.CheckTemplates(), -1);
    batch.Start();
    EXPECT_EQ(batch.Convert("one.txt").kind, ResultKind::ConfigFault);
}

}  // namespace
}  // namespace movrel
