// Part workers against one thread: for every source the documents, the result
// line and the names carried to the next file must be the same, whatever
// lies around the end-of-part markers (lines that only look like one, markers
// the search cannot see, markers at the very end).
#include <gtest/gtest.h>

#include <sched.h>
#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <map>
#include <ostream>
#include <set>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "conversion_state.h"
#include "engine.h"
#include "parallel_parts.h"
#include "template_set.h"
#include "test_support.h"
#include "text_input.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::LineObserver;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

const std::string kConfig = std::string(testing::kFrameConfig) +
                            "[Paragraph.Left.Marker]\n[left]\n[/Paragraph.Left.Marker]\n"
                            "[Paragraph.Right.Marker]\n[right]\n[/Paragraph.Right.Marker]\n"
                            "[Paragraph.Center.Marker]\n[center]\n[/Paragraph.Center.Marker]\n"
                            // Every whole-line marker is set: an empty one would take each empty line.
                            "[Quote.Marker.Prefix]\n[quote]\n[/Quote.Marker.Prefix]\n"
                            "[Quote.Marker.Postfix]\n[/quote]\n[/Quote.Marker.Postfix]\n"
                            "[Preformat.Marker.Prefix]\n[pre]\n[/Preformat.Marker.Prefix]\n"
                            "[Preformat.Marker.Postfix]\n[/pre]\n[/Preformat.Marker.Postfix]\n"
                            "[HTML.Marker.Prefix]\n[html]\n[/HTML.Marker.Prefix]\n"
                            "[HTML.Marker.Postfix]\n[/html]\n[/HTML.Marker.Postfix]\n"
                            "[EOF.Marker]\n[next]\n[/EOF.Marker]\n";

struct Outcome {
    std::string status;
    std::string title;
    std::string author;
    std::map<std::string, std::string> documents;
};

// Into `directory`, which is created unless it is "missing".
Outcome Convert(ConversionState& state, TemplateSet& templates, const std::string& source,
                PartWorkers workers, const std::string& directory) {
    WriteFile("src.txt", source);
    if (directory != "missing") fs::create_directories(directory);
    ConvertFile({state, templates}, "src.txt", (directory + "/src").c_str(), workers);
    Outcome outcome{state.StatusText, state.Title, state.Author, {}};
    std::error_code none;
    for (const auto& entry : fs::directory_iterator(directory, none))
        outcome.documents[entry.path().filename().string()] = ReadFile(entry.path());
    return outcome;
}

// `unwritable` makes every document fail to be written.
void ExpectSameAsOneThread(const std::string& source, const std::string& startTitle = "",
                           bool unwritable = false) {
    ScratchDirectory work;
    WriteFile("movreld.txt", kConfig);
    ConversionState one;
    ConversionState several;
    SetName(one.Title, startTitle.c_str());
    SetName(several.Title, startTitle.c_str());
    TemplateSet templates;
    const Outcome expected =
        Convert(one, templates, source, PartWorkers::One, unwritable ? "missing" : "one");
    const Outcome actual =
        Convert(several, templates, source, PartWorkers::Several, unwritable ? "missing" : "several");
    EXPECT_EQ(actual.status, expected.status);
    EXPECT_EQ(actual.title, expected.title);
    EXPECT_EQ(actual.author, expected.author);
    EXPECT_EQ(actual.documents, expected.documents);
}

// Prose lines with a marker every `every` lines, and now and then a line the
// search takes for a marker although the open block keeps it from being one.
std::string ManyParts(int lines, int every) {
    std::string text;
    for (int i = 1; i <= lines; ++i) {
        if (i % every == 0) {
            text += "[next]\n";
        } else if (i % 97 == 0) {
            text += "[pre] kept\n[next]  \n[/pre]\n";
        } else if (i % 89 == 0) {
            text += "$title Part " + std::to_string(i) + "\n";
        } else {
            text += "line " + std::to_string(i) + " - with \"some\" text & a [center] word\n";
        }
    }
    return text;
}

