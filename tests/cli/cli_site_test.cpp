// A folder becoming a site, as a user builds one with the built movrel-cli:
// the writer's own template file for every folder, a tree converted into
// the same tree, titles by name, links between split pages and the index.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cstdlib>
#include <filesystem>
#include <iterator>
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

// The line a batch starts with when its template file leaves sections out,
// which these small ones do; the tests are about what follows it.
std::string S_WithoutTemplateCount(std::string errors) {
    if (errors.starts_with("movrel-cli: ") && errors.find(" warnings (movrel-cli ") < errors.find('\n'))
        errors.erase(0, errors.find('\n') + 1);
    return errors;
}

CliRun RunCli(const std::string& arguments) {
    CliRun run = testing::RunCli(arguments);
    run.errors = S_WithoutTemplateCount(run.errors);
    return run;
}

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

// With Title.Default, every source starts with the title it gives, "$name"
// the source's base name with the characters HTML reserves escaped; a
// "$title" line still sets its own. The order of the sources no longer
// matters.
TEST_F(CliSite, TitleDefaultNamesEverySourceByItsName) {
    WriteFile("movreld.txt", kBareTemplates + "[Title.Default]\n$name - Site\n[/Title.Default]\n");
    WriteFile("texts/guide.txt", "$title Handbook\nguide\n[next part]\nmore\n");
    WriteFile("texts/gpl.txt", "licence\n");
    WriteFile("texts/a&<b>.txt", "odd\n");
    for (const char* order : {"texts/guide.txt texts/gpl.txt 'texts/a&<b>.txt'",
                              "'texts/a&<b>.txt' texts/gpl.txt texts/guide.txt"}) {
        const CliRun run = RunCli(std::string("-o out ") + order);
        EXPECT_EQ(run.status, 0) << order;
        EXPECT_EQ(run.errors, "") << order;
        EXPECT_EQ(ReadFile("out/gpl.htm"), "<t>gpl - Site</t>\r\n\r\nlicence\r\n") << order;
        EXPECT_EQ(ReadFile("out/a&<b>.htm"), "<t>a&amp;&lt;b&gt; - Site</t>\r\n\r\nodd\r\n") << order;
        EXPECT_EQ(ReadFile("out/guide1.htm"), "<t>Handbook</t>\r\n\r\nmore\r\n") << order;
    }
}

// Without it, the title carries over from the source before as it always
// did, and a source that takes one so is warned of; "Untitled" is no title
// to carry.
TEST_F(CliSite, CarriedTitleIsWarnedOf) {
    WriteFile("movreld.txt", kBareTemplates);
    WriteFile("texts/guide.txt", "$title Handbook - Committee\nguide\n");
    WriteFile("texts/gpl.txt", "licence\n");
    const CliRun carried = RunCli("-o out texts/guide.txt texts/gpl.txt");
    EXPECT_EQ(carried.status, 0);
    EXPECT_EQ(carried.output, "::guide: Ok\n::gpl: Ok\n");
    EXPECT_EQ(
        carried.errors,
        "texts/gpl.txt: warning: no $title; the title \"Handbook - Committee\" is carried from an earlier "
        "file\n");
    EXPECT_EQ(ReadFile("out/gpl.htm"), "<t>Handbook - Committee</t>\r\n\r\nlicence\r\n");
    EXPECT_EQ(RunCli("-q -o out texts/guide.txt texts/gpl.txt").errors, "");

    const CliRun first = RunCli("-o out texts/gpl.txt texts/gpl.txt texts/guide.txt");
    EXPECT_EQ(first.errors, "");
    EXPECT_EQ(ReadFile("out/gpl.htm"), "<t>Untitled</t>\r\n\r\nlicence\r\n");
    // A source that sets the title it would have carried sets it all the same.
    WriteFile("texts/gpl.txt", "$title Handbook - Committee\nlicence\n");
    EXPECT_EQ(RunCli("-o out texts/guide.txt texts/gpl.txt").errors, "");
}

