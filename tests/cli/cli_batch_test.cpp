// The command line's batch as a user meets it: what it tells on standard
// error (a name taken earlier in the batch, a template file that would draw
// warnings, a skipped argument), --config for conversions, and the option
// forms and messages of getopt_long.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "inline_translation.h"
#include "run_scan_setting.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::ReadFile;
using testing::RunCli;
using testing::ScratchDirectory;
using testing::WriteFile;

class CliBatch : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("movreld.txt", ReadFile(MOVREL_DEFAULT_CONFIG));
        fs::create_directories("d1");
        fs::create_directories("d2");
        fs::create_directory("out");
        WriteFile("d1/index.txt", "$title One\nfirst\n");
        WriteFile("d2/index.txt", "$title Two\nsecond\n");
    }
    ScratchDirectory dir;
};

TEST_F(CliBatch, NameTakenEarlierInTheBatchIsAFaultWithItsReason) {
    const CliRun run = RunCli("-o out d1/index.txt d2/index.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "::index: Ok\n::index: Fault: Writing out/index\n");
    EXPECT_EQ(run.errors, "movrel-cli: out/index.htm: already written for d1/index.txt in this batch\n");
    EXPECT_NE(ReadFile("out/index.htm").find("<title>One</title>"), std::string::npos);

    WriteFile("x.txt", "a\n[next part]\nb\n");
    WriteFile("x1.txt", "c\n");
    const CliRun split = RunCli("-o out x.txt x1.txt");
    EXPECT_EQ(split.output, "::x: Ok (split to 2 files)\n::x1: Fault: Writing out/x1\n");
    EXPECT_EQ(split.errors, "movrel-cli: out/x1.htm: already written for x.txt in this batch\n");

    // Every run is a batch of its own.
    const CliRun next = RunCli("-o out d2/index.txt");
    EXPECT_EQ(next.status, 0);
    EXPECT_EQ(next.errors, "");
    EXPECT_NE(ReadFile("out/index.htm").find("<title>Two</title>"), std::string::npos);
}

// MOVREL_SCAN forces one scan for the run: every scan this processor has
// writes the same documents, and a value that names no scan, or one the
// processor lacks, ends the run before any file, whatever the mode.
TEST_F(CliBatch, ForcedRunScanWritesTheSameDocumentsOrIsRefused) {
    // The sample with every marker, in two parts, and a few bytes each scan must stop at.
    WriteFile("d1/index.txt", ReadFile(fs::path(MOVREL_DEFAULT_CONFIG).parent_path() / "welcome.txt") +
                                  "a - b <c> \"e\" & f\n");
    const auto run = [](const std::string& value, const std::string& arguments) {
        return testing::RunShellCommand("MOVREL_SCAN='" + value + "' '" + MOVREL_CLI_PATH + "' " + arguments +
                                        " 2>&1");
    };
    const auto documents = [] { return ReadFile("out/index.htm") + "\f" + ReadFile("out/index1.htm"); };
    const auto clear = [] {
        fs::remove("out/index.htm");
        fs::remove("out/index1.htm");
    };
    ASSERT_EQ(run("", "-o out d1/index.txt").output, "::index: Ok (split to 2 files)\n");
    const std::string unforced = documents();
    for (const RunScan scan : kRunScans) {
        SCOPED_TRACE(RunScanName(scan));
        clear();
        const CliRun forced = run(RunScanName(scan), "-o out d1/index.txt");
        if (scan <= MachineRunScan()) {
            EXPECT_EQ(forced.status, 0) << forced.output;
            EXPECT_EQ(forced.output, "::index: Ok (split to 2 files)\n");
            EXPECT_EQ(documents(), unforced);
        } else {
            EXPECT_EQ(forced.status, 2);
            EXPECT_EQ(forced.output, std::string("movrel-cli: MOVREL_SCAN=") + RunScanName(scan) +
                                         ": this processor has no " + RunScanName(scan) +
                                         " (its fastest scan is " + RunScanName(MachineRunScan()) + ")\n");
            EXPECT_FALSE(fs::exists("out/index.htm"));
        }
    }
    for (const char* arguments :
         {"-o out d1/index.txt", "--watch -o out d1/index.txt", "-o out - <d1/index.txt"}) {
        SCOPED_TRACE(arguments);
        clear();
        const CliRun refused = run("fast", arguments);
        EXPECT_EQ(refused.status, 2);
        EXPECT_EQ(refused.output,
                  "movrel-cli: MOVREL_SCAN=fast: no such run scan (table, sse2, ssse3 or avx2)\n");
        EXPECT_FALSE(fs::exists("out/index.htm"));
    }
}

TEST_F(CliBatch, TemplateFileIsCheckedOncePerBatch) {
    std::string flawed = ReadFile("movreld.txt");
    const std::size_t closing = flawed.rfind("[/Bold.Begin]");  // not the one in the commentary
    ASSERT_NE(closing, std::string::npos);
    flawed.replace(closing, 13, "[/Bold.Begn]");
    WriteFile("movreld.txt", flawed);
    const CliRun run = RunCli("-o out d1/index.txt d2/index.txt ::old");
    EXPECT_EQ(run.errors.find("movrel-cli: movreld.txt: 4 warnings (movrel-cli --check-config shows them)\n"),
              0u)
        << run.errors;
    EXPECT_EQ(run.errors.find("warnings", 60), std::string::npos) << run.errors;
    EXPECT_EQ(run.output.find("::index: Ok\n"), 0u);

    // --check-config itself counts the same four.
    EXPECT_NE(RunCli("--check-config").output.find("movreld.txt: 4 warnings"), std::string::npos);

    const CliRun asked = RunCli("--config movreld.txt -o out d1/index.txt");
    EXPECT_EQ(asked.status, 0);
    EXPECT_EQ(asked.errors,
              "movrel-cli: movreld.txt: 4 warnings (movrel-cli --config movreld.txt --check-config shows "
              "them)\n");
}

// The warnings of a source follow its result line on standard error; the
// result, the documents and the exit status are those of a source without.
TEST_F(CliBatch, SourceWarningsGoToStandardErrorUnlessQuiet) {
    WriteFile("notes.txt", "fine\n[bold]open\n[pre]\ncode\n");
    const std::string warned =
        "notes.txt:2: warning: [bold] is not closed in its paragraph\n"
        "notes.txt:3: warning: [pre] is not closed before the end of the text\n";
    const CliRun run = RunCli("-o out notes.txt d1/index.txt");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "::notes: Ok\n::index: Ok\n");
    EXPECT_EQ(run.errors, warned);
    const std::string document = ReadFile("out/notes.htm");

    for (const char* quiet : {"-q", "--quiet"}) {
        const CliRun silent = RunCli(std::string(quiet) + " -o out notes.txt d1/index.txt");
        EXPECT_EQ(silent.status, 0);
        EXPECT_EQ(silent.output, run.output);
        EXPECT_EQ(silent.errors, "") << quiet;
        EXPECT_EQ(ReadFile("out/notes.htm"), document);
    }
    // As the source was named.
    EXPECT_EQ(RunCli("-o out ./notes.txt").errors.find("./notes.txt:2: warning: "), 0u);
}