struct Case {
    const char* name;
    std::string source;
};

void PrintTo(const Case& c, std::ostream* out) {
    *out << c.name;
}

class PartWorkersTest : public ::testing::TestWithParam<Case> {};

TEST_P(PartWorkersTest, GiveTheSameDocumentsAsOneThread) {
    ExpectSameAsOneThread(GetParam().source);
}

INSTANTIATE_TEST_SUITE_P(
    Sources, PartWorkersTest,
    ::testing::Values(Case{"Empty", ""}, Case{"NoMarker", "a\nb\n"}, Case{"ManyParts", ManyParts(3000, 40)},
                      // seen by the search, but inside an open block they are no marker
                      Case{"MarkerInPreformat", "a\n[pre]\n[next]  \nstill pre\n[/pre]\nafter\n[next]\nz\n"},
                      Case{"MarkerInRawHtml", "a\n[html]\n[next]\t\n[/html]\n[next]\nz\n"},
                      // markers that the search misses
                      Case{"IndentedMarker", "a\n  [next]\nb\n"},
                      Case{"MarkerBeforeZeroByte", std::string("a\n[next]\0junk\nb\n", 16)},
                      Case{"MarkerFirst", "[next]\nb\n"},
                      // markers at the end of the source
                      Case{"MarkerLastWithoutLineFeed", "a\n[next]"},
                      Case{"MarkerLastWithLineFeed", "a\n[next]\n"},
                      Case{"MarkersOnly", "[next]\n[next]\r\n[next]"},
                      Case{"CrLf", "a\r\n[next]\r\nb\r\n[next] \r\nc"},
                      Case{"CtrlZEndsTheText", "a\n[next]\nb\x1a\n[next]\nc\n"},
                      Case{"NamesAcrossParts",
                           "$title One\na\n[next]\n$author\nb\n[next]\n$title Two\n$author Me\n"
                           "c\n[next]\n$title\nd\n"},
                      // later parts are translated ahead before the long first part sets the title
                      Case{"TitleSetLateInALongFirstPart",
                           ManyParts(30000, 40000) + "$title Late\n[next]\n" + ManyParts(400, 8)},
                      // marker lines across and at the borders of the search's blocks, and a
                      // Ctrl-Z in a later block, which ends the text for every block after it
                      Case{"MarkerAcrossSearchBlocks", std::string((1 << 20) - 3, 'x') + "\n[next]\nb\n"},
                      Case{"MarkerAtSearchBlock", std::string((1 << 20) - 1, 'x') + "\n[next]\nb\n"},
                      Case{"CtrlZInALaterSearchBlock", "a\n[next]\n" + std::string(1 << 20, 'x') +
                                                           "\x1a\n[next]\nc\n" + ManyParts(3000, 40)}),
    [](const auto& test) { return std::string(test.param.name); });

// The converting thread's affinity mask, narrowed as taskset narrows it, for the test's lifetime.
class ScopedAffinity {
  public:
    ScopedAffinity() { ::sched_getaffinity(0, sizeof previous_, &previous_); }
    ~ScopedAffinity() { ::sched_setaffinity(0, sizeof previous_, &previous_); }
    // The first `count` processors of the mask the test started with; false where it has fewer.
    bool NarrowTo(int count) {
        cpu_set_t narrowed;
        CPU_ZERO(&narrowed);
        int taken = 0;
        for (int cpu = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
            if (CPU_ISSET(cpu, &previous_)) {
                CPU_SET(cpu, &narrowed);
                ++taken;
            }
        }
        return taken == count && ::sched_setaffinity(0, sizeof narrowed, &narrowed) == 0;
    }

  private:
    cpu_set_t previous_{};
};