// The template file's Index sections frame the page and write its entries;
// names are escaped and links percent-encoded. An index that replaces an
// earlier one keeps its permissions.
TEST_F(CliSite, IndexTakesTheTemplatesIndexSections) {
    WriteFile("movreld.txt", kBareTemplates +
                                 "[Index.Begin]\n<ol>\n[/Index.Begin]\n[Index.End]\n</ol>\n[/Index.End]\n"
                                 "[Index.Item]\n<li>$title: $href</li>\n[/Index.Item]\n"
                                 "[Index.Folder.Begin]\n<li>[$folder]<ol>\n[/Index.Folder.Begin]\n"
                                 "[Index.Folder.End]\n</ol>\n[/Index.Folder.End]\n");
    fs::create_directories("texts/a&b c");
    WriteFile("texts/a&b c/x y.txt", "$title X\nx\n");
    WriteFile("texts/top.txt", "$title Top\ntop\n");
    fs::create_directories("out");
    WriteFile("out/index.htm", "earlier");
    fs::permissions("out/index.htm", fs::perms(0640));
    const CliRun run = RunCli("-r --index -o out texts");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(ReadFile("out/index.htm"),
              "<ol>\r\n<li>Top: top.htm</li>\r\n<li>[a&amp;b c]<ol>\r\n<li>X: a%26b%20c/x%20y.htm</li>\r\n"
              "</ol>\r\n</ol>\r\n");
    EXPECT_EQ(fs::status("out/index.htm").permissions(), fs::perms(0640));
}

TEST_F(CliSite, IndexNamesAFileInTheOutputFolder) {
    WriteFile("movreld.txt", kBareTemplates);
    WriteFile("texts/a.txt", "a\n");
    for (const char* wrong :
         {"--index=", "--index=a/b.htm", "--index=.hidden.htm", "--index=..", "--index --check-config"}) {
        const CliRun run =
            RunCli(std::string(wrong) + (std::string(wrong).ends_with("config") ? "" : " texts/a.txt"));
        EXPECT_EQ(run.status, 2) << wrong;
        EXPECT_NE(run.errors.find("Try 'movrel-cli --help'"), std::string::npos)
            << wrong << ": " << run.errors;
    }
    // An index never replaces a source of its batch.
    WriteFile("texts/list.htm", "a source");
    const CliRun source = RunCli("--index=list.htm -o texts texts/a.txt texts/list.htm");
    EXPECT_EQ(source.status, 1);
    EXPECT_NE(source.errors.find("movrel-cli: texts/list.htm: the index is not written: it is the source "
                                 "texts/list.htm\n"),
              std::string::npos)
        << source.errors;
    EXPECT_EQ(ReadFile("texts/list.htm"), "a source");
}

// A small site: what a recursive batch converts, in which order, into which
// folder, and what it passes over.
class CliTree : public CliSite {
  protected:
    void SetUp() override {
        CliSite::SetUp();
        WriteFile("movreld.txt", kBareTemplates);
        for (const char* folder : {"site/blog/2024", "site/about", "site/.drafts", "elsewhere"})
            fs::create_directories(folder);
        WriteFile("site/index.txt", "$title Home\nwelcome\n");
        WriteFile("site/zebra.txt", "$title Zebra\nz\n");
        WriteFile("site/blog/index.txt", "$title Blog\nposts\n");
        WriteFile("site/blog/2024/first.txt", "$title First\npost\n");
        WriteFile("site/about/index.txt", "$title About\nus\n");
        WriteFile("site/.drafts/draft.txt", "hidden\n");
        WriteFile("site/.hidden.txt", "hidden\n");
        WriteFile("site/notes.md", "no source\n");
        WriteFile("site/movreld.txt", kBareTemplates);  // a template file, never a source
        WriteFile("elsewhere/far.txt", "$title Far\nfar\n");
        fs::create_symlink("../elsewhere", "site/away");             // a link to a folder: not followed
        fs::create_symlink("../elsewhere/far.txt", "site/far.txt");  // a link to a file: a source
        fs::create_symlink("..", "site/blog/loop");                  // a loop, never walked
    }
};

