// movrel-cli --watch as a user runs it: the built binary in a scratch
// directory, its sources changed the ways editors save them, and its documents
// compared with those of a fresh batch after every change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <cctype>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "ending_signals.h"
#include "test_support.h"
#include "watch.h"

extern char** environ;

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

// Generous: the machine may be loaded; a result that never comes fails the test, a slow one does not.
constexpr int kLineTimeoutMilliseconds = 30000;

// Standard error goes to the file `errorsPath` when one is given; `wrapper`
// (a command and its arguments) runs the program when one is given.
pid_t S_Spawn(const std::vector<std::string>& args, int& outputFd, const char* errorsPath = nullptr,
              const std::vector<std::string>& wrapper = {}) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    if (errorsPath != nullptr)
        posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errorsPath, O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    std::vector<std::string> copies = wrapper;
    copies.push_back(MOVREL_CLI_PATH);
    copies.insert(copies.end(), args.begin(), args.end());
    std::string program = copies.front();
    std::vector<char*> argv;
    for (std::string& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // A process group of its own: one the test stops (SIGSTOP) while it shares
    // an orphaned group, as under some test runners, is sent SIGHUP by the
    // kernel when any other process of that group ends.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETPGROUP);
    posix_spawnattr_setpgroup(&attributes, 0);
    pid_t pid = -1;
    if (posix_spawn(&pid, program.c_str(), &actions, &attributes, argv.data(), environ) != 0) pid = -1;
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    outputFd = pipeFds[0];
    return pid;
}

int S_ExitStatus(int status) {
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

// A fresh batch of the same list into its own directory, to hold the watched documents against.
int S_RunFreshBatch(const std::vector<std::string>& files, const std::string& directory) {
    std::error_code ignored;
    fs::remove_all(directory, ignored);
    fs::create_directory(directory);
    std::vector<std::string> args{"-o", directory};
    args.insert(args.end(), files.begin(), files.end());
    int fd = -1;
    const pid_t pid = S_Spawn(args, fd);
    char block[4096];
    while (::read(fd, block, sizeof block) > 0) {
    }
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    return S_ExitStatus(status);
}

// Every document (*.htm) of a directory with its bytes.
std::map<std::string, std::string> S_Documents(const fs::path& directory) {
    std::map<std::string, std::string> documents;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        if (entry.path().extension() == ".htm") documents[entry.path().filename()] = ReadFile(entry.path());
    }
    return documents;
}

std::vector<std::string> S_Temporaries(const fs::path& directory) {
    std::vector<std::string> found;
    for (const fs::directory_entry& entry : fs::directory_iterator(directory)) {
        const std::string name = entry.path().filename();
        if (name.starts_with(".movrel-")) found.push_back(name);
    }
    return found;
}

bool S_HasClockPrefix(std::string_view line) {
    if (line.size() < 9 || line[2] != ':' || line[5] != ':' || line[8] != ' ') return false;
    for (const std::size_t at : {0, 1, 3, 4, 6, 7}) {
        if (!std::isdigit(static_cast<unsigned char>(line[at]))) return false;
    }
    return true;
}

// The three ways editors save a file, and a fourth that makes several events
// of one save: the old file renamed away as a backup, a new one written.
enum class Save { InPlace, TruncateAndWrite, RenameOver, BackupAndWrite };

void S_SaveAs(Save way, const std::string& path, std::string_view bytes) {
    if (way == Save::RenameOver) {
        const std::string fresh = path + ".new~";
        WriteFile(fresh, bytes);
        fs::rename(fresh, path);
        return;
    }
    if (way == Save::BackupAndWrite) {
        fs::rename(path, path + "~");
        WriteFile(path, bytes);
        return;
    }
    const int flags = O_WRONLY | (way == Save::TruncateAndWrite ? O_TRUNC : 0);
    const int fd = ::open(path.c_str(), flags);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, bytes.data(), bytes.size()), static_cast<ssize_t>(bytes.size()));
    ::close(fd);
}

// One movrel-cli --watch process and the result lines it prints.
class WatchProcess {
  public:
    explicit WatchProcess(const std::vector<std::string>& args, const char* errorsPath = nullptr,
                          const std::vector<std::string>& wrapper = {}) {
        std::vector<std::string> all{"--watch"};
        all.insert(all.end(), args.begin(), args.end());
        pid_ = S_Spawn(all, fd_, errorsPath, wrapper);
    }
    // A watch already started, which writes its lines to `fd`.
    WatchProcess(pid_t pid, int fd) : pid_(pid), fd_(fd) {}
    ~WatchProcess() {
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        if (fd_ >= 0) ::close(fd_);
    }
    WatchProcess(const WatchProcess&) = delete;
    WatchProcess& operator=(const WatchProcess&) = delete;