// Helpers are counted from the processors the converting thread may run on,
// not from all the machine has: on one processor none are worth starting.
TEST(PartHelpers, FollowTheAffinityMask) {
    ScratchDirectory work;
    WriteFile("movreld.txt", kConfig);
    std::string text;
    for (int i = 1; i <= 100000; ++i)
        text += i % 4000 == 0 ? "[next]\n" : "a line of prose, " + std::to_string(i) + "\n";
    WriteFile("src.txt", text);
    TemplateSet templates;
    ASSERT_TRUE(LoadTemplates(templates, "movreld.txt", true));
    TextInput source;
    ASSERT_TRUE(source.Open("src.txt"));
    ScopedAffinity affinity;
    for (const int processors : {1, 2, 3}) {
        if (!affinity.NarrowTo(processors)) GTEST_SKIP() << "fewer than " << processors << " processors here";
        EXPECT_EQ(PartHelperCount(), static_cast<unsigned>(processors));
        EXPECT_EQ(WorthConvertingInParallel(templates, source), processors > 1) << processors;
    }
}

TEST(PartWorkers, CarryTheTitleInAndOut) {
    ExpectSameAsOneThread("a\n[next]\nb\n", "Carried");
    ExpectSameAsOneThread("a\n[next]\n$title\nb\n", "Carried");
}

// A document that cannot be written settles no name: the title carried to
// the next file is the one a thread alone leaves, also when parts were
// translated ahead.
TEST(PartWorkers, CarryTheSameTitleAfterAWritingFault) {
    ExpectSameAsOneThread(ManyParts(6000, 1500), "", true);
    ExpectSameAsOneThread("a\n[next]\nb\n", "", true);
    ExpectSameAsOneThread(ManyParts(6000, 1500) + "$title Last\n", "Carried", true);
}

// One part larger than what is translated ahead, so it is translated in its
// turn whatever the helpers do: the progress rises line by line meanwhile,
// and a stop ends it there, as on one thread.
std::string OneLongPart() {
    std::string text;
    for (int i = 0; i < 180000; ++i) text += "a line of prose - with \"quotes\" & more words to translate\n";
    return "first part\n[next]\n" + text;
}

TEST(PartWorkers, ProgressRisesDuringOneLongPart) {
    ScratchDirectory work;
    WriteFile("movreld.txt", kConfig);
    WriteFile("src.txt", OneLongPart());
    ConversionState state;
    std::vector<std::int32_t> seen;
    LineObserver observer([&](const ConversionProgress& progress) {
        seen.push_back(progress.ProgressPercent);
        return false;
    });
    TemplateSet templates;
    ConvertFile({.state = state, .templates = templates, .observer = &observer}, "src.txt", "src",
                PartWorkers::Several);
    EXPECT_STREQ(state.StatusText, "Ok (split to 2 files)");
    EXPECT_EQ(state.ProgressPercent, 100);
    EXPECT_EQ(state.BytesRead, state.FileSize);
    ASSERT_FALSE(seen.empty());
    EXPECT_TRUE(std::is_sorted(seen.begin(), seen.end()));
    EXPECT_GE(std::set<std::int32_t>(seen.begin(), seen.end()).size(), 90u) << "progress moved in few steps";
}

TEST(PartWorkers, StopEndsALongPartWhereItIs) {
    ScratchDirectory work;
    WriteFile("movreld.txt", kConfig);
    WriteFile("src.txt", OneLongPart());
    ConversionState state;
    LineObserver observer([](const ConversionProgress& progress) { return progress.ProgressPercent >= 30; });
    TemplateSet templates;
    ConvertFile({.state = state, .templates = templates, .observer = &observer}, "src.txt", "src",
                PartWorkers::Several);
    EXPECT_STREQ(state.StatusText, "Stopped");
    EXPECT_FALSE(state.StopRequested);
    EXPECT_GE(state.ProgressPercent, 30);
    EXPECT_LT(state.ProgressPercent, 40) << "the stop was not seen in the part in hand";
    EXPECT_TRUE(fs::exists("src.htm"));
    EXPECT_FALSE(fs::exists("src1.htm"));
}

TEST(PartWorkers, WritingFaultIsTheResult) {
    ScratchDirectory work;
    WriteFile("movreld.txt", kConfig);
    WriteFile("src.txt", ManyParts(500, 20));
    ConversionState state;
    TemplateSet templates;
    ConvertFile({state, templates}, "src.txt", "missing/src", PartWorkers::Several);
    EXPECT_STREQ(state.StatusText, "Fault: Writing missing/src");
}