// --strict fails a batch on any warning, of a source or of the template
// file, quiet or not; what is written and printed stays the same.
TEST_F(CliBatch, StrictFailsTheBatchOnAnyWarning) {
    WriteFile("notes.txt", "fine\n[bold]open\n");
    const CliRun lenient = RunCli("-o out notes.txt d1/index.txt");
    const std::string document = ReadFile("out/notes.htm");
    for (const char* options : {"--strict", "--strict -q"}) {
        const CliRun strict = RunCli(std::string(options) + " -o out notes.txt d1/index.txt");
        EXPECT_EQ(strict.status, 1) << options;
        EXPECT_EQ(strict.output, lenient.output) << options;
        EXPECT_EQ(ReadFile("out/notes.htm"), document) << options;
    }
    EXPECT_EQ(RunCli("--strict -o out d1/index.txt").status, 0);

    // The template file's warnings count as the sources' do.
    WriteFile("movreld.txt", ReadFile("movreld.txt") + "[/Bold.Begn]\n");
    const CliRun flawed = RunCli("--strict -o out d1/index.txt");
    EXPECT_EQ(flawed.status, 1);
    EXPECT_EQ(flawed.output, "::index: Ok\n");
    EXPECT_EQ(RunCli("-o out d1/index.txt").status, 0);

    EXPECT_EQ(RunCli("--strict --watch d1/index.txt").status, 2);
}