    pid_t Pid() const { return pid_; }

    // The next result line without its time, which must be there; empty after the timeout.
    std::string NextResult() {
        std::string line;
        if (!NextLine(line)) {
            ADD_FAILURE() << "no result line within " << kLineTimeoutMilliseconds << " ms";
            return {};
        }
        EXPECT_TRUE(S_HasClockPrefix(line)) << line;
        return line.size() >= 9 ? line.substr(9) : line;
    }

    // The next line as it was written; empty after the timeout.
    std::string NextLine() {
        std::string line;
        if (!NextLine(line)) ADD_FAILURE() << "no line within " << kLineTimeoutMilliseconds << " ms";
        return line;
    }

    std::vector<std::string> NextResults(std::size_t count) {
        std::vector<std::string> lines;
        while (lines.size() < count) lines.push_back(NextResult());
        return lines;
    }

    // Sends `signal`, waits for the end, and returns the exit status, which
    // must be an exit of its own, not death by the signal; `rest` gets what was printed after.
    int End(int signal, std::string& rest) {
        ::kill(pid_, signal);
        rest = buffer_;
        char block[4096];
        ssize_t got;
        while ((got = ::read(fd_, block, sizeof block)) > 0)
            rest.append(block, static_cast<std::size_t>(got));
        int status = 0;
        ::waitpid(pid_, &status, 0);
        pid_ = -1;
        EXPECT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
        return S_ExitStatus(status);
    }

  private:
    bool NextLine(std::string& line) {
        for (;;) {
            const std::size_t end = buffer_.find('\n');
            if (end != std::string::npos) {
                line = buffer_.substr(0, end);
                buffer_.erase(0, end + 1);
                return true;
            }
            pollfd ready{fd_, POLLIN, 0};
            if (::poll(&ready, 1, kLineTimeoutMilliseconds) <= 0) return false;
            char block[4096];
            const ssize_t got = ::read(fd_, block, sizeof block);
            if (got <= 0) return false;
            buffer_.append(block, static_cast<std::size_t>(got));
        }
    }

    pid_t pid_ = -1;
    int fd_ = -1;
    std::string buffer_;
};

// Processor ticks (user and system) of a process, from /proc/PID/stat.
long S_ProcessorTicks(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // The command name in parentheses may hold blanks; the fields after it are plain.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string field;
    long utime = 0;
    long stime = 0;
    for (int number = 3; fields >> field; ++number) {
        if (number == 14) utime = std::stol(field);
        if (number == 15) {
            stime = std::stol(field);
            break;
        }
    }
    return utime + stime;
}

// Times the process was switched out, voluntarily or not: a wake-up of any kind counts.
long S_ContextSwitches(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/status");
    long switches = 0;
    for (std::string line; std::getline(in, line);) {
        if (line.find("ctxt_switches:") != std::string::npos)
            switches += std::stol(line.substr(line.find(':') + 1));
    }
    return switches;
}

class MovrelWatch : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("movreld.txt", Config("<p>"));
        WriteFile("a.txt", "$title Alpha\nfirst text\n");
        WriteFile("b.txt", "second text\n");
        WriteFile("c.txt", "$title Gamma\nthird text\n");
        WriteFile("d.txt", "fourth text\n");
        fs::create_directory("out");
    }

    static std::string Config(std::string_view paragraph) {
        std::string config(testing::kFrameConfig);
        config += "[EOF.Marker]\n---\n[/EOF.Marker]\n";
        const std::size_t at = config.find("<p>");
        config.replace(at, 3, paragraph);
        return config;
    }

    // The watched documents are those of a fresh batch of the same list.
    void ExpectFreshBatch(const std::vector<std::string>& files, const std::string& directory) {
        S_RunFreshBatch(files, "fresh");
        const auto fresh = S_Documents("fresh");
        EXPECT_FALSE(fresh.empty());
        EXPECT_EQ(S_Documents(directory), fresh);
        EXPECT_TRUE(S_Temporaries(directory).empty());
    }

    // Ends the watch with SIGTERM and expects no conversion it was not asked for.
    static void ExpectNothingMoreAndEnd(WatchProcess& watch) {
        std::string rest;
        EXPECT_EQ(watch.End(SIGTERM, rest), 128 + SIGTERM);
        EXPECT_EQ(rest, "");
    }

    testing::ScratchDirectory dir;
};

