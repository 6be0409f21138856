// Sources and configurations that change under a batch: gone or unreadable
// by the time their turn comes, growing while read, failing mid-read, and a
// configuration edited or removed between the files of one batch.
#include <unistd.h>

#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "fault_support.h"

namespace movrel::faults {
namespace {

enum class Gone { Deleted, ReplacedByDirectory, NoReadPermission };

struct GoneCase {
    const char* name;
    Gone kind;
};

void PrintTo(const GoneCase& c, std::ostream* out) {
    *out << c.name;
}

class SourceGone : public ScratchTest, public ::testing::WithParamInterface<GoneCase> {};

// The list was made while the file was there; by its turn it is not.
TEST_P(SourceGone, FaultsWithThePathAndTheBatchGoesOn) {
    const std::string path = (Scratch() / "gone.txt").string();
    WriteFile(path, "text");
    WriteFile("out/gone.htm", "earlier document");
    WriteFile("next.txt", "fine");
    switch (GetParam().kind) {
        case Gone::Deleted:
            fs::remove(path);
            break;
        case Gone::ReplacedByDirectory:
            fs::remove(path);
            fs::create_directory(path);
            break;
        case Gone::NoReadPermission:
            if (::geteuid() == 0) GTEST_SKIP() << "permissions do not bind root";
            fs::permissions(path, fs::perms::none);
            break;
    }

    EXPECT_EQ(ConvertLine(path), "::gone: Fault: Reading " + path);
    EXPECT_EQ(ReadFile("out/gone.htm"), "earlier document");
    EXPECT_EQ(ConvertLine("next.txt"), "::next: Ok");
}

INSTANTIATE_TEST_SUITE_P(Faults, SourceGone,
                         ::testing::Values(GoneCase{"Deleted", Gone::Deleted},
                                           GoneCase{"ReplacedByDirectory", Gone::ReplacedByDirectory},
                                           GoneCase{"NoReadPermission", Gone::NoReadPermission}),
                         [](const auto& test) { return std::string(test.param.name); });

using SourceFaults = ScratchTest;

// The file opens, but reading it fails (here: the first page of the process's
// own memory, which is never mapped): a reading fault, not a document of
// whatever was read, and not an endless run of empty lines. The reason is the
// failed read's, also when part workers read the source.
TEST_F(SourceFaults, ReadErrorFaultsWithThePath) {
    for (const PartWorkers workers : {PartWorkers::One, PartWorkers::Several}) {
        EXPECT_EQ(Convert("/proc/self/mem", "out/mem", workers), "Fault: Reading /proc/self/mem");
        EXPECT_EQ(state_.FaultReason, "/proc/self/mem: Input/output error");
        EXPECT_EQ(NamesIn("out"), std::vector<std::string>{});
    }
}

// Appends to the source while it is converted: the first time one line far
// longer than the file was when it was opened, then a few short ones.
struct Grower {
    std::string path;
    int calls = 0;
    std::vector<int> percents;

