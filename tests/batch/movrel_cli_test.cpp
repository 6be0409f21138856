// The command line as a user runs it: the built binary in a scratch directory.
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "test_support.h"

// POSIX leaves this declaration to the program. It stands outside the namespace so that it names
// the C library's variable, which Start passes on to give the child the test's environment.
extern char** environ;

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::WriteFile;

// The status stays -1 until Finish has waited for the child.
struct CliRun {
    int status = -1;
    std::string output;
};

// Starts movrel-cli with `args`; its standard output is read from the returned descriptor.
pid_t Start(const std::vector<std::string>& args, int& outputFd) {
    int pipeFds[2];
    if (::pipe(pipeFds) != 0) return -1;
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, pipeFds[1], STDOUT_FILENO);
    posix_spawn_file_actions_addclose(&actions, pipeFds[0]);
    std::vector<char*> argv;
    std::string program = MOVREL_CLI_PATH;
    argv.push_back(program.data());
    // The argument array needs writable char pointers, so the strings are copied first. The copies
    // must not be resized or destroyed before the spawn, since argv points into them.
    std::vector<std::string> copies = args;
    for (auto& arg : copies) argv.push_back(arg.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(pipeFds[1]);
    outputFd = pipeFds[0];
    return pid;
}

// Reading one byte at a time takes nothing past the newline, so the rest of the output is still in
// the pipe for Finish. End of file also ends the line.
std::string ReadLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') line += c;
    return line;
}

// The pipe is drained before the wait: a child with more output than the pipe holds would
// otherwise block in its write and never exit. End of file can arrive only because Start closed
// the parent's copy of the write end.
CliRun Finish(pid_t pid, int fd) {
    CliRun run;
    char block[4096];
    ssize_t got;
    while ((got = ::read(fd, block, sizeof block)) > 0) run.output.append(block, got);
    ::close(fd);
    int status = 0;
    ::waitpid(pid, &status, 0);
    // A death by signal is folded into the same number as a shell does it: SIGINT is 2, so it
    // gives 130, just as a plain exit with 130 does.
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    return run;
}

CliRun RunCli(const std::vector<std::string>& args) {
    int fd = -1;
    const pid_t pid = Start(args, fd);
    return Finish(pid, fd);
}

class MovrelCli : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("movreld.txt",
                  "[Paragraph.Left.Begin]\n<p>\n[/Paragraph.Left.Begin]\n[EOF.Marker]\n---\n[/EOF.Marker]\n");
        // The line "---" is the marker set above, so a.txt makes two documents and b.txt one.
        WriteFile("a.txt", "one\n---\ntwo");
        WriteFile("b.txt", "three");
        fs::create_directory("out");
    }
    testing::ScratchDirectory dir;
};

TEST_F(MovrelCli, PrintsAResultLinePerFileInOrder) {
    const CliRun run = RunCli({"-o", "out", "a.txt", "::a: Ok", "b.txt"});
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "::a: Ok (split to 2 files)\n::a: Ok\n::b: Ok\n");
    EXPECT_TRUE(fs::exists("out/a1.htm"));
    EXPECT_TRUE(fs::exists("out/b.htm"));
}

// A source that fails gives 1 without undoing the others, while a command line that cannot be used
// gives 2.
TEST_F(MovrelCli, ExitStatusTellsFailuresAndUsageErrors) {
    const CliRun failed = RunCli({"a.txt", "missing.txt"});
    EXPECT_EQ(failed.status, 1);
    EXPECT_EQ(failed.output, "::a: Ok (split to 2 files)\n::missing: Fault: Reading missing.txt\n");
    EXPECT_EQ(RunCli({}).status, 2);
    EXPECT_EQ(RunCli({"--bogus", "a.txt"}).status, 2);
    EXPECT_EQ(RunCli({"a.txt", "-o"}).status, 2);
    const CliRun help = RunCli({"--help"});
    EXPECT_EQ(help.status, 0);
    EXPECT_NE(help.output.find("Usage: movrel-cli"), std::string::npos);
    const CliRun version = RunCli({"--version"});
    EXPECT_EQ(version.status, 0);
    EXPECT_EQ(version.output.rfind("movrel-cli", 0), 0u);
}

// The interrupt lands after the first file, while the large second one is in
// hand or about to start: either way the run ends there and leaves no document.
TEST_F(MovrelCli, InterruptStopsTheFileInHandAndEndsTheRun) {
    std::string big;
    // Each line is 58 bytes, so the source comes to about 23 MB, enough to still be in hand when
    // the signal arrives.
    for (int i = 0; i < 400000; ++i) big += "a line of prose - with \"quotes\" & more words to translate\n";
    WriteFile("big.txt", big);
    int fd = -1;
    const pid_t pid = Start({"-o", "out", "b.txt", "big.txt", "a.txt"}, fd);
    ASSERT_EQ(ReadLine(fd), "::b: Ok");  // the handler is in place before the first file
    ::kill(pid, SIGINT);
    // The first result line was already taken by ReadLine, so this output holds just what followed
    // it.
    const CliRun run = Finish(pid, fd);
    EXPECT_EQ(run.status, 130);
    EXPECT_TRUE(run.output == "" || run.output == "::big: Stopped\n") << run.output;
    EXPECT_FALSE(fs::exists("out/big.htm"));
    EXPECT_FALSE(fs::exists("out/a.htm"));
}

}  // namespace
}  // namespace movrel