// Documents land beside their sources, so their own writes would trigger
// conversions if the watch did not filter them out.
TEST_F(MovrelWatch, FollowsEachWayEditorsSaveIntoTheSourceDirectory) {
    const std::vector<std::string> files{"a.txt", "b.txt"};
    WatchProcess watch({"a.txt", "b.txt"});
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "::b: Ok"}));
    ExpectFreshBatch(files, ".");

    struct Case {
        Save way;
        const char* text;
        const char* result;
    };
    const Case cases[] = {
        {Save::InPlace, "second text, written over in place\n", "::b: Ok"},
        {Save::TruncateAndWrite, "second text, truncated\n---\nand a second part\n",
         "::b: Ok (split to 2 files)"},
        {Save::RenameOver, "second text, renamed over\n---\nand its second part, renamed\n",
         "::b: Ok (split to 2 files)"},
        {Save::RenameOver, "the rename leaves the watch in place\n---\nso a second one is seen\n",
         "::b: Ok (split to 2 files)"},
        {Save::BackupAndWrite, "one save of several events gives one conversion\n---\nof two parts\n",
         "::b: Ok (split to 2 files)"},
        {Save::InPlace, "after a rename, a write in place is still seen, at any length\n---\nof part\n",
         "::b: Ok (split to 2 files)"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.text);
        S_SaveAs(c.way, "b.txt", c.text);
        EXPECT_EQ(watch.NextResult(), c.result);
        ExpectFreshBatch(files, ".");
    }
    ExpectNothingMoreAndEnd(watch);
}

// a sets a title that b carries; c sets its own, which d carries.
TEST_F(MovrelWatch, ConvertsTheNextSourceAgainWhenTheTitleItReceivesChanges) {
    const std::vector<std::string> files{"a.txt", "b.txt", "c.txt", "d.txt"};
    WatchProcess watch({"-o", "out", "a.txt", "b.txt", "c.txt", "d.txt"});
    EXPECT_EQ(watch.NextResults(4).back(), "::d: Ok");

    struct Case {
        const char* source;
        const char* text;
        std::vector<std::string> results;
    };
    const Case cases[] = {
        // b and c receive another title; c passes its own on as before, so d stays.
        {"a.txt", "$title Alpha Two\nfirst text\n", {"::a: Ok", "::b: Ok", "::c: Ok"}},
        // A change that leaves the title alone converts that source alone.
        {"b.txt", "second text, longer\n", {"::b: Ok"}},
        // c no longer sets a title: d now carries a's.
        {"c.txt", "third text, untitled\n", {"::c: Ok", "::d: Ok"}},
        // b sets one, which goes through c to d.
        {"b.txt", "$title Beta\nsecond text\n", {"::b: Ok", "::c: Ok", "::d: Ok"}},
        // The last source passes its title to nobody.
        {"d.txt", "$title Delta\nfourth text\n", {"::d: Ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.source) + ": " + c.text);
        S_SaveAs(Save::RenameOver, c.source, c.text);
        EXPECT_EQ(watch.NextResults(c.results.size()), c.results);
        ExpectFreshBatch(files, "out");
    }
    EXPECT_NE(ReadFile("out/c.htm").find("<t>Beta</t>"), std::string::npos);
    ExpectNothingMoreAndEnd(watch);
}

// With Title.Default no source takes the title of the one before, so a
// changed title converts its own source alone.
TEST_F(MovrelWatch, WithTitlesByNameAChangedTitleConvertsItsSourceAlone) {
    WriteFile("movreld.txt", Config("<p>") + "[Title.Default]\n$name\n[/Title.Default]\n");
    const std::vector<std::string> files{"a.txt", "b.txt", "c.txt"};
    WatchProcess watch({"-o", "out", "a.txt", "b.txt", "c.txt"});
    EXPECT_EQ(watch.NextResults(3).back(), "::c: Ok");
    S_SaveAs(Save::RenameOver, "a.txt", "$title Alpha Two\nfirst text\n");
    EXPECT_EQ(watch.NextResult(), "::a: Ok");
    ExpectFreshBatch(files, "out");
    EXPECT_NE(ReadFile("out/b.htm").find("<t>b</t>"), std::string::npos);
    ExpectNothingMoreAndEnd(watch);
}

// The page --index writes follows every round: a title changed, a part
// added. It is written after the round's result lines.
TEST_F(MovrelWatch, KeepsTheIndexCurrent) {
    WatchProcess watch({"--index=list.htm", "-o", "out", "a.txt", "b.txt"});
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "::b: Ok"}));
    const auto indexHolds = [](const std::string& text) {
        for (int i = 0; i < 3000; ++i) {
            if (fs::exists("out/list.htm") && ReadFile("out/list.htm").find(text) != std::string::npos)
                return true;
            ::usleep(10000);
        }
        return false;
    };
    EXPECT_TRUE(
        indexHolds("<li><a href=\"a.htm\">Alpha</a></li>\r\n<li><a href=\"b.htm\">Alpha</a></li>\r\n"))
        << ReadFile("out/list.htm");
    S_SaveAs(Save::RenameOver, "a.txt", "$title Aleph\nfirst\n---\nsecond part\n");
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok (split to 2 files)", "::b: Ok"}));
    EXPECT_TRUE(
        indexHolds("<li><a href=\"a.htm\">Aleph</a></li>\r\n<li><a href=\"a1.htm\">Aleph</a></li>\r\n"
                   "<li><a href=\"b.htm\">Aleph</a></li>\r\n"))
        << ReadFile("out/list.htm");
    ExpectNothingMoreAndEnd(watch);
}

