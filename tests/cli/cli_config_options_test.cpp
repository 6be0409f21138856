// The configuration options of the built movrel-cli, run as a user runs them.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "cli_run.h"
#include "test_support.h"

namespace movrel {
namespace {

using testing::CliRun;
using testing::ScratchDirectory;
using testing::WriteFile;

// Standard error with standard output, in the order a user sees them.
CliRun RunCli(const std::string& arguments) {
    // The command ends in 2>&1, so both streams land in output, while errors stays empty.
    return testing::RunCli(arguments, testing::ErrorStream::WithOutput);
}

TEST(CliConfigOptions, CheckConfigExitsWithWhetherItWarned) {
    ScratchDirectory dir;
    // The macro is a string literal joined between the single quotes, so sh takes a path with
    // blanks as one argument.
    const CliRun clean = RunCli("--check-config --config '" MOVREL_DEFAULT_CONFIG "'");
    EXPECT_EQ(clean.status, 0) << clean.output;

    WriteFile("movreld.txt", "[Bold.Begin]\n<b>\n[/Bold.Begn]\n");
    const CliRun flawed = RunCli("--check-config");
    EXPECT_EQ(flawed.status, 1);
    EXPECT_NE(flawed.output.find("movreld.txt:1: warning: [Bold.Begin] is never closed"), std::string::npos)
        << flawed.output;
    EXPECT_NE(flawed.output.find("movreld.txt:3: warning: [/Bold.Begn]"), std::string::npos) << flawed.output;

    // This is also the --config=FILE spelling. A file that cannot be opened gives status 1, as a
    // warning does, not the 2 of a usage error.
    const CliRun missing = RunCli("--check-config --config=absent.txt");
    EXPECT_EQ(missing.status, 1);
    EXPECT_NE(missing.output.find("absent.txt: warning: cannot be opened"), std::string::npos)
        << missing.output;
}

TEST(CliConfigOptions, ShowConfigPrintsTheLoadedSlots) {
    ScratchDirectory dir;
    WriteFile("movreld.txt", "[Paragraph.Left.Begin]\n<p>\n[/Paragraph.Left.Begin]\n");
    const CliRun shown = RunCli("--show-config");
    EXPECT_EQ(shown.status, 0);
    // The 4 counts <p> and its newline. That newline is printed as a backslash and an n, while the
    // last one in the text sought is the real line end.
    EXPECT_NE(shown.output.find("Paragraph.Left.Begin        4/256  \"<p>\\n\"\n"), std::string::npos)
        << shown.output;
    // The newline in front ties the name to the start of a line; without it the Preformat.Dash
    // line would satisfy the search for Dash as well.
    EXPECT_NE(shown.output.find("\nDash "), std::string::npos);
    EXPECT_NE(shown.output.find("\nPreformat.Dash "), std::string::npos);
    EXPECT_EQ(RunCli("--show-config --config absent.txt").status, 1);
}

// A movreld.txt that opens but fails to read: every use of it is an error.
TEST(CliConfigOptions, TemplateFileThatFailsToReadIsAnError) {
    ScratchDirectory dir;
    // The link opens as the reading process's own memory, and a read at offset 0 fails with EIO
    // because nothing is mapped there.
    std::filesystem::create_symlink("/proc/self/mem", "movreld.txt");
    WriteFile("a.txt", "text");

    const CliRun converted = RunCli("a.txt");
    EXPECT_EQ(converted.status, 1);
    EXPECT_NE(converted.output.find("::a: Fault: Reading default config (movreld.txt) file\n"),
              std::string::npos)
        << converted.output;
    EXPECT_FALSE(std::filesystem::exists("a.htm"));
    // The file is there: copying the default over it would hide its fault.
    EXPECT_EQ(converted.output.find("hint:"), std::string::npos) << converted.output;

    const CliRun shown = RunCli("--show-config");
    EXPECT_EQ(shown.status, 1);
    EXPECT_NE(shown.output.find("movreld.txt: cannot be read: Input/output error"), std::string::npos)
        << shown.output;
    const CliRun checked = RunCli("--check-config");
    EXPECT_EQ(checked.status, 1);
    EXPECT_NE(checked.output.find("movreld.txt:1: warning: reading failed here"), std::string::npos)
        << checked.output;
    EXPECT_EQ(checked.output.find("hint:"), std::string::npos) << checked.output;
}

TEST(CliConfigOptions, MisusedOptionsAreUsageErrors) {
    ScratchDirectory dir;
    // In turn: a template file but no source, a check given a source, and --config without its
    // value.
    for (const char* arguments : {"--config x", "--check-config a.txt", "--show-config --config"}) {
        EXPECT_EQ(RunCli(arguments).status, 2) << arguments;
    }
}

}  // namespace
}  // namespace movrel
