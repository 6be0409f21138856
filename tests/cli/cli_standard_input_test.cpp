// "-" as a source, through real pipes as a shell sets them up: the documents
// on standard output are byte for byte those the same text gives as a file,
// result lines stay off standard output, and a reader that goes away ends
// the run as it ends any filter.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "cli_run.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::CliRun;
using testing::ReadFile;
using testing::RunCli;
using testing::RunShellCommand;
using testing::ScratchDirectory;
using testing::WriteFile;

// Runs `script` under sh, with $CLI naming the built movrel-cli. What the
// script sends to stderr.out and, where it writes one, the status it puts
// into status.out replace the pipeline's own.
CliRun S_Shell(const std::string& script) {
    ::setenv("CLI", MOVREL_CLI_PATH, 1);
    CliRun run = RunShellCommand(script);
    run.errors = ReadFile("stderr.out");
    if (fs::exists("status.out")) run.status = std::stoi(ReadFile("status.out"));
    return run;
}

std::string S_LongPart() {
    std::string text;
    for (int line = 0; text.size() < (std::size_t{3} << 20); ++line)
        text += "line " + std::to_string(line) + " of a part longer than any piece a file gets at a time\n";
    return text;
}

class CliStandardInput : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("movreld.txt", ReadFile(MOVREL_DEFAULT_CONFIG));
        fs::create_directory("out");
    }
    ScratchDirectory dir;
};

struct S_Source {
    const char* name;
    std::string text;
    const char* resultLine;
    std::vector<const char*> documents;  // as the text converted from a file names them in out/
};

// The templates without what only a file has: a name to title it by and
// neighbouring documents to link to.
std::string S_WithoutNameAndLinks(std::string config) {
    for (const std::string name : {"Title.Default", "Link.Previous", "Link.Next"}) {
        const std::size_t open = config.find("\n[" + name + "]\n");
        const std::size_t close = config.find("[/" + name + "]\n", open);
        if (open != std::string::npos && close != std::string::npos)
            config.erase(open + 1, close + name.size() + 4 - open - 1);
    }
    return config;
}

// Each document whole, in part order, as the same text gives them as files.
TEST_F(CliStandardInput, DocumentsAreThoseOfTheSameTextAsAFile) {
    WriteFile("movreld.txt", S_WithoutNameAndLinks(ReadFile(MOVREL_DEFAULT_CONFIG)));
    const std::vector<S_Source> sources = {
        {"split in three",
         "$title Parts\na\n[next part]\n[pre]\nb\n[next part]\n$author Me\nc",
         "::-: Ok (split to 3 files)",
         {"x.htm", "x1.htm", "x2.htm"}},
        {"empty", "", "::-: Ok", {"x.htm"}},
        {"CR LF, ended by Ctrl-Z",
         "one\r\n[next part]\r\ntwo\r\n\x1a[next part]\r\nlost\r\n",
         "::-: Ok (split to 2 files)",
         {"x.htm", "x1.htm"}},
        // Longer than the pipe holds and than a file's pieces, with a title
        // only at its end: the head must still carry it.
        {"long part titled last",
         S_LongPart() + "$title Late\n[next part]\nend\n",
         "::-: Ok (split to 2 files)",
         {"x.htm", "x1.htm"}},
    };
    for (const S_Source& source : sources) {
        SCOPED_TRACE(source.name);
        WriteFile("x.txt", source.text);
        ASSERT_EQ(RunCli("-o out x.txt").status, 0);
        std::string expected;
        for (const char* document : source.documents) expected += ReadFile(fs::path("out") / document);

        // Quiet: the first text leaves a block open, which is told on standard error too.
        const CliRun run = S_Shell("cat x.txt | \"$CLI\" -q - 2>stderr.out");
        EXPECT_EQ(run.status, 0);
        EXPECT_EQ(run.errors, std::string(source.resultLine) + "\n");
        EXPECT_EQ(run.output.size(), expected.size());
        EXPECT_TRUE(run.output == expected);
        fs::remove_all("out");
        fs::create_directory("out");
    }
}