// A recursive watch converts the tree as a recursive batch does, and each
// of its sources again as it changes.
TEST_F(MovrelWatch, FollowsTheSourcesOfAWalkedFolder) {
    fs::create_directories("site/blog");
    WriteFile("site/index.txt", "$title Home\nhome\n");
    WriteFile("site/blog/post.txt", "$title Post\npost\n");
    WatchProcess watch({"-r", "-o", "out", "site"});
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::index: Ok", "::blog/post: Ok"}));
    S_SaveAs(Save::InPlace, "site/blog/post.txt", "$title Post, later\npost\n");
    EXPECT_EQ(watch.NextResult(), "::blog/post: Ok");
    EXPECT_NE(ReadFile("out/blog/post.htm").find("<t>Post, later</t>"), std::string::npos);
    ExpectNothingMoreAndEnd(watch);
}

// Where the current directory has no template file, the writer's own is
// read, and watched as ./movreld.txt would be.
TEST_F(MovrelWatch, WatchesTheWritersOwnTemplateFile) {
    fs::remove("movreld.txt");
    fs::create_directories("own/movrel");
    WriteFile("own/movrel/movreld.txt", Config("<p>"));
    const char* previous = std::getenv("XDG_CONFIG_HOME");
    const std::string kept = previous != nullptr ? previous : "";
    ::setenv("XDG_CONFIG_HOME", (fs::current_path() / "own").c_str(), 1);
    WatchProcess watch({"-o", "out", "a.txt", "b.txt"});
    if (previous != nullptr) {
        ::setenv("XDG_CONFIG_HOME", kept.c_str(), 1);
    } else {
        ::unsetenv("XDG_CONFIG_HOME");
    }
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "::b: Ok"}));
    S_SaveAs(Save::RenameOver, "own/movrel/movreld.txt", Config("<p class=\"own\">"));
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "::b: Ok"}));
    EXPECT_NE(ReadFile("out/b.htm").find("<p class=\"own\">"), std::string::npos);
    ExpectNothingMoreAndEnd(watch);
}

// Each conversion of a round tells its source's warnings after its result
// line, as a batch does; -q leaves them out.
TEST_F(MovrelWatch, TellsTheWarningsOfEachConversion) {
    WriteFile("movreld.txt", Config("<p>") + "[Bold.Marker.Prefix]\n*\n[/Bold.Marker.Prefix]\n");
    WriteFile("b.txt", "fine\n*open\n");
    // What it told on standard error after the line on the template file's missing sections.
    const auto warned = [] {
        const std::string errors = ReadFile("errors.txt");
        EXPECT_TRUE(errors.starts_with("movrel-cli: movreld.txt: ")) << errors;
        return errors.substr(errors.find('\n') + 1);
    };
    {
        WatchProcess watch({"-o", "out", "b.txt"}, "errors.txt");
        EXPECT_EQ(watch.NextResult(), "::b: Ok");
        S_SaveAs(Save::RenameOver, "b.txt", "*open\nfine\n");
        EXPECT_EQ(watch.NextResult(), "::b: Ok");
        S_SaveAs(Save::RenameOver, "b.txt", "fine\n");
        EXPECT_EQ(watch.NextResult(), "::b: Ok");
        ExpectNothingMoreAndEnd(watch);
    }
    EXPECT_EQ(warned(),
              "b.txt:2: warning: * is not closed on its line\n"
              "b.txt:1: warning: * is not closed on its line\n");

    WriteFile("b.txt", "*open\n");
    {
        WatchProcess quiet({"-q", "-o", "out", "b.txt"}, "errors.txt");
        EXPECT_EQ(quiet.NextResult(), "::b: Ok");
        S_SaveAs(Save::RenameOver, "b.txt", "*again\n");
        EXPECT_EQ(quiet.NextResult(), "::b: Ok");
        ExpectNothingMoreAndEnd(quiet);
    }
    EXPECT_EQ(warned(), "");
}