// Nine parts with documents that cannot be written, in `directory`: part
// `inPlace` has a directory in its place (its write fails once the body is
// written), part `source` is the source itself (refused before any byte).
struct Obstacles {
    int inPlace;
    int source;
};

std::string ConvertPast(const Obstacles& obstacles, PartWorkers workers, const std::string& directory,
                        Outcome& outcome) {
    fs::create_directories(directory + "/src" + std::to_string(obstacles.inPlace) + ".htm");
    // The part in the directory's place is long, so the parts after it are
    // likely translated ahead while it is still being written.
    std::string text;
    for (int part = 0; part < 9; ++part) {
        const int lines = part == obstacles.inPlace ? 80000 : 2000;
        for (int line = 0; line < lines; ++line)
            text += "line " + std::to_string(line) + " with \"some\" text & more\n";
        text += "[next]\n";
    }
    WriteFile("src.txt", text);
    fs::create_hard_link("src.txt", directory + "/src" + std::to_string(obstacles.source) + ".htm");
    ConversionState state;
    TemplateSet templates;
    ConvertFile({state, templates}, "src.txt", (directory + "/src").c_str(), workers);
    outcome = Outcome{state.StatusText, state.Title, state.Author, {}};
    for (const auto& entry : fs::directory_iterator(directory)) {
        if (entry.is_regular_file())
            outcome.documents[entry.path().filename().string()] = ReadFile(entry.path());
    }
    std::string reason = state.FaultReason;
    if (reason.starts_with(directory)) reason.erase(0, directory.size());
    return reason;
}

// Parts translated ahead, some failing to be written: the reason told is
// that of the first document that failed, whether it failed before or after
// its body was written, and whether its part was translated ahead or in its turn.
TEST(PartWorkers, TellTheFirstWritingFaultAsOneThread) {
    for (const Obstacles obstacles : {Obstacles{2, 5}, Obstacles{5, 2}, Obstacles{3, 4}, Obstacles{6, 7}}) {
        ScratchDirectory work;
        WriteFile("movreld.txt", kConfig);
        Outcome expected;
        Outcome actual;
        const std::string expectedReason = ConvertPast(obstacles, PartWorkers::One, "one", expected);
        const std::string actualReason = ConvertPast(obstacles, PartWorkers::Several, "several", actual);
        const int first = std::min(obstacles.inPlace, obstacles.source);
        EXPECT_TRUE(expectedReason.starts_with("/src" + std::to_string(first) + ".htm: ")) << expectedReason;
        EXPECT_EQ(actualReason, expectedReason);
        EXPECT_EQ(expected.status, "Fault: Writing one/src");
        EXPECT_EQ(actual.status, "Fault: Writing several/src");
        EXPECT_EQ(actual.title, expected.title);
        EXPECT_EQ(actual.documents, expected.documents) << "several/ holds a temporary or misses a document";
        EXPECT_EQ(actual.documents.size(), 9u);  // 10 parts, one of them in a directory's place
    }
}

TEST(PartWorkers, StopEndsTheConversion) {
    ScratchDirectory work;
    WriteFile("movreld.txt", kConfig);
    WriteFile("src.txt", ManyParts(200000, 50));
    ConversionState state;
    LineObserver observer([](const ConversionProgress&) { return true; });
    TemplateSet templates;
    ConvertFile({.state = state, .templates = templates, .observer = &observer}, "src.txt", "src",
                PartWorkers::Several);
    EXPECT_STREQ(state.StatusText, "Stopped");
    EXPECT_FALSE(state.StopRequested);
    // Parts are dropped, never left half written.
    for (const auto& entry : fs::directory_iterator(".")) {
        EXPECT_EQ(entry.path().string().find(".tmp"), std::string::npos) << entry.path();
    }
}

}  // namespace
}  // namespace movrel