// A piped text has no name to be titled by and its documents, one after
// another, no files to link to: without "$title" it is untitled, as nothing
// carries over, and "$previous" and "$next" give nothing.
TEST_F(CliStandardInput, HasNeitherNameNorLinks) {
    WriteFile("a.txt", "$title From a file\na\n");
    const CliRun run = S_Shell("printf 'one\\n[next part]\\ntwo\\n' | \"$CLI\" a.txt - 2>stderr.out");
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.errors, "::a: Ok\n::-: Ok (split to 2 files)\n");
    EXPECT_NE(run.output.find("<title>Untitled</title>"), std::string::npos);
    EXPECT_EQ(run.output.find("From a file"), std::string::npos);
    EXPECT_EQ(run.output.find("rel=\"next\""), std::string::npos);
    EXPECT_EQ(run.output.find("$next"), std::string::npos);
}

// Beside other sources, '-' keeps standard output for its HTML: every
// result line and every fault's reason of the batch goes to standard error,
// in batch order, and the files still go to -o.
TEST_F(CliStandardInput, OtherSourcesResultLinesGoToStandardError) {
    WriteFile("a.txt", "from a file\n");
    const CliRun run = S_Shell("printf 'piped\\n' | \"$CLI\" -o out a.txt - missing.txt ::old 2>stderr.out");
    EXPECT_EQ(run.status, 1);
    EXPECT_NE(run.output.find("piped"), std::string::npos);
    EXPECT_EQ(run.output.find("from a file"), std::string::npos);
    EXPECT_EQ(run.output.find("::"), std::string::npos);
    EXPECT_EQ(run.errors,
              "::a: Ok\n"
              "::-: Ok\n"
              "::missing: Fault: Reading missing.txt\n"
              "movrel-cli: missing.txt: No such file or directory\n"
              "::old\n"
              "movrel-cli: ::old: skipped, as it reads like a result line; to convert the file, rename it so "
              "that its name does not begin with ':'\n");
    EXPECT_NE(ReadFile("out/a.htm").find("from a file"), std::string::npos);
    EXPECT_FALSE(fs::exists("out/-.htm"));

    // A fault of '-' itself goes there too, and standard output stays empty.
    fs::remove("movreld.txt");
    const CliRun unconfigured = S_Shell("printf 'piped\\n' | \"$CLI\" - 2>stderr.out");
    EXPECT_EQ(unconfigured.status, 1);
    EXPECT_EQ(unconfigured.output, "");
    EXPECT_EQ(unconfigured.errors.find("::-: Fault: Reading default config (movreld.txt) file\n"
                                       "movrel-cli: movreld.txt: No such file or directory\n"),
              0u)
        << unconfigured.errors;
}

// A reader that stops reading ends the run without a word, whether the
// broken pipe arrives as SIGPIPE or, where that is ignored, as EPIPE; the
// shell sees 141 either way, and no later source is converted.
TEST_F(CliStandardInput, ClosedStandardOutputEndsTheRunQuietly) {
    WriteFile("big.txt", S_LongPart() + "[next part]\n" + S_LongPart());
    WriteFile("later.txt", "later\n");
    for (const char* setup : {"", "trap '' PIPE; "}) {
        SCOPED_TRACE(setup);
        const CliRun run =
            S_Shell(std::string("{ ") + setup +
                    "cat big.txt | \"$CLI\" -o out - later.txt 2>stderr.out; echo $? >status.out; } "
                    "| head -c 10");
        EXPECT_EQ(run.output, "<!DOCTYPE ");
        EXPECT_EQ(run.status, 141);
        EXPECT_EQ(run.errors, "");
        EXPECT_FALSE(fs::exists("out/later.htm"));
        fs::remove("status.out");
    }
}

// Any other failure to write is the writing fault of '-', told with its
// reason, and the batch goes on.
TEST_F(CliStandardInput, FullStandardOutputIsAWritingFault) {
    WriteFile("a.txt", "a\n");
    const CliRun run =
        S_Shell("printf 'x\\n[next part]\\ny\\n' | \"$CLI\" -o out - a.txt >/dev/full 2>stderr.out");
    EXPECT_EQ(run.status, 1);
    EXPECT_EQ(run.errors, "::-: Fault: Writing -\nmovrel-cli: -: No space left on device\n::a: Ok\n");
    EXPECT_TRUE(fs::exists("out/a.htm"));
}