TEST_F(MovrelWatch, ConvertsEverySourceAgainWhenTheTemplateFileChanges) {
    const std::vector<std::string> files{"a.txt", "b.txt", "c.txt"};
    WatchProcess watch({"-o", "out", "a.txt", "b.txt", "c.txt"});
    watch.NextResults(3);
    S_SaveAs(Save::RenameOver, "movreld.txt", Config("<p class=\"changed\">"));
    EXPECT_EQ(watch.NextResults(3), (std::vector<std::string>{"::a: Ok", "::b: Ok", "::c: Ok"}));
    ExpectFreshBatch(files, "out");
    EXPECT_NE(ReadFile("out/b.htm").find("<p class=\"changed\">"), std::string::npos);

    S_SaveAs(Save::TruncateAndWrite, "movreld.txt", Config("<p class=\"again\">"));
    EXPECT_EQ(watch.NextResults(3), (std::vector<std::string>{"::a: Ok", "::b: Ok", "::c: Ok"}));
    ExpectFreshBatch(files, "out");
    ExpectNothingMoreAndEnd(watch);
}

// While b is away, a carries its title straight to c, and b's fault is printed once.
TEST_F(MovrelWatch, ReportsARemovedSourceOnceAndConvertsItWhenItComesBack) {
    WriteFile("c.txt", "third text\n");
    const std::vector<std::string> files{"a.txt", "b.txt", "c.txt"};
    WatchProcess watch({"-o", "out", "a.txt", "b.txt", "c.txt"});
    watch.NextResults(3);

    fs::remove("b.txt");
    EXPECT_EQ(watch.NextResult(), "::b: Fault: Reading b.txt");
    S_SaveAs(Save::TruncateAndWrite, "a.txt", "$title Alpha Two\nfirst text\n");
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "::c: Ok"}));
    S_SaveAs(Save::RenameOver, "movreld.txt", Config("<p class=\"changed\">"));
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "::c: Ok"}));
    EXPECT_NE(ReadFile("out/c.htm").find("<t>Alpha Two</t>"), std::string::npos);

    WriteFile("b.txt", "$title Beta\nsecond text, back\n");
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::b: Ok", "::c: Ok"}));
    ExpectFreshBatch(files, "out");
    ExpectNothingMoreAndEnd(watch);
}

// Two sources of the same base name ask for the same document; in a fresh
// batch the earlier one writes it and the later one is refused, whichever of
// them changes.
TEST_F(MovrelWatch, KeepsADocumentNameWithTheEarlierSourceWhicheverChanges) {
    fs::create_directory("one");
    fs::create_directory("two");
    WriteFile("one/a.txt", "from one\n");
    WriteFile("two/a.txt", "from two\n");
    const std::vector<std::string> files{"one/a.txt", "two/a.txt", "b.txt"};
    WatchProcess watch({"-o", "out", "one/a.txt", "two/a.txt", "b.txt"});
    watch.NextResults(3);
    S_SaveAs(Save::TruncateAndWrite, "one/a.txt", "from one, changed\n");
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "::a: Fault: Writing out/a"}));
    ExpectFreshBatch(files, "out");
    S_SaveAs(Save::RenameOver, "two/a.txt", "from two, changed\n");
    EXPECT_EQ(watch.NextResult(), "::a: Fault: Writing out/a");
    ExpectFreshBatch(files, "out");
    // Also in an output folder made anew, whose documents are written again.
    fs::remove_all("out");
    fs::create_directory("out");
    EXPECT_EQ(watch.NextResults(3),
              (std::vector<std::string>{"::a: Ok", "::a: Fault: Writing out/a", "::b: Ok"}));
    S_SaveAs(Save::TruncateAndWrite, "two/a.txt", "from two, changed again\n");
    EXPECT_EQ(watch.NextResult(), "::a: Fault: Writing out/a");
    ExpectFreshBatch(files, "out");
    ExpectNothingMoreAndEnd(watch);
}

// A later source wrote "a1.htm" while the earlier "a.txt" had one part; once
// a.txt splits in two, a fresh batch gives that name to a.txt.
TEST_F(MovrelWatch, GivesANameBackToAnEarlierSourceThatNowAsksForIt) {
    WriteFile("a.txt", "one part\n");
    WriteFile("a1.txt", "the later source\n");
    const std::vector<std::string> files{"a.txt", "a1.txt"};
    WatchProcess watch({"-o", "out", "a.txt", "a1.txt"});
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "::a1: Ok"}));
    S_SaveAs(Save::InPlace, "a.txt", "first part\n---\nsecond part\n");
    EXPECT_EQ(watch.NextResults(2),
              (std::vector<std::string>{"::a: Ok (split to 2 files)", "::a1: Fault: Writing out/a1"}));
    ExpectFreshBatch(files, "out");
    ExpectNothingMoreAndEnd(watch);
}