    bool operator()(const ConversionProgress& progress) {
        percents.push_back(progress.ProgressPercent);
        if (++calls > 4) return false;
        std::ofstream out(path, std::ios::binary | std::ios::app);
        out << (calls == 1 ? std::string(1 << 20, 'g') : "more") << '\n';
        return false;
    }
};

TEST_F(SourceFaults, SourceGrowingWhileReadIsReadWhole) {
    WriteFile("grow.txt", "a\n");
    Grower grower{(Scratch() / "grow.txt").string(), 0, {}};
    LineObserver observer(std::ref(grower));
    observer_ = &observer;

    EXPECT_EQ(Convert("grow.txt", "out/grow"), "Ok");
    // The empty line after the last line feed equals the (empty) quote marker: no paragraph.
    const std::string body = "<p>\na</p>\n<p>\n" + std::string(1 << 20, 'g') +
                             "</p>\n<p>\nmore</p>\n<p>\nmore</p>\n<p>\nmore</p>\n";
    EXPECT_EQ(ReadFile("out/grow.htm"), DocumentWithBody(body));
    // The share read is measured against the size at opening; it still never leaves 0 to 100.
    for (int percent : grower.percents) {
        EXPECT_GE(percent, 0);
        EXPECT_LE(percent, 100);
    }
}

// Rewrites or removes movreld.txt before each file of a batch.
TEST_F(SourceFaults, ConfigurationChangingBetweenFilesOfABatch) {
    for (const char* name : {"one.txt", "two.txt", "three.txt", "four.txt"}) WriteFile(name, "x");
    const std::string changed =
        "[Document.Begin]\nNEW\n[/Document.Begin]\n[Paragraph.Left.Begin]\n[p]\n[/Paragraph.Left.Begin]\n"
        "[EOF.Marker]\n----\n[/EOF.Marker]\n";

    EXPECT_EQ(ConvertLine("one.txt"), "::one: Ok");
    WriteFile(kConfigFileName, changed);
    EXPECT_EQ(ConvertLine("two.txt"), "::two: Ok");
    fs::remove(kConfigFileName);
    EXPECT_EQ(ConvertLine("three.txt"), "::three: Fault: Reading default config (movreld.txt) file");
    fs::create_directory(kConfigFileName);
    EXPECT_EQ(ConvertLine("four.txt"), "::four: Fault: Reading default config (movreld.txt) file");

    EXPECT_EQ(ReadFile("out/one.htm"), DocumentOf("x"));
    EXPECT_EQ(ReadFile("out/two.htm"), "NEW\r\n\r\n[p]\r\nx\r\n");
    EXPECT_EQ(NamesIn("out"), (std::vector<std::string>{"one.htm", "two.htm"}));
}

// A movreld.txt that opens but fails to read (a link to the never mapped
// first page of the process's own memory) faults as a missing one does:
// no document from an empty template set, and the batch goes on once the
// file reads again.
TEST_F(SourceFaults, ConfigurationThatFailsToReadFaults) {
    WriteFile("one.txt", "x");
    WriteFile("two.txt", "y");
    fs::remove(kConfigFileName);
    fs::create_symlink("/proc/self/mem", kConfigFileName);

    EXPECT_EQ(ConvertLine("one.txt"), "::one: Fault: Reading default config (movreld.txt) file");
    EXPECT_EQ(NamesIn("out"), std::vector<std::string>{});

    fs::remove(kConfigFileName);
    WriteFile(kConfigFileName, kConfig);
    EXPECT_EQ(ConvertLine("two.txt"), "::two: Ok");
    EXPECT_EQ(ReadFile("out/two.htm"), DocumentOf("y"));
}

// An edit while a file is converted takes effect from the next file on.
bool S_RewriteConfiguration(const ConversionProgress&) {
    std::ofstream(kConfigFileName, std::ios::trunc) << "[Document.Begin]\nEDITED\n[/Document.Begin]\n";
    return false;
}

TEST_F(SourceFaults, ConfigurationEditedDuringAFileWaitsForTheNext) {
    WriteFile("one.txt", "x\n----\ny");
    WriteFile("two.txt", "z");
    LineObserver observer(S_RewriteConfiguration);
    observer_ = &observer;

    EXPECT_EQ(ConvertLine("one.txt"), "::one: Ok (split to 2 files)");
    EXPECT_EQ(ReadFile("out/one1.htm"), DocumentOf("y"));
    EXPECT_EQ(ConvertLine("two.txt"), "::two: Ok");
    EXPECT_EQ(ReadFile("out/two.htm"), "EDITED\r\n\r\nz\r\n");
}

// Stop asked for again and again (every line, and again while the result
// is still pending) stops only the file in hand; the document that the
// dropped part would have replaced stays as it was.
bool S_AskForStop(const ConversionProgress&) {
    return true;
}

TEST_F(SourceFaults, RepeatedStopsKeepEarlierDocuments) {
    WriteFile("doc.txt", "first\n----\nsecond\nthird\n");
    WriteFile("out/doc.htm", "earlier first");
    WriteFile("out/doc1.htm", "earlier second");
    LineObserver observer(S_AskForStop);
    observer_ = &observer;

    EXPECT_EQ(ConvertLine("doc.txt"), "::doc: Stopped");
    EXPECT_EQ(ConvertLine("doc.txt"), "::doc: Stopped");
    EXPECT_FALSE(state_.StopRequested);
    EXPECT_EQ(ReadFile("out/doc.htm"), "earlier first");
    EXPECT_EQ(ReadFile("out/doc1.htm"), "earlier second");
    EXPECT_EQ(NamesIn("out"), (std::vector<std::string>{"doc.htm", "doc1.htm"}));

    observer_ = nullptr;
    state_.StopRequested = true;  // asked for between two files: the next file starts afresh
    EXPECT_EQ(ConvertLine("doc.txt"), "::doc: Ok (split to 2 files)");
    EXPECT_EQ(ReadFile("out/doc.htm"), DocumentOf("first"));
}

}  // namespace
}  // namespace movrel::faults
