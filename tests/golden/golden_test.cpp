// Pins every byte the engine writes. A corpus generated here, the same on
// every run, is converted under several template sets, and the SHA-256 of
// each document is compared with the list recorded in sets/<set>/documents.sha256
// (sha256sum's format). Any change of output, however small, fails here.
// When a change of output is intended, the test leaves the new list as
// <set>.actual.sha256 in its build directory, to be reviewed and copied over.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "conversion_state.h"
#include "engine.h"
#include "inline_translation.h"
#include "sha256.h"
#include "splitmix64.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel::golden {
namespace {

namespace fs = std::filesystem;
using testing::SplitMix64;

constexpr const char* kWords[] = {
    "the",   "river", "ran",    "through", "a",    "valley", "of",     "stone",  "and", "light",
    "where", "old",   "houses", "stood",   "in",   "rows",   "beside", "quiet",  "yet", "every",
    "one",   "had",   "its",    "story",   "told", "by",     "night",  "market", "to",  "children",
};

// Pieces that mean something to some engine stage or to one of the template sets.
constexpr const char* kTokens[] = {
    // escapes, dashes and other bytes the pass treats alone
    "\"quoted\"",
    "R&D",
    "a<b",
    "b>a",
    "<tag attr=\"v\">",
    " - ",
    "well-known",
    "x--y",
    "1.-2",
    "-lead",
    "trail-",
    "-",
    "--",
    "a-.b",
    ".-",
    "\t",
    "caf\xe9",
    "\x96",
    "\x80\x81\xff",
    "$",
    "%",
    "%%",
    // the default set
    "{b}",
    "{/b}",
    "{i}",
    "{/i}",
    "{u}",
    "{/u}",
    "{pre}",
    "{/pre}",
    "{html}",
    "{/html}",
    "{",
    "{/",
    // markers that share first bytes
    "<<",
    ">>",
    "-/",
    "__",
    "_",
    "&pre",
    "&/pre",
    "\"<",
    ">\"",
    "&p",
    "<<<",
    // long markers
    "%%b%%",
    "%%/b%%",
    "%%it%%",
    "%%/it%%",
    "%%u%%",
    "%%/u%%",
    "%%pre%%",
    "%%/pre%%",
    "%%raw%%",
    "%%/raw%%",
    "%%raw",
    "%%/b",
};

// Whole lines that the line stage of some set recognises, or nearly does.
constexpr const char* kDirectiveLines[] = {
    "{quote}",
    "{/quote}",
    "{left}",
    "{right}",
    "{center}",
    "  {center}\t",
    "{quote} not alone",
    ">>>",
    "<<<",
    "--left",
    "--right",
    "--center",
    "%%quote%%",
    "%%/quote%%",
    "%%left%%",
    "%%right%%",
    "%%center%%",
    "$title  The Long Valley  ",
    "$titleJoined",
    "$title",
    "$author Ann Smith",
    "$author",
    "$TITLE not a title",
    "#",
    "##",
    "# #",
    "## ##",
    "##  ##",
    "==",
    "=",
    "= =",
};

// Header shapes of the three sets; the text goes between prefix and postfix.
constexpr const char* kHeaderShapes[][2] = {
    {"## ", " ##"},          {"# ", " #"},          {"#", ""},     {"== ", " =="}, {"=", "="},
    {"%%big%%", "%%/big%%"}, {"%%h%% ", " %%/h%%"}, {"## ", " #"}, {"# ", " ##"},
};

constexpr const char* kEndOfPartLines[] = {"{eof}", "  {eof}  ", "-- eof --", "%%eof%%", "{EOF}"};

// Words and tokens up to `length`; now and then a zero byte, which ends the
// line's text, or a lone CR, which reading drops.
std::string S_ProseLine(SplitMix64& random, std::size_t length, bool cuts = true) {
    std::string line;
    while (line.size() < length) {
        if (!line.empty()) line += random.OneIn(12) ? "  " : " ";
        line += random.OneIn(5) ? random.Pick(kTokens) : random.Pick(kWords);
        if (cuts && random.OneIn(1500)) line += '\0';
        if (random.OneIn(300)) line += '\r';
    }
    if (random.OneIn(6)) line = std::string(random.Below(4), ' ') + line;
    if (random.OneIn(6)) line += random.OneIn(2) ? " \t " : "  ";
    return line;
}

// One source line of any kind; `parts` allows end-of-part lines.
std::string S_SourceLine(SplitMix64& random, bool parts) {
    if (parts && random.OneIn(120)) return random.Pick(kEndOfPartLines);
    const std::size_t kind = random.Below(1000);
    if (kind < 4) return std::string(random.Below(3), ' ');  // empty, or blanks only
    if (kind < 30) return random.Pick(kDirectiveLines);
    if (kind < 55) {
        const auto& shape = kHeaderShapes[random.Below(std::size(kHeaderShapes))];
        return shape[0] + S_ProseLine(random, 10 + random.Below(30)) + shape[1];
    }
    if (kind < 58) return S_ProseLine(random, 1000 + random.Below(4000));
    return S_ProseLine(random, 40 + random.Below(160));
}

// About 1.2 MB of LF lines; the first part is long enough to outgrow any
// single write block, the rest is split every few hundred lines.
std::string S_BigSource() {
    SplitMix64 random(1);
    std::string text;
    while (text.size() < 1200000) {
        text += S_SourceLine(random, text.size() > 700000);
        text += '\n';
        if (random.OneIn(300)) text += '\n';
    }
    return text;
}

std::string S_WithCrLf(std::string_view text) {
    std::string out;
    for (const char c : text) {
        if (c == '\n') out += '\r';
        out += c;
    }
    return out;
}

// CR LF lines where a CR is the last byte before every power of two from
// 4 KiB to 2 MiB, so the pair straddles the edge of any read block.
std::string S_BoundarySource() {
    SplitMix64 random(2);
    std::string text;
    for (std::size_t edge = 4096; edge <= (2u << 20); edge *= 2) {
        for (;;) {
            std::string line = S_SourceLine(random, false);
            // Lines that end well before the edge go in whole; the one that would reach it is cut.
            if (text.size() + line.size() + 3 > edge) {
                line.resize(edge - 1 - text.size(), 'y');
                text += line + "\r\n";
                break;
            }
            text += line + "\r\n";
        }
    }
    return text;
}

// One line of 600 KB, longer than a read block, then a short tail without a final line feed.
std::string S_LongLineSource() {
    SplitMix64 random(3);
    // One draw after the other, in the order the recorded hashes were made
    // with: within one expression the order would be the compiler's choice.
    const std::string tail = S_ProseLine(random, 300);
    const std::string longLine = S_ProseLine(random, 600000, false);
    return "  " + longLine + "\nlast - line {b}bold\n\n{eof}\n" + tail;
}

std::string S_CtrlZSource() {
    SplitMix64 random(4);
    std::string text;
    for (int i = 0; i < 50; ++i) text += S_SourceLine(random, true) + "\r\n";
    return text +
           "before the end\x1A"
           "after the end {b} is never read\r\n";
}

constexpr std::string_view kSmallSource =
    "\n\n  \n$title First Title\nplain line\n\n\n\n{pre}  kept   as is  \n\n  still {b}pre{/b}  "
    "\n{/pre} after\n{html}<raw \"html\" & more>\n  raw line  \n{/html} done\n{quote}\n"
    "{/quote}\n## {b}big{/b} ##\n# ## inner ## #\n{right}\nright\n\n{eof}\n\n{center}\n"
    "no final line feed {eof}";

struct Source {
    const char* name;
    std::string bytes;
};

// Lines as writers write them, for the sets that read them so: paragraphs
// of wrapped lines, lists with their indented lines, bare links and
// commands with options, among the pieces of the corpus above.
std::string S_WriterLine(SplitMix64& random) {
    constexpr const char* kItemMarks[] = {"- ", "* ", "1. ", "2) ", "10. ", "007. ", "-", "3.", "  - "};
    constexpr const char* kLinks[] = {"https://example.org/a-b?c=1&d=2",
                                      "(www.example.com)",
                                      "mail first.last@example.net.",
                                      "ftp://files.example.org/x_y.",
                                      "{b}http://bold.example.org{/b}",
                                      "http://x.org/(a)b)",
                                      "www.",
                                      "a@b",
                                      "http://",
                                      "<https://in.angles.org>"};
    constexpr const char* kOptions[] = {"-v",    "--verbose", "-0300", "find -exec",
                                        "a - b", "a -- b",    "--",    "-"};
    const std::size_t kind = random.Below(100);
    if (kind < 12) return "";
    if (kind < 30) return random.Pick(kItemMarks) + S_ProseLine(random, 10 + random.Below(60));
    if (kind < 40) return "   " + S_ProseLine(random, 10 + random.Below(50));
    std::string line = S_ProseLine(random, 10 + random.Below(70));
    const std::size_t pieces = random.Below(4);
    for (std::size_t i = 0; i < pieces; ++i) {
        line += " ";
        line += random.OneIn(2) ? random.Pick(kLinks) : random.Pick(kOptions);
        line += " " + S_ProseLine(random, random.Below(20), false);
    }
    return line;
}

// About 300 KB of such lines with LF line ends, split into parts now and
// then, then a link of 100,000 bytes.
std::string S_WriterSource() {
    SplitMix64 random(5);
    std::string text;
    while (text.size() < 300000) {
        text += random.OneIn(60) ? S_SourceLine(random, true) : S_WriterLine(random);
        text += '\n';
    }
    return text + "see https://example.org/" + std::string(100000, 'p') + ". and the end\n";
}

const std::vector<Source>& S_Corpus() {
    static const std::vector<Source> corpus = [] {
        std::string big = S_BigSource();
        std::string bigCrLf = S_WithCrLf(big);
        return std::vector<Source>{
            {"big", std::move(big)},
            {"big-crlf", std::move(bigCrLf)},
            {"boundary", S_BoundarySource()},
            {"longline", S_LongLineSource()},
            {"ctrlz", S_CtrlZSource()},
            {"small", std::string(kSmallSource)},
            {"empty", ""},
        };
    }();
    return corpus;
}

struct TemplateCase {
    const char* name;
    bool crLf;             // the configuration file is written with CR LF line ends
    bool writers = false;  // the corpus has the writer's source as well
};

void PrintTo(const TemplateCase& c, std::ostream* out) {
    *out << c.name;
}

// Both ways of converting a source must give the recorded documents.
class GoldenTest : public ::testing::TestWithParam<std::tuple<TemplateCase, PartWorkers>> {};

// Converts the corpus, in its order, and lists every file of the output
// directory, sorted by name, in the format of sha256sum.
std::string S_ConvertAndList(const TemplateCase& set, PartWorkers workers, RunScan scan) {
    testing::ScratchDirectory work;
    std::string config = testing::ReadFile(fs::path(MOVREL_GOLDEN_SETS) / set.name / "movreld.txt");
    EXPECT_FALSE(config.empty());
    testing::WriteFile(kConfigFileName, set.crLf ? S_WithCrLf(config) : config);
    fs::create_directory("src");
    fs::create_directory("out");

    // One state for the whole corpus, as in a batch: the title carries from file to file.
    auto state = std::make_unique<ConversionState>();
    auto templates = std::make_unique<TemplateSet>();
    templates->LimitRunScan(scan);
    std::vector<const Source*> sources;
    for (const Source& source : S_Corpus()) sources.push_back(&source);
    static const Source writer{"writer", S_WriterSource()};
    if (set.writers) sources.push_back(&writer);
    for (const Source* const each : sources) {
        const Source& source = *each;
        const std::string path = std::string("src/") + source.name + ".txt";
        testing::WriteFile(path, source.bytes);
        ConvertFile({*state, *templates}, path.c_str(), (std::string("out/") + source.name).c_str(), workers);
        EXPECT_TRUE(std::string_view(state->StatusText).starts_with("Ok"))
            << source.name << ": " << state->StatusText;
    }

    std::vector<std::string> names;
    for (const auto& entry : fs::directory_iterator("out")) names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    std::string list;
    for (const std::string& name : names)
        list += Sha256Hex(testing::ReadFile(fs::path("out") / name)) + "  " + name + "\n";
    return list;
}

TEST_P(GoldenTest, EveryDocumentKeepsItsRecordedHash) {
    const auto& [set, workers] = GetParam();
    const std::string expected =
        testing::ReadFile(fs::path(MOVREL_GOLDEN_SETS) / set.name / "documents.sha256");
    // Every run scan this processor has: which one a user gets depends on the machine.
    for (const RunScan scan : kRunScans) {
        if (scan > MachineRunScan()) break;
        SCOPED_TRACE("run scan " + std::to_string(static_cast<int>(scan)));
        const std::string actual = S_ConvertAndList(set, workers, scan);
        if (actual == expected) continue;
        const std::string suffix = std::string(workers == PartWorkers::Several ? ".several" : "") + ".scan" +
                                   std::to_string(static_cast<int>(scan));
        const fs::path kept = fs::path(MOVREL_GOLDEN_ACTUAL) / (set.name + suffix + ".actual.sha256");
        testing::WriteFile(kept, actual);
        ADD_FAILURE() << "documents differ from the recorded hashes; the new list is in " << kept
                      << "\n(diff it with the recorded list to see which documents changed)";
    }
}

INSTANTIATE_TEST_SUITE_P(
    TemplateSets, GoldenTest,
    ::testing::Combine(::testing::Values(TemplateCase{"default", false}, TemplateCase{"empty-markers", false},
                                         TemplateCase{"shared-first-bytes", false},
                                         TemplateCase{"long-templates", true},
                                         TemplateCase{"writers", false, true}),
                       ::testing::Values(PartWorkers::One, PartWorkers::Several)),
    [](const auto& test) {
        std::string name = std::get<0>(test.param).name;
        std::replace(name.begin(), name.end(), '-', '_');
        return name + (std::get<1>(test.param) == PartWorkers::Several ? "_several_workers" : "_one_worker");
    });

// The recorded lists can be checked with sha256sum only if the digests agree with it.
TEST(Sha256, AgreesWithKnownDigests) {
    EXPECT_EQ(Sha256Hex(""), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(Sha256Hex("abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    EXPECT_EQ(Sha256Hex("abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq"),
              "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1");
}

}  // namespace
}  // namespace movrel::golden