// A source, the template file and the output folder are known by their
// paths: a folder replaced on the way to one, in the ways that happens, is
// followed into the new folder, whose later changes are seen too.
TEST_F(MovrelWatch, FollowsSourcesIntoNewFoldersOfTheSamePath) {
    fs::create_directories("d");
    fs::create_directories("v1");
    fs::create_directories("v2");
    fs::create_directories("cfg");
    WriteFile("d/p.txt", "one\n");
    WriteFile("v1/q.txt", "first target\n");
    WriteFile("v2/q.txt", "second target\n");
    fs::create_directory_symlink("v1", "cur");
    WriteFile("cfg/t.txt", Config("<p>"));
    fs::remove("movreld.txt");
    const std::vector<std::string> files{"--config", "cfg/t.txt", "d/p.txt", "cur/q.txt", "a.txt"};
    std::vector<std::string> args{"-o", "out"};
    args.insert(args.end(), files.begin(), files.end());
    WatchProcess watch(args);
    EXPECT_EQ(watch.NextResults(3), (std::vector<std::string>{"::p: Ok", "::q: Ok", "::a: Ok"}));

    const std::vector<std::string> all{"::p: Ok", "::q: Ok", "::a: Ok"};
    struct Case {
        const char* what;
        void (*replace)();
        std::vector<std::string> results;
        const char* edited;  // a file in the new folder, saved in place afterwards
        std::vector<std::string> afterEdit;
    };
    const Case cases[] = {
        {"folder removed and made again at once",
         [] {
             fs::remove_all("d");
             fs::create_directory("d");
             WriteFile("d/p.txt", "two\n");
         },
         {"::p: Ok"},
         "d/p.txt",
         {"::p: Ok"}},
        {"folder moved aside for a new one",
         [] {
             fs::create_directory("new");
             WriteFile("new/p.txt", "three\n");
             fs::rename("d", "d.old");
             fs::rename("new", "d");
         },
         {"::p: Ok"},
         "d/p.txt",
         {"::p: Ok"}},
        {"symlinked folder re-pointed",
         [] {
             fs::create_directory_symlink("v2", "cur.new");
             fs::rename("cur.new", "cur");
         },
         {"::q: Ok"},
         "cur/q.txt",
         {"::q: Ok"}},
        {"template folder replaced",
         [] {
             fs::rename("cfg", "cfg.old");
             fs::create_directory("cfg");
             WriteFile("cfg/t.txt", Config("<p class=\"new\">"));
         },
         all, "cfg/t.txt", all},
        {"output folder removed and made again",
         [] {
             fs::remove_all("out");
             fs::create_directory("out");
         },
         all,
         "a.txt",
         {"::a: Ok"}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        c.replace();
        EXPECT_EQ(watch.NextResults(c.results.size()), c.results);
        ExpectFreshBatch(files, "out");
        S_SaveAs(Save::InPlace, c.edited, ReadFile(c.edited) + "\n");
        EXPECT_EQ(watch.NextResults(c.afterEdit.size()), c.afterEdit);
        ExpectFreshBatch(files, "out");
    }
    EXPECT_NE(ReadFile("out/q.htm").find("second target"), std::string::npos);
    EXPECT_NE(ReadFile("out/a.htm").find("<p class=\"new\">"), std::string::npos);

    // Away for a while, then back: told once, and followed when it comes
    // (q receives another title from p meanwhile).
    fs::remove_all("d");
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::p: Fault: Reading d/p.txt", "::q: Ok"}));
    fs::create_directory("d");
    WriteFile("d/p.txt", "back\n");
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::p: Ok", "::q: Ok"}));
    ExpectFreshBatch(files, "out");
    ExpectNothingMoreAndEnd(watch);
}

// Past the kernel's limit of watches, set low in a user namespace of its
// own, the watch says once which limit it met and how to raise it, and
// converts every source as ever.
TEST_F(MovrelWatch, ToldOnceWhenTheLimitOfWatchesIsReached) {
    const char* const kLowLimit = "echo 4 >/proc/sys/user/max_inotify_watches && exec \"$0\" \"$@\"";
    if (std::system((std::string("unshare -Ur sh -c '") + kLowLimit + "' true 2>/dev/null").c_str()) != 0)
        GTEST_SKIP() << "no user namespace here to set a low limit of inotify watches in";
    std::vector<std::string> args{"-o", "out"};
    std::vector<std::string> results;
    for (int i = 0; i < 12; ++i) {
        const std::string folder = "f" + std::to_string(i);
        fs::create_directory(folder);
        WriteFile(folder + "/s" + std::to_string(i) + ".txt", "text\n");
        args.push_back(folder + "/s" + std::to_string(i) + ".txt");
        results.push_back("::s" + std::to_string(i) + ": Ok");
    }
    WatchProcess watch(args, "errors.txt", {"/usr/bin/unshare", "-Ur", "sh", "-c", kLowLimit});
    EXPECT_EQ(watch.NextResults(results.size()), results);
    ExpectNothingMoreAndEnd(watch);
    const std::string errors = ReadFile("errors.txt");
    EXPECT_EQ(errors.find("movrel-cli: cannot watch f"), errors.rfind("movrel-cli: cannot watch ")) << errors;
    EXPECT_NE(
        errors.find(
            " and more: the limit of 4 inotify watches is reached; raise "
            "fs.inotify.max_user_watches, for instance with sysctl fs.inotify.max_user_watches=524288\n"),
        std::string::npos)
        << errors;
}

// Held stopped while far more files appear beside the sources than the kernel
// queues events for, the watch loses events: it must find the one source that
// changed by itself, and neither miss it nor convert every source again.
TEST_F(MovrelWatch, FindsWhatChangedWhenEventsWereLost) {
    const std::vector<std::string> files{"a.txt", "b.txt", "c.txt"};
    WatchProcess watch({"-o", "out", "a.txt", "b.txt", "c.txt"});
    watch.NextResults(3);
    ASSERT_EQ(::kill(watch.Pid(), SIGSTOP), 0);
    const long queued = std::stol(ReadFile("/proc/sys/fs/inotify/max_queued_events"));
    for (long i = 0; i <= queued; ++i) {
        const int fd = ::open(("noise" + std::to_string(i)).c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0644);
        ASSERT_GE(fd, 0);
        ::close(fd);
    }
    // Its event comes after the queue is full, so only the file itself tells.
    S_SaveAs(Save::RenameOver, "b.txt", "second text, saved while events were lost\n");
    ASSERT_EQ(::kill(watch.Pid(), SIGCONT), 0);
    EXPECT_EQ(watch.NextResult(), "::b: Ok");
    ExpectFreshBatch(files, "out");
    ExpectNothingMoreAndEnd(watch);
}

TEST_F(MovrelWatch, WaitingUsesNoProcessorTime) {
    WatchProcess watch({"-o", "out", "a.txt", "b.txt"});
    watch.NextResults(2);
    const long ticksBefore = S_ProcessorTicks(watch.Pid());
    const long switchesBefore = S_ContextSwitches(watch.Pid());
    ::sleep(2);
    // Blocked in the kernel it never runs: no tick of processor time, and no
    // wake-up, which a timer or a polling loop would show even where it costs no tick.
    EXPECT_LE(S_ProcessorTicks(watch.Pid()) - ticksBefore, 1);
    EXPECT_LE(S_ContextSwitches(watch.Pid()) - switchesBefore, 2);
    ExpectNothingMoreAndEnd(watch);
}

TEST_F(MovrelWatch, EndingSignalsEndItWithTheirExitStatus) {
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(signal);
        WatchProcess watch({"-o", "out", "a.txt"});
        EXPECT_EQ(watch.NextResult(), "::a: Ok");
        std::string rest;
        EXPECT_EQ(watch.End(signal, rest), 128 + signal);
        EXPECT_EQ(rest, "");
        EXPECT_TRUE(S_Temporaries("out").empty());
    }
}