TEST_F(CliTree, EveryTextBelowAFolderConvertsIntoTheSameFolder) {
    const CliRun run = RunCli("-r -o out site");
    EXPECT_EQ(run.status, 0) << run.errors;
    EXPECT_EQ(run.output,
              "::far: Ok\n::index: Ok\n::zebra: Ok\n::about/index: Ok\n::blog/index: Ok\n"
              "::blog/2024/first: Ok\n");
    EXPECT_EQ(run.errors, "");
    EXPECT_EQ(ReadFile("out/blog/2024/first.htm"), "<t>First</t>\r\n\r\npost\r\n");
    EXPECT_EQ(ReadFile("out/far.htm"), "<t>Far</t>\r\n\r\nfar\r\n");
    std::vector<std::string> written;
    for (const auto& entry : fs::recursive_directory_iterator("out"))
        written.push_back(entry.path().string());
    std::sort(written.begin(), written.end());
    EXPECT_EQ(written,
              (std::vector<std::string>{"out/about", "out/about/index.htm", "out/blog", "out/blog/2024",
                                        "out/blog/2024/first.htm", "out/blog/index.htm", "out/far.htm",
                                        "out/index.htm", "out/zebra.htm"}));
    // Without -r a folder is a source that cannot be read, as ever.
    const CliRun flat = RunCli("-o out site");
    EXPECT_EQ(flat.output, "::site: Fault: Reading site\n");
    EXPECT_EQ(flat.errors, "movrel-cli: site: Is a directory\n");
}

// An output folder inside the tree is never walked: its documents are not
// read back as sources, however often the tree is converted.
TEST_F(CliTree, OutputFolderInsideTheTreeIsPassedOver) {
    WriteFile("site/out/stale.txt", "not a source of the site\n");
    const CliRun first = RunCli("-r -o site/out site");
    const CliRun second = RunCli("-r -o site/out/ site/");
    EXPECT_EQ(first.status, 0);
    EXPECT_EQ(first.output.find("stale"), std::string::npos) << first.output;
    EXPECT_EQ(second.output, first.output);
    EXPECT_TRUE(fs::exists("site/out/blog/2024/first.htm"));
    EXPECT_FALSE(fs::exists("site/out/out"));
}

// The name rule of a batch works on the documents' paths below the output
// folder: equal base names in different folders are different documents,
// two sources that map to one document leave it with the first.
TEST_F(CliTree, TwoSourcesForOneDocumentLeaveItWithTheFirst) {
    fs::create_directories("more/blog");
    WriteFile("more/blog/index.txt", "$title Other blog\nother\n");
    WriteFile("more/index.txt", "$title Other\nother\n");
    const CliRun run = RunCli("-r -o out site more");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("::blog/2024/first: Ok\n::index: Fault: Writing out/index\n"
                              "::blog/index: Fault: Writing out/blog/index\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.errors,
              "movrel-cli: out/index.htm: already written for site/index.txt in this batch\n"
              "movrel-cli: out/blog/index.htm: already written for site/blog/index.txt in this batch\n");
    EXPECT_EQ(ReadFile("out/blog/index.htm"), "<t>Blog</t>\r\n\r\nposts\r\n");
}

// A folder of the output tree that is a link would take documents out of
// the output folder: they are not written, and the rest of the tree is.
TEST_F(CliTree, NothingIsWrittenThroughALinkInTheOutputFolder) {
    fs::create_directories("out");
    fs::create_symlink("../elsewhere", "out/blog");
    WriteFile("out/about", "a file where a folder goes");
    const CliRun run = RunCli("-r -o out site");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("::about/index: Fault: Writing out/about/index\n"
                              "::blog/index: Fault: Writing out/blog/index\n"
                              "::blog/2024/first: Fault: Writing out/blog/2024/first\n"),
              std::string::npos)
        << run.output;
    EXPECT_EQ(run.errors,
              "movrel-cli: out/about: Not a directory\n"
              "movrel-cli: out/blog: Is a symbolic link, which would lead out of the output folder\n"
              "movrel-cli: out/blog: Is a symbolic link, which would lead out of the output folder\n");
    EXPECT_EQ(std::distance(fs::directory_iterator("elsewhere"), fs::directory_iterator()), 1);
    EXPECT_TRUE(fs::exists("out/zebra.htm"));
}

