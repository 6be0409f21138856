// Two batches at once on two threads of one process, each in a folder and
// with a template file of its own, give exactly what each gives alone: no
// conversion reaches into another's record, templates or documents. Worth
// its run under ThreadSanitizer (docs/development.md), which sees a race
// even where the documents come out right.
#include <gtest/gtest.h>

#include <filesystem>
#include <latch>
#include <map>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "batch_run.h"
#include "engine.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

// What one batch gave: each line's result, reason and warnings, and the bytes
// of every document in its output folder.
struct BatchResult {
    std::vector<std::string> lines;
    std::map<std::string, std::string> documents;

    bool operator==(const BatchResult&) const = default;
};

// A batch of its own: a folder with its template file, its sources and its
// output folder, all named by absolute paths, as the current directory is
// the process's and not the batch's.
class OwnBatch {
  public:
    OwnBatch(const fs::path& folder, const std::string& config, const std::vector<std::string>& sources)
        : folder_(folder) {
        fs::create_directories(folder_ / "out");
        WriteFile(folder_ / "movreld.txt", config);
        for (std::size_t i = 0; i < sources.size(); ++i) {
            const fs::path source = folder_ / ("source" + std::to_string(i) + ".txt");
            WriteFile(source, sources[i]);
            lines_.push_back(source.string());
        }
    }

    BatchResult Run() const {
        fs::remove_all(folder_ / "out");
        fs::create_directory(folder_ / "out");
        ConversionState state;
        const auto templates = std::make_unique<TemplateSet>();
        BatchRun batch(state, *templates, (folder_ / "out").string(), (folder_ / "movreld.txt").string());
        BatchResult result;
        auto line = lines_.begin();
        RunBatch(
            batch,
            [&](std::string& next) {
                if (line == lines_.end()) return false;
                next = *line++;
                return true;
            },
            [&](SourceOutcome& outcome) {
                result.lines.push_back(outcome.result + " | " + outcome.faultReason);
                for (const std::string& warning : outcome.warnings) result.lines.push_back(warning);
            });
        for (const auto& entry : fs::directory_iterator(folder_ / "out"))
            result.documents[entry.path().filename().string()] = ReadFile(entry.path());
        return result;
    }

  private:
    fs::path folder_;
    std::vector<std::string> lines_;
};

// A source of `parts` parts of `lines` lines each: from 2 MiB on, with parts
// of 64 KB and more, helper threads translate its parts ahead.
std::string Parts(const std::string& marker, int parts, int lines, const std::string& words) {
    std::string text;
    for (int part = 0; part < parts; ++part) {
        for (int line = 0; line < lines; ++line)
            text += "part " + std::to_string(part) + " line " + std::to_string(line) + words + "\n";
        if (part + 1 < parts) text += marker + "\n";
    }
    return text;
}

TEST(TwoConversions, OnTwoThreadsGiveWhatEachGivesAlone) {
    ScratchDirectory dir;
    const std::string first =
        std::string(testing::kFrameConfig) +
        "[EOF.Marker]\n----\n[/EOF.Marker]\n[Bold.Marker.Prefix]\n**\n[/Bold.Marker.Prefix]\n"
        "[Bold.Marker.Postfix]\n**\n[/Bold.Marker.Postfix]\n[Bold.Begin]\n<b>\n[/Bold.Begin]\n"
        "[Bold.End]\n</b>\n[/Bold.End]\n";
    const std::string second =
        "[Document.Begin]\n<html><title>$title</title>\n[/Document.Begin]\n"
        "[Document.End]\n</html>\n[/Document.End]\n[EOF.Marker]\n[part]\n[/EOF.Marker]\n"
        "[Paragraph.Right.Begin]\n<p right>\n[/Paragraph.Right.Begin]\n"
        "[Paragraph.Right.Marker]\n>>\n[/Paragraph.Right.Marker]\n"
        "[Preformat.Marker.Prefix]\n{{\n[/Preformat.Marker.Prefix]\n"
        "[Preformat.Marker.Postfix]\n}}\n[/Preformat.Marker.Postfix]\n"
        "[Dash]\n&ndash;\n[/Dash]\n";
    // The title of a source carries to the next; a bold or a block left open
    // is a warning; the large sources go to helper threads.
    const OwnBatch one(
        dir.Path() / "one", first,
        {"$title One\nshort - \"text\" & **bold**\n", Parts("----", 30, 2500, " - **bold** & more"),
         "no title here, and **bold left open\n"});
    const OwnBatch two(dir.Path() / "two", second,
                       {">>\nright - aligned\n{{ code - kept\n",
                        Parts("[part]", 25, 3000, " {{ a - b }} <x>"), "$title Two\nlast - one\n"});

    const BatchResult oneAlone = one.Run();
    const BatchResult twoAlone = two.Run();
    ASSERT_EQ(oneAlone.documents.size(), 32u);
    ASSERT_EQ(twoAlone.documents.size(), 27u);

    BatchResult oneBeside;
    BatchResult twoBeside;
    std::latch start(2);
    std::thread beside([&] {
        start.arrive_and_wait();
        twoBeside = two.Run();
    });
    start.arrive_and_wait();
    oneBeside = one.Run();
    beside.join();

    EXPECT_EQ(oneBeside.lines, oneAlone.lines);
    EXPECT_EQ(twoBeside.lines, twoAlone.lines);
    // Compared as flags: a difference of megabytes is no message to print.
    EXPECT_TRUE(oneBeside == oneAlone) << "the first batch's documents differ";
    EXPECT_TRUE(twoBeside == twoAlone) << "the second batch's documents differ";
}

}  // namespace
}  // namespace movrel