// The signal lands while the large source is in hand or about to start:
// either way the watch ends there and leaves neither its document nor a temporary.
TEST_F(MovrelWatch, SignalDuringAConversionStopsItAndLeavesNoTemporary) {
    std::string big;
    for (int i = 0; i < 400000; ++i) big += "a line of prose - with \"quotes\" & more words to translate\n";
    WriteFile("big.txt", big);
    WatchProcess watch({"-o", "out", "b.txt", "big.txt", "a.txt"});
    EXPECT_EQ(watch.NextResult(), "::b: Ok");
    std::string rest;
    EXPECT_EQ(watch.End(SIGTERM, rest), 128 + SIGTERM);
    EXPECT_TRUE(rest == "" || rest.ends_with(" ::big: Stopped\n")) << rest;
    EXPECT_FALSE(fs::exists("out/big.htm"));
    EXPECT_FALSE(fs::exists("out/a.htm"));
    EXPECT_TRUE(S_Temporaries("out").empty());
}

// As a fresh batch tells them at its start; the template file itself is no
// source, and is told so once.
TEST_F(MovrelWatch, TellsTemplateWarningsWheneverTheTemplateFileChangesToDrawThem) {
    const std::string clean = ReadFile(MOVREL_DEFAULT_CONFIG);
    std::string flawed = clean;
    const std::size_t closing = flawed.rfind("[/Bold.Begin]");  // not the one in the commentary
    ASSERT_NE(closing, std::string::npos);
    flawed.replace(closing, 13, "[/Bold.Begn]");
    WriteFile("movreld.txt", clean);
    WatchProcess watch({"-o", "out", "a.txt", "./movreld.txt"}, "errors.txt");
    EXPECT_EQ(watch.NextResults(2), (std::vector<std::string>{"::a: Ok", "./movreld.txt"}));
    // Told after its line, so certainly there once the next round began.
    std::string errors = "movrel-cli: ./movreld.txt: passed over: it is the template file\n";

    const std::string kWarned =
        "movrel-cli: movreld.txt: 4 warnings (movrel-cli --check-config shows them)\n";
    struct Case {
        const std::string& text;
        bool warns;
    };
    for (const Case& c : {Case{flawed, true}, Case{flawed + "\n", true}, Case{clean, false}}) {
        S_SaveAs(Save::RenameOver, "movreld.txt", c.text);
        EXPECT_EQ(watch.NextResult(), "::a: Ok");
        if (c.warns) errors += kWarned;
        EXPECT_EQ(ReadFile("errors.txt"), errors);
    }
    EXPECT_FALSE(fs::exists("out/movreld.htm"));
    ExpectNothingMoreAndEnd(watch);
}

