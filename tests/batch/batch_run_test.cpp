// The batch loop's word on each list line: the kind of its outcome comes from
// what the conversion came to, never from the words of the result, so a
// source whose name reads like a fault's words is still told right.
#include "batch_run.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <ostream>
#include <string>

#include "engine.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ScratchDirectory;
using testing::WriteFile;

struct KindCase {
    const char* name;
    const char* line;
    const char* directory;
    ResultKind kind;
    const char* result;
};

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

}  // namespace
}  // namespace movrel