TEST_F(CliStandardInput, MisusesAreUsageErrors) {
    const struct {
        const char* arguments;
        const char* message;
    } cases[] = {
        {"- a.txt -", "movrel-cli: standard input ('-') can be converted only once in a batch\n"},
        {"--watch -", "movrel-cli: --watch cannot watch standard input ('-')\n"},
        {"--serve --port 0 -", "movrel-cli: --serve cannot watch standard input ('-')\n"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.arguments);
        const CliRun run = S_Shell(std::string("printf 'x\\n' | \"$CLI\" ") + c.arguments + " 2>stderr.out");
        EXPECT_EQ(run.status, 2);
        EXPECT_EQ(run.output, "");
        EXPECT_EQ(run.errors, std::string(c.message) + "Try 'movrel-cli --help' for more information.\n");
    }
    EXPECT_FALSE(fs::exists("-.htm"));
    EXPECT_FALSE(fs::exists("a.htm"));
}

// A part that does not end, of short lines or of zero bytes, is held a
// piece at a time: it converts in an address space far smaller than its
// document, which goes out whole.
TEST_F(CliStandardInput, EndlessPartConvertsInBoundedMemory) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address space cannot be bounded under AddressSanitizer";
#endif
    for (const char* source : {"yes | head -c 20000000", "head -c 100000000 /dev/zero"}) {
        SCOPED_TRACE(source);
        const CliRun run = S_Shell(std::string("ulimit -v 65536; ") + source +
                                   " | \"$CLI\" -q - 2>stderr.out | wc -c >size.out");
        EXPECT_EQ(run.errors, "::-: Ok\n");
        EXPECT_GT(std::stoll(ReadFile("size.out")), 1000);
    }
}

// The bytes written to a pipe that its reader has not taken yet.
int S_Unread(int pipeEnd) {
    int unread = 0;
    return ::ioctl(pipeEnd, FIONREAD, &unread) == 0 ? unread : -1;
}

// Whether `pid` has a handler for SIGINT and sleeps: then it waits in its read.
bool S_WaitsWithHandler(pid_t pid) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    bool sleeping = false;
    bool caught = false;
    for (std::string line; std::getline(status, line);) {
        if (line.starts_with("State:")) sleeping = line.find("\tS") != std::string::npos;
        if (line.starts_with("SigCgt:")) caught = (std::stoull(line.substr(7), nullptr, 16) & 2) != 0;
    }
    return sleeping && caught;
}

// Ctrl-C while standard input gives nothing stops it as it stops a file:
// the part in hand is not written.
TEST_F(CliStandardInput, InterruptWhileWaitingForInputStops) {
    int feed[2];
    ASSERT_EQ(::pipe(feed), 0);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(feed[0], STDIN_FILENO);
        ::dup2(::open("page.htm", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDOUT_FILENO);
        ::dup2(::open("stderr.out", O_WRONLY | O_CREAT | O_TRUNC, 0644), STDERR_FILENO);
        ::close(feed[1]);
        ::execl(MOVREL_CLI_PATH, MOVREL_CLI_PATH, "-", static_cast<char*>(nullptr));
        ::_exit(127);
    }
    ::close(feed[0]);
    ASSERT_EQ(::write(feed[1], "begun\n", 6), 6);
    // Once the line is taken, the conversion of "-" has begun.
    bool waiting = false;
    for (int wait = 0; wait < 3000 && !(waiting = S_Unread(feed[1]) == 0 && S_WaitsWithHandler(pid)); ++wait)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(waiting) << "the conversion never came to wait for more input";
    ::kill(pid, SIGINT);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    ::close(feed[1]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status;
    EXPECT_EQ(ReadFile("stderr.out"), "::-: Stopped\n");
    EXPECT_EQ(ReadFile("page.htm"), "");
}

}  // namespace
}  // namespace movrel