// A watch in a process of its own that writes each round to a pipe: the
// documents of the list, "|", those written, one line a round.
WatchProcess S_StartReportingWatch(const std::vector<std::string>& files) {
    int pipeFds[2];
    if (::pipe2(pipeFds, O_CLOEXEC) != 0) return WatchProcess(-1, -1);
    const pid_t pid = ::fork();
    if (pid != 0) {
        ::close(pipeFds[1]);
        return WatchProcess(pid, pipeFds[0]);
    }
    const int quiet = ::open("/dev/null", O_WRONLY);
    ::dup2(quiet, STDOUT_FILENO);
    CatchEndingSignals();
    WatchOptions options;
    options.files = files;
    options.directory = "out";
    const auto join = [](const std::vector<std::string>& names) {
        std::string text;
        for (const std::string& name : names) text += (text.empty() ? "" : " ") + name;
        return text;
    };
    options.afterRound = [&](const WatchRound& round) {
        const std::string line = join(round.documents) + "|" + join(round.written) + "\n";
        if (::write(pipeFds[1], line.data(), line.size()) != static_cast<ssize_t>(line.size())) ::_exit(99);
    };
    ::_exit(RunWatch(options));
}

TEST_F(MovrelWatch, TellsEveryRoundTheDocumentsOfTheListAndThoseWritten) {
    WriteFile("a.txt", "one\n---\ntwo\n");
    WatchProcess watch = S_StartReportingWatch({"a.txt", "::x: Ok", "b.txt"});
    EXPECT_EQ(watch.NextLine(), "out/a.htm out/a1.htm out/b.htm|out/a.htm out/a1.htm out/b.htm");
    S_SaveAs(Save::RenameOver, "b.txt", "second text, changed\n");
    EXPECT_EQ(watch.NextLine(), "out/a.htm out/a1.htm out/b.htm|out/b.htm");
    S_SaveAs(Save::TruncateAndWrite, "a.txt", "one part now\n");
    EXPECT_EQ(watch.NextLine(), "out/a.htm out/b.htm|out/a.htm");
    fs::remove("b.txt");
    EXPECT_EQ(watch.NextLine(), "out/a.htm|");
    ExpectNothingMoreAndEnd(watch);
}

TEST_F(MovrelWatch, UsageErrors) {
    for (const std::vector<std::string>& args : std::vector<std::vector<std::string>>{
             {"--watch"}, {"--watch", "--show-config"}, {"--watch", "--check-config"}}) {
        int fd = -1;
        const pid_t pid = S_Spawn(args, fd);
        ::close(fd);
        int status = 0;
        ::waitpid(pid, &status, 0);
        EXPECT_EQ(S_ExitStatus(status), 2) << args.back();
    }
}

}  // namespace
}  // namespace movrel