// Names that would break a result line (a line feed, bytes that are no
// UTF-8) are shown escaped; their documents keep the names as they are.
// Links that lead nowhere, or round in a loop, are sources that cannot be read.
TEST_F(CliTree, NamesThatWouldBreakAResultLineAreShownEscaped) {
    fs::create_directories("odd");
    WriteFile("odd/two\nlines.txt", "a\n");
    WriteFile("odd/caf\xe9.txt", "b\n");
    WriteFile("odd/caf\xc3\xa9.txt", "c\n");
    fs::create_symlink("nowhere.txt", "odd/broken.txt");
    fs::create_symlink("loop.txt", "odd/loop.txt");
    const CliRun run = RunCli("-r -o out odd");
    EXPECT_EQ(run.output,
              "::broken: Fault: Reading odd/broken.txt\n::caf\xc3\xa9: Ok\n::caf\\xe9: Ok\n"
              "::loop: Fault: Reading odd/loop.txt\n::two\\nlines: Ok\n");
    EXPECT_EQ(run.errors,
              "movrel-cli: odd/broken.txt: No such file or directory\n"
              "movrel-cli: odd/loop.txt: Too many levels of symbolic links\n");
    for (const char* document : {"out/two\nlines.htm", "out/caf\xe9.htm", "out/caf\xc3\xa9.htm"})
        EXPECT_TRUE(fs::exists(document)) << document;
}

// --index lists every document of the batch in list order, with its title
// and a relative link; a tree keeps its folders as nested lists. Without
// Index sections the page has a plain frame.
TEST_F(CliTree, IndexListsEveryDocumentAndKeepsTheTree) {
    WriteFile("site/guide.txt", "$title Guide\none\n[next part]\n$title Guide, part 2\ntwo\n");
    const std::string items =
        "<li><a href=\"far.htm\">Far</a></li>\r\n"
        "<li><a href=\"guide.htm\">Guide</a></li>\r\n"
        "<li><a href=\"guide1.htm\">Guide, part 2</a></li>\r\n"
        "<li><a href=\"index.htm\">Home</a></li>\r\n"
        "<li><a href=\"zebra.htm\">Zebra</a></li>\r\n"
        "<li>about/<ul>\r\n<li><a href=\"about/index.htm\">About</a></li>\r\n</ul></li>\r\n"
        "<li>blog/<ul>\r\n<li><a href=\"blog/index.htm\">Blog</a></li>\r\n"
        "<li>2024/<ul>\r\n<li><a href=\"blog/2024/first.htm\">First</a></li>\r\n</ul></li>\r\n</ul></li>\r\n";
    // The default name is taken by the site's own index.txt: that document stays.
    const CliRun refused = RunCli("-r --index -o out site");
    EXPECT_EQ(refused.status, 1);
    EXPECT_EQ(refused.errors,
              "movrel-cli: out/index.htm: the index is not written: it is a document of site/index.txt\n");
    EXPECT_EQ(ReadFile("out/index.htm"), "<t>Home</t>\r\n\r\nwelcome\r\n");

    const CliRun named = RunCli("-r --index=contents.htm -o out site");
    EXPECT_EQ(named.status, 0) << named.errors;
    EXPECT_EQ(named.errors, "");
    EXPECT_EQ(ReadFile("out/contents.htm"),
              "<!DOCTYPE html>\r\n<html>\r\n<head>\r\n"
              "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\r\n"
              "<meta name=\"color-scheme\" content=\"light dark\">\r\n<title>Index</title>\r\n"
              "</head>\r\n<body>\r\n<h1>Index</h1>\r\n<ul>\r\n" +
                  items + "</ul>\r\n</body>\r\n</html>\r\n");
}

}  // namespace
}  // namespace movrel