TEST_F(CliBatch, NotesAndAMissingFileDrawNoCount) {
    WriteFile("movreld.txt",
              ReadFile("movreld.txt") + "[Author.Default]\nTwice\n[/Author.Default]\n");  // a note only
    const CliRun noted = RunCli("-o out d1/index.txt");
    EXPECT_EQ(noted.status, 0);
    EXPECT_EQ(noted.errors, "");

    fs::remove("movreld.txt");
    const CliRun missing = RunCli("-o out d1/index.txt");
    EXPECT_EQ(missing.status, 1);
    EXPECT_EQ(missing.output, "::index: Fault: Reading default config (movreld.txt) file\n");
    EXPECT_EQ(missing.errors.find("movrel-cli: movreld.txt: No such file or directory\nmovrel-cli: hint:"),
              0u)
        << missing.errors;
}

TEST_F(CliBatch, ConfigOptionServesEverySource) {
    const std::string kMarker = "[EOF.Marker]\n[next part]\n[/EOF.Marker]\n";
    fs::create_directory("sets");
    WriteFile("sets/plain.txt", "[Document.Begin]\n<plain>$title\n[/Document.Begin]\n" + kMarker);
    fs::remove("movreld.txt");
    const CliRun run = RunCli("--config=sets/plain.txt -o out d1/index.txt");
    EXPECT_EQ(run.output, "::index: Ok\n");
    EXPECT_EQ(ReadFile("out/index.htm").rfind("<plain>One\r\n", 0), 0u);

    // Read afresh for each source, as ./movreld.txt is.
    WriteFile("sets/plain.txt", "[Document.Begin]\n<other>$title\n[/Document.Begin]\n" + kMarker);
    RunCli("--config sets/plain.txt -o out d2/index.txt");
    EXPECT_EQ(ReadFile("out/index.htm").rfind("<other>Two\r\n", 0), 0u);

    const CliRun absent = RunCli("--config sets/absent.txt -o out d1/index.txt d2/index.txt");
    EXPECT_EQ(absent.status, 1);
    EXPECT_EQ(absent.output,
              "::index: Fault: Reading default config (movreld.txt) file\n"
              "::index: Fault: Reading default config (movreld.txt) file\n");
    EXPECT_EQ(absent.errors,
              "movrel-cli: sets/absent.txt: No such file or directory\n"
              "movrel-cli: sets/absent.txt: No such file or directory\n");
    const CliRun directory = RunCli("--config sets -o out d1/index.txt");
    EXPECT_EQ(directory.errors, "movrel-cli: sets: Is a directory\n");
}

