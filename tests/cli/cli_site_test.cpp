// A folder becoming a site, as a user builds one with the built movrel-cli:
// the writer's own template file for every folder, a tree converted into
// the same tree, titles by name, links between split pages and the index.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli_run.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::ReadFile;
using testing::RunShellCommand;
using testing::ScratchDirectory;
using testing::WriteFile;

// A template file whose documents show the title and nothing else of the frame.
const std::string kBareTemplates =
    "[Document.Begin]\n<t>$title</t>\n[/Document.Begin]\n[EOF.Marker]\n[next part]\n[/EOF.Marker]\n";

// movrel-cli with `environment` ("NAME=value ...") before it, standard error apart.
CliRun RunCliWith(const std::string& environment, const std::string& arguments) {
    CliRun run =
        RunShellCommand("env " + environment + " '" + MOVREL_CLI_PATH + "' " + arguments + " 2>stderr.out");
    run.errors = ReadFile("stderr.out");
    fs::remove("stderr.out");
    return run;
}

class CliSite : public ::testing::Test {
  protected:
    void SetUp() override {
        home_ = fs::current_path() / "home";
        fs::create_directories(home_ / "work");
        fs::create_directories("texts");
    }
    std::string Home() const { return home_.string(); }
    ScratchDirectory dir;

  private:
    fs::path home_;
};

// Where the current directory has no movreld.txt, the writer's own is read:
// $XDG_CONFIG_HOME/movrel/, else ~/.config/movrel/ where the variable is
// unset, empty or relative. One of the directory's own comes first.
TEST_F(CliSite, WritersOwnTemplateFileServesEveryDirectory) {
    WriteFile("texts/a.txt", "$title One\ntext\n");
    struct Case {
        const char* name;
        std::string environment;
        std::string templates;  // the file the run must name
    };
    const std::vector<Case> cases = {
        {"XdgConfigHome", "XDG_CONFIG_HOME=" + Home() + "/xdg HOME=" + Home(),
         Home() + "/xdg/movrel/movreld.txt"},
        {"HomeWhereUnset", "-u XDG_CONFIG_HOME HOME=" + Home(), Home() + "/.config/movrel/movreld.txt"},
        {"HomeWhereEmpty", "XDG_CONFIG_HOME= HOME=" + Home() + "/", Home() + "/.config/movrel/movreld.txt"},
        {"HomeWhereRelative", "XDG_CONFIG_HOME=xdg HOME=" + Home(), Home() + "/.config/movrel/movreld.txt"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        fs::remove_all(Home() + "/xdg");
        fs::remove_all(Home() + "/.config");
        fs::create_directories(fs::path(c.templates).parent_path());
        WriteFile(c.templates, kBareTemplates);
        const CliRun run = RunCliWith(c.environment, "-o out texts/a.txt");
        EXPECT_EQ(run.output, "::a: Ok\n");
        // The batch's count of what --check-config would warn of names it too.
        const std::string counted = "movrel-cli: " + c.templates + ": ";
        EXPECT_EQ(run.errors.rfind(counted, 0), 0u) << run.errors;
        EXPECT_NE(run.errors.find(" warnings (movrel-cli --check-config shows them)\n"), std::string::npos);
        EXPECT_EQ(ReadFile("out/a.htm"), "<t>One</t>\r\n\r\ntext\r\n");

        const CliRun checked = RunCliWith(c.environment, "--check-config");
        EXPECT_EQ(checked.output.rfind(c.templates + ":", 0), 0u) << checked.output;
        const CliRun shown = RunCliWith(c.environment, "--show-config");
        EXPECT_EQ(shown.output.rfind("# " + c.templates + "\nDocument.Begin ", 0), 0u) << shown.output;
        // As the template file in use, it is no source.
        const CliRun named = RunCliWith(c.environment, "-o out " + c.templates);
        EXPECT_NE(
            named.errors.find("\nmovrel-cli: " + c.templates + ": passed over: it is the template file\n"),
            std::string::npos)
            << named.errors;
    }

    WriteFile("movreld.txt",
              "[Document.Begin]\n<here>\n[/Document.Begin]\n[EOF.Marker]\n----\n[/EOF.Marker]\n");
    const CliRun here = RunCliWith("HOME=" + Home(), "-o out texts/a.txt");
    EXPECT_EQ(here.output, "::a: Ok\n");
    EXPECT_EQ(ReadFile("out/a.htm").rfind("<here>\r\n", 0), 0u);
    EXPECT_EQ(RunCliWith("HOME=" + Home(), "--show-config").output.rfind("# movreld.txt\n", 0), 0u);
}

// Without either, the fault and the hint are those of a missing movreld.txt;
// the installed default is never taken in silence.
TEST_F(CliSite, WithoutAnyTemplateFileTheFaultStays) {
    WriteFile("texts/a.txt", "text\n");
    const CliRun run = RunCliWith("-u XDG_CONFIG_HOME HOME=" + Home(), "-o out texts/a.txt");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.output, "::a: Fault: Reading default config (movreld.txt) file\n");
    EXPECT_EQ(run.errors.rfind("movrel-cli: movreld.txt: No such file or directory\nmovrel-cli: hint: ", 0),
              0u)
        << run.errors;
    EXPECT_FALSE(fs::exists("out/a.htm"));
    // A movreld.txt here that cannot be read is that file's fault, not a
    // reason to look elsewhere.
    fs::create_directories(Home() + "/.config/movrel");
    WriteFile(Home() + "/.config/movrel/movreld.txt", kBareTemplates);
    fs::create_directory("movreld.txt");
    const CliRun unreadable = RunCliWith("-u XDG_CONFIG_HOME HOME=" + Home(), "-o out texts/a.txt");
    EXPECT_EQ(unreadable.output, "::a: Fault: Reading default config (movreld.txt) file\n");
    EXPECT_EQ(unreadable.errors, "movrel-cli: movreld.txt: Is a directory\n");
}

}  // namespace
}  // namespace movrel