TEST_F(CliBatch, OptionsFollowGetoptLong) {
    struct Case {
        const char* arguments;
        int status;
        const char* output;  // the start of standard output
        const char* errors;  // the start of standard error
    };
    const std::vector<Case> cases = {
        {"-h", 0, "Usage: movrel-cli", ""},
        {"--help", 0, "Usage: movrel-cli", ""},
        {"-o", 2, "", "movrel-cli: option requires an argument -- 'o'\nTry 'movrel-cli --help'"},
        {"d1/index.txt --output", 2, "", "movrel-cli: option '--output' requires an argument\n"},
        {"--config", 2, "", "movrel-cli: option '--config' requires an argument\n"},
        {"--bogus d1/index.txt", 2, "", "movrel-cli: unrecognized option '--bogus'\n"},
        {"-x d1/index.txt", 2, "", "movrel-cli: invalid option -- 'x'\n"},
        {"", 2, "", "movrel-cli: no FILE given\n"},
        {"-oout d1/index.txt", 0, "::index: Ok\n", ""},
        {"--output=out d1/index.txt", 0, "::index: Ok\n", ""},
        {"--out out d1/index.txt", 0, "::index: Ok\n", ""},  // an unambiguous abbreviation
        {"d1/index.txt -o out", 0, "::index: Ok\n", ""},     // options after the files
        {"-o out -- -dash.txt", 1, "::-dash: Fault: Reading -dash.txt\n", ""},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments);
        EXPECT_EQ(run.status, c.status) << c.arguments;
        EXPECT_EQ(run.output.rfind(c.output, 0), 0u) << c.arguments << ": " << run.output;
        EXPECT_EQ(run.errors.rfind(c.errors, 0), 0u) << c.arguments << ": " << run.errors;
    }
    EXPECT_TRUE(fs::exists("out/index.htm"));
}

// The template file in use, by any of its names, is passed over without a
// fault; under --config another one, movreld.txt is a source like any other.
TEST_F(CliBatch, TemplateFileIsNoSourceHoweverItIsNamed) {
    fs::create_symlink("movreld.txt", "link.txt");
    fs::create_directory("cfg");
    WriteFile("cfg/t.txt", ReadFile("movreld.txt"));
    struct Case {
        std::string arguments;
        std::string passedOver;
    };
    const Case cases[] = {
        {"", "movreld.txt"},
        {"", "./movreld.txt"},
        {"", "d1/../movreld.txt"},
        {"", "link.txt"},
        {"--config cfg/t.txt", "cfg/t.txt"},
        {"--config ./cfg/t.txt", "cfg//t.txt"},
    };
    for (const Case& c : cases) {
        const CliRun run = RunCli(c.arguments + " -o out " + c.passedOver + " d1/index.txt");
        EXPECT_EQ(run.status, 0) << c.passedOver;
        EXPECT_EQ(run.output, c.passedOver + "\n::index: Ok\n");
        EXPECT_EQ(run.errors, "movrel-cli: " + c.passedOver + ": passed over: it is the template file\n");
    }
    EXPECT_EQ(fs::directory_iterator("out")->path(), "out/index.htm");

    // The template file's commentary shows its markers, which draw warnings as a source's.
    const CliRun other = RunCli("-q --config cfg/t.txt -o out movreld.txt");
    EXPECT_EQ(other.output.rfind("::movreld: Ok", 0), 0u) << other.output;
    EXPECT_EQ(other.errors, "");
}

// Whatever folder names it, a file whose name begins with ':' reads like a
// result line, which the window and the watch pass over too.
TEST_F(CliBatch, SkippedArgumentIsToldWithItsRemedy) {
    WriteFile(":notes.txt", "notes\n");
    WriteFile("d1/:x.txt", "x\n");
    for (const std::string argument : {":notes.txt", "./:notes.txt", "d1/:x.txt", "::a: Ok"}) {
        const CliRun skipped = RunCli("-o out '" + argument + "'");
        EXPECT_EQ(skipped.status, 0) << argument;
        EXPECT_EQ(skipped.output, argument + "\n");
        EXPECT_EQ(skipped.errors,
                  "movrel-cli: " + argument +
                      ": skipped, as it reads like a result line; to convert the file, rename "
                      "it so that its name does not begin with ':'\n");
    }
    EXPECT_TRUE(fs::is_empty("out"));

    fs::rename(":notes.txt", "notes.txt");
    const CliRun converted = RunCli("-o out notes.txt");
    EXPECT_EQ(converted.output, "::notes: Ok\n");
    EXPECT_EQ(converted.errors, "");
}

}  // namespace
}  // namespace movrel
