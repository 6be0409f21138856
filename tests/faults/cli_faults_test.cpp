// The command line's faults as a user meets them: the built movrel-cli run in
// a scratch directory, interrupted, short of descriptors, memory or rights,
// writing its results where they cannot go. Each case checks the result
// lines, the reasons on standard error, the exit status, the files left in
// the output directory and, where there was one, the earlier document.
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gmock/gmock.h>

#include "fault_support.h"

namespace movrel::faults {
namespace {

using Names = std::vector<std::string>;
using namespace std::chrono_literals;

constexpr uid_t kNobody = 65534;
constexpr const char* kEarlier = "earlier document";

// How the run ended: an exit status, or the signal that killed it.
struct Outcome {
    bool killed = false;
    int number = 0;
    bool operator==(const Outcome&) const = default;
};
Outcome Exited(int status) {
    return {false, status};
}
Outcome KilledBy(int signal) {
    return {true, signal};
}

void PrintTo(const Outcome& outcome, std::ostream* out) {
    *out << (outcome.killed ? "killed by signal " : "exit ") << outcome.number;
}

enum class Output { Pipe, DevFull, ClosedPipe };

// Bounds set in the child before it becomes movrel-cli.
struct Limits {
    rlim_t descriptors = 0;   // RLIMIT_NOFILE, 0 for none
    rlim_t addressSpace = 0;  // RLIMIT_AS, 0 for none
};

// A started movrel-cli: its standard output is read from `output`.
struct Child {
    pid_t pid = -1;
    int output = -1;
};

Child S_Start(const std::string& program, const std::vector<std::string>& args, Output output, bool asNobody,
              Limits limits, const fs::path& errors) {
    std::vector<std::string> words{program};
    words.insert(words.end(), args.begin(), args.end());
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);

    int pipeFds[2] = {-1, -1};
    if (output != Output::DevFull && ::pipe2(pipeFds, O_CLOEXEC) != 0) return {};
    if (output == Output::ClosedPipe) {
        ::close(pipeFds[0]);
        pipeFds[0] = -1;
    }
    const int devFull = output == Output::DevFull ? ::open("/dev/full", O_WRONLY | O_CLOEXEC) : -1;
    const int errorFd = ::open(errors.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const pid_t pid = ::fork();
    if (pid == 0) {
        ::dup2(output == Output::DevFull ? devFull : pipeFds[1], STDOUT_FILENO);
        ::dup2(errorFd, STDERR_FILENO);
        // Nothing else open, so a bound on descriptors counts only its own,
        // and a closed pipe ends it as it ends a tool started from a shell.
        ::close_range(3, ~0U, 0);
        ::signal(SIGPIPE, SIG_DFL);
        if (limits.descriptors != 0) {
            const rlimit bound{limits.descriptors, limits.descriptors};
            ::setrlimit(RLIMIT_NOFILE, &bound);
        }
        if (limits.addressSpace != 0) {
            const rlimit bound{limits.addressSpace, limits.addressSpace};
            ::setrlimit(RLIMIT_AS, &bound);
        }
        if (asNobody && (::setgroups(0, nullptr) != 0 || ::setgid(kNobody) != 0 || ::setuid(kNobody) != 0))
            ::_exit(126);
        ::execv(argv[0], argv.data());
        ::_exit(127);
    }
    for (const int fd : {pipeFds[1], devFull, errorFd})
        if (fd >= 0) ::close(fd);
    return {pid, pipeFds[0]};
}

std::string S_ReadLine(int fd) {
    std::string line;
    char c;
    while (fd >= 0 && ::read(fd, &c, 1) == 1) {
        line += c;
        if (c == '\n') break;
    }
    return line;
}

Outcome S_Finish(Child& child, std::string& output) {
    char block[4096];
    ssize_t got;
    while (child.output >= 0 && (got = ::read(child.output, block, sizeof block)) > 0)
        output.append(block, got);
    if (child.output >= 0) ::close(child.output);
    child.output = -1;
    int status = 0;
    ::waitpid(child.pid, &status, 0);
    return WIFSIGNALED(status) ? KilledBy(WTERMSIG(status)) : Exited(WEXITSTATUS(status));
}

Names S_TemporariesIn(const fs::path& directory) {
    Names temporaries;
    for (const std::string& name : NamesIn(directory))
        if (name.starts_with(".movrel-")) temporaries.push_back(name);
    return temporaries;
}

// The temporaries in `directory` that process `pid` made.
Names S_TemporariesOf(const fs::path& directory, pid_t pid) {
    const std::string prefix = ".movrel-" + std::to_string(pid) + "-";
    Names made;
    for (const std::string& name : S_TemporariesIn(directory))
        if (name.starts_with(prefix)) made.push_back(name);
    return made;
}

// Waits until process `pid`, converting into `directory`, has temporaries there.
bool S_AwaitTemporaries(const fs::path& directory, pid_t pid) {
    for (int i = 0; i < 5000; ++i) {
        if (!S_TemporariesOf(directory, pid).empty()) return true;
        std::this_thread::sleep_for(1ms);
    }
    return false;
}

// Stops the run `pid` (every thread of it) at a moment it holds temporaries
// in `directory`: one lives only while its document is written, so the run
// is stopped first and let go on until it is caught holding one.
bool S_StopHoldingTemporaries(const fs::path& directory, pid_t pid) {
    for (int attempt = 0; attempt < 1000; ++attempt) {
        if (!S_AwaitTemporaries(directory, pid)) return false;
        ::kill(pid, SIGSTOP);
        int status = 0;
        if (::waitpid(pid, &status, WUNTRACED) != pid) return false;
        if (!S_TemporariesOf(directory, pid).empty()) return true;
        ::kill(pid, SIGCONT);
    }
    return false;
}

std::string S_Joined(const Names& names) {
    std::string joined;
    for (const std::string& name : names) joined += (joined.empty() ? "" : " ") + name;
    return joined;
}

class CliFaults;

struct CliCase {
    const char* name;
    std::vector<std::string> args;
    std::string out;     // a pattern (POSIX extended) of the whole standard output
    std::string errors;  // a pattern of the whole standard error
    Outcome outcome;
    std::string left;            // a pattern of the names left in out/, sorted, one blank between
    const char* kept = nullptr;  // a document in out/ that must keep its earlier content
    Output output = Output::Pipe;
    int signal = 0;  // sent once the first result line is read
    bool asNobody = false;
    Limits limits{};
    std::function<void(CliFaults&)> prepare = nullptr;
    std::function<void(CliFaults&)> verify = nullptr;
};

void PrintTo(const CliCase& c, std::ostream* out) {
    *out << c.name;
}

// Two large sources shared by the cases: "big.txt", 400 parts of about 250 KB
// that part workers convert side by side for a good part of a second, and
// "smallparts.txt", 32 MB in parts of 32 KB, converted on one thread.
class CliFaults : public ScratchTest, public ::testing::WithParamInterface<CliCase> {
  public:
    static void SetUpTestSuite() {
        std::string pattern = (fs::temp_directory_path() / "movrel-cli-faults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        shared_ = pattern;
        ::chmod(shared_.c_str(), 0755);
        std::string part;
        for (int i = 0; i < 4200; ++i) part += "a line of prose - with \"quotes\" & <tags> to translate\n";
        std::string big;
        for (int i = 0; i < 400; ++i) big += part + "----\n";
        WriteFile(shared_ / "big.txt", big);
        std::string small;
        for (int i = 0; i < 2000; ++i) small += "a line of words\n";
        std::string smallParts;
        for (int i = 0; i < 1000; ++i) smallParts += small + "----\n";
        WriteFile(shared_ / "smallparts.txt", smallParts);
        // The build tree may lie where nobody cannot enter (a home folder of
        // mode 700): that user runs a copy from here.
        std::error_code error;
        fs::copy_file(MOVREL_CLI_PATH, shared_ / "movrel-cli", error);
        if (!error) fs::permissions(shared_ / "movrel-cli", fs::perms(0755), error);
        if (!error) nobodysProgram_ = (shared_ / "movrel-cli").string();
    }
    static void TearDownTestSuite() {
        std::error_code ignored;
        fs::remove_all(shared_, ignored);
    }
    static std::string Big() { return (shared_ / "big.txt").string(); }
    static std::string SmallParts() { return (shared_ / "smallparts.txt").string(); }
    // Empty when no copy could be made.
    static const std::string& NobodysProgram() { return nobodysProgram_; }

    using ScratchTest::Scratch;

    // A run that is paused while it has temporaries in out/: its process lives.
    // A new document takes its name without one, so the documents are there
    // already and are replaced by way of temporaries.
    void StartLiveRun() {
        WriteFile("out/big.htm", kEarlier);
        for (int part = 1; part <= 400; ++part)
            WriteFile("out/big" + std::to_string(part) + ".htm", kEarlier);
        live_ =
            S_Start(MOVREL_CLI_PATH, {"-o", "out", Big()}, Output::Pipe, false, {}, Scratch() / "live.err");
        ASSERT_TRUE(S_StopHoldingTemporaries("out", live_.pid))
            << "the live run left no temporary to look at";
        liveTemporaries_ = S_TemporariesOf("out", live_.pid);
    }
    // A run killed while it had temporaries in out/ (of its own, beside the live run's).
    void KillRunMidway() {
        Child run =
            S_Start(MOVREL_CLI_PATH, {"-o", "out", Big()}, Output::Pipe, false, {}, Scratch() / "killed.err");
        ASSERT_TRUE(S_StopHoldingTemporaries("out", run.pid)) << "the run to kill left no temporary";
        ::kill(run.pid, SIGKILL);
        std::string ignored;
        EXPECT_EQ(S_Finish(run, ignored), KilledBy(SIGKILL));
        killedTemporaries_ = S_TemporariesOf("out", run.pid);
        ASSERT_FALSE(killedTemporaries_.empty());
        EXPECT_EQ(S_TemporariesOf("out", live_.pid), liveTemporaries_)
            << "the killed run removed temporaries of the live one";
    }
    void EndLiveRun() {
        if (live_.pid < 0) return;
        ::kill(live_.pid, SIGKILL);
        ::kill(live_.pid, SIGCONT);
        std::string ignored;
        S_Finish(live_, ignored);
        live_ = {};
    }
    void TearDown() override {
        EndLiveRun();
        ScratchTest::TearDown();
    }

    Child live_;
    Names liveTemporaries_;
    Names killedTemporaries_;

  private:
    static fs::path shared_;
    static std::string nobodysProgram_;
};

fs::path CliFaults::shared_;
std::string CliFaults::nobodysProgram_;

// Whether every folder above `path` lets other users through.
bool S_OthersCanReach(const fs::path& path) {
    for (fs::path folder = fs::absolute(path).parent_path();; folder = folder.parent_path()) {
        struct stat info {};
        if (::stat(folder.c_str(), &info) != 0 || (info.st_mode & S_IXOTH) == 0) return false;
        if (folder == folder.root_path()) return true;
    }
}

// A scratch directory that the user nobody may use, with out/ its own.
void S_OpenToNobody(CliFaults& test) {
    ::chmod(test.Scratch().c_str(), 0755);
    ASSERT_EQ(::chown("out", kNobody, kNobody), 0);
}

void S_EarlierDocument(const char* path, mode_t mode, uid_t owner) {
    WriteFile(path, kEarlier);
    ASSERT_EQ(::chmod(path, mode), 0);
    ASSERT_EQ(::chown(path, owner, owner), 0);
}

// A document of the bytes the run will write, of its own mode and owner.
void S_UnchangedDocument(const char* path, std::string_view bytes, mode_t mode, uid_t owner) {
    WriteFile(path, bytes);
    ASSERT_EQ(::chmod(path, mode), 0);
    ASSERT_EQ(::chown(path, owner, owner), 0);
}

void S_ExpectModeAndOwner(const char* path, mode_t mode, uid_t owner) {
    struct stat info {};
    ASSERT_EQ(::stat(path, &info), 0) << path;
    EXPECT_EQ(info.st_mode & 07777, mode) << path;
    EXPECT_EQ(info.st_uid, owner) << path;
}

const std::string kWriteErrorFull = "movrel-cli: write error: No space left on device\n";
// The base name of a document that an empty output directory must not put into the root.
const std::string kRootProbe = "movrel-root-probe-" + std::to_string(::getpid());

TEST_P(CliFaults, ResultReasonStatusAndFilesLeft) {
    const CliCase& c = GetParam();
    if (c.asNobody && ::geteuid() != 0 && ::geteuid() != kNobody)
        GTEST_SKIP() << "needs root, to become the user nobody";
    if (c.asNobody &&
        (NobodysProgram().empty() || !S_OthersCanReach(NobodysProgram()) || !S_OthersCanReach(Scratch())))
        GTEST_SKIP() << "the user nobody cannot reach a copy of movrel-cli and the scratch folder under "
                     << fs::temp_directory_path();
#if defined(__SANITIZE_ADDRESS__)
    if (c.limits.addressSpace != 0)
        GTEST_SKIP() << "the address space cannot be bounded under AddressSanitizer";
    // The sanitizers' own checks open a pipe to probe memory, which a limit
    // of a few descriptors denies them: they would report a fault of their own.
    if (c.limits.descriptors != 0) GTEST_SKIP() << "the sanitizers need descriptors of their own";
#endif
    WriteFile("a.txt", "alpha");
    WriteFile("b.txt", "beta");
    WriteFile("perm.txt", "permissions");
    fs::create_directory("adir");
    if (c.prepare) c.prepare(*this);
    if (HasFatalFailure()) return;

    std::vector<std::string> args = c.args;
    for (std::string& arg : args) {
        if (arg == "@big") arg = Big();
        if (arg == "@smallparts") arg = SmallParts();
    }
    Child child = S_Start(c.asNobody ? NobodysProgram() : std::string(MOVREL_CLI_PATH), args, c.output,
                          c.asNobody, c.limits, Scratch() / "errors.txt");
    ASSERT_GT(child.pid, 0);
    std::string out;
    if (c.signal != 0) {
        out = S_ReadLine(child.output);  // the handlers are in place by the first result line
        ::kill(child.pid, c.signal);
    }
    const Outcome outcome = S_Finish(child, out);

    using ::testing::MatchesRegex;
    EXPECT_THAT(out, MatchesRegex(c.out));
    // The fixture's small template file leaves sections out, which the batch's
    // first line on standard error counts; the cases are about what follows it.
    const std::string templateWarnings = "(movrel-cli: movreld\\.txt: [0-9]+ warnings \\(.*\\)\n)?";
    EXPECT_THAT(ReadFile(Scratch() / "errors.txt"), MatchesRegex(templateWarnings + c.errors));
    EXPECT_EQ(outcome, c.outcome);
    EXPECT_THAT(S_Joined(NamesIn("out")), MatchesRegex(c.left));
    if (c.kept != nullptr) {
        EXPECT_EQ(ReadFile(fs::path("out") / c.kept), kEarlier);
    }
    if (c.verify) c.verify(*this);
}

// The run is stopped in the middle of big.txt (or just before it): whatever
// parts were written stay, the part in hand is not, no temporary is left,
// and the last document keeps the earlier run's content.
CliCase S_StopSignal(const char* name, int signal) {
    return {.name = name,
            .args = {"-o", "out", "b.txt", "@big"},
            .out = "::b: Ok\n(::big: Stopped\n)?",
            .errors = "",
            .outcome = Exited(128 + signal),
            .left = "b\\.htm( big[0-9]*\\.htm)*",
            .kept = "big400.htm",
            .signal = signal,
            .prepare = [](CliFaults&) { WriteFile("out/big400.htm", kEarlier); }};
}

std::vector<CliCase> S_Cases() {
    std::vector<CliCase> cases = {
        S_StopSignal("Terminated", SIGTERM),
        S_StopSignal("HungUp", SIGHUP),
        S_StopSignal("Interrupted", SIGINT),
        // Temporaries of a run killed midway go; those of a run that still
        // lives stay, and so does a name that only looks like ours.
        {.name = "TemporariesOfAKilledRunGo",
         .args = {"-o", "out", "b.txt"},
         .out = "::b: Ok\n",
         .errors = "",
         .outcome = Exited(0),
         .left = "(\\.movrel-[0-9a-x-]+\\.tmp )+b\\.htm( big[0-9]*\\.htm)*",
         .prepare =
             [](CliFaults& test) {
                 test.StartLiveRun();
                 test.KillRunMidway();
                 WriteFile("out/.movrel-1-2-3-x.tmp", "not ours");
             },
         .verify =
             [](CliFaults& test) {
                 Names left = S_TemporariesIn("out");
                 std::erase(left, ".movrel-1-2-3-x.tmp");
                 EXPECT_EQ(left, test.liveTemporaries_);
                 for (const std::string& killed : test.killedTemporaries_) {
                     EXPECT_FALSE(fs::exists("out/" + killed)) << killed;
                 }
             }},
        // An empty output directory is the current one, never the root.
        {.name = "EmptyOutputDirectory",
         .args = {"-o", "", kRootProbe + ".txt"},
         .out = "::" + kRootProbe + ": Ok\n",
         .errors = "",
         .outcome = Exited(0),
         .left = "",
         .prepare = [](CliFaults&) { WriteFile(kRootProbe + ".txt", "probe"); },
         .verify =
             [](CliFaults&) {
                 EXPECT_EQ(ReadFile(kRootProbe + ".htm"), DocumentOf("probe"));
                 EXPECT_FALSE(fs::exists("/" + kRootProbe + ".htm"));
             }},
        {.name = "EmptyOutputOption",
         .args = {"--output=", kRootProbe + ".txt"},
         .out = "::" + kRootProbe + ": Ok\n",
         .errors = "",
         .outcome = Exited(0),
         .left = "",
         .prepare = [](CliFaults&) { WriteFile(kRootProbe + ".txt", "probe"); },
         .verify = [](CliFaults&) { EXPECT_FALSE(fs::exists("/" + kRootProbe + ".htm")); }},
        // A replaced document keeps its permission bits and its owner.
        {.name = "ReplacedDocumentKeepsModeAndOwner",
         .args = {"-o", "out", "perm.txt"},
         .out = "::perm: Ok\n",
         .errors = "",
         .outcome = Exited(0),
         .left = "perm\\.htm",
         .prepare =
             [](CliFaults&) {
                 S_EarlierDocument("out/perm.htm", 0600, ::geteuid() == 0 ? kNobody : ::geteuid());
             },
         .verify =
             [](CliFaults&) {
                 EXPECT_EQ(ReadFile("out/perm.htm"), DocumentOf("permissions"));
                 S_ExpectModeAndOwner("out/perm.htm", 0600, ::geteuid() == 0 ? kNobody : ::geteuid());
             }},
        // Of the mode, only the permission bits: a document planted with
        // set-id or sticky bits does not hand them on to the one replacing it.
        {.name = "ReplacedDocumentDropsSetIdBits",
         .args = {"-o", "out", "perm.txt"},
         .out = "::perm: Ok\n",
         .errors = "",
         .outcome = Exited(0),
         .left = "perm\\.htm",
         .prepare =
             [](CliFaults&) {
                 S_EarlierDocument("out/perm.htm", 07777, ::geteuid() == 0 ? kNobody : ::geteuid());
             },
         .verify =
             [](CliFaults&) {
                 EXPECT_EQ(ReadFile("out/perm.htm"), DocumentOf("permissions"));
                 S_ExpectModeAndOwner("out/perm.htm", 0777, ::geteuid() == 0 ? kNobody : ::geteuid());
             }},
        {.name = "ReplacedDocumentKeepsModeAsAUser",
         .args = {"-o", "out", "perm.txt"},
         .out = "::perm: Ok\n",
         .errors = "",
         .outcome = Exited(0),
         .left = "perm\\.htm",
         .asNobody = true,
         .prepare =
             [](CliFaults& test) {
                 S_OpenToNobody(test);
                 S_EarlierDocument("out/perm.htm", 0640, kNobody);
             },
         .verify = [](CliFaults&) { S_ExpectModeAndOwner("out/perm.htm", 0640, kNobody); }},
        // A document the user may not write is not replaced, though its directory is writable.
        {.name = "ReadOnlyDocumentIsNotReplaced",
         .args = {"-o", "out", "perm.txt"},
         .out = "::perm: Fault: Writing out/perm\n",
         .errors = "movrel-cli: out/perm\\.htm: Permission denied\n",
         .outcome = Exited(1),
         .left = "perm\\.htm",
         .kept = "perm.htm",
         .asNobody = true,
         .prepare =
             [](CliFaults& test) {
                 S_OpenToNobody(test);
                 S_EarlierDocument("out/perm.htm", 0444, kNobody);
             },
         .verify = [](CliFaults&) { S_ExpectModeAndOwner("out/perm.htm", 0444, kNobody); }},
        // A document that would come out as it is, but that the user may not
        // write, faults as a changed one does.
        {.name = "UnchangedReadOnlyDocumentIsNotReplaced",
         .args = {"-o", "out", "perm.txt"},
         .out = "::perm: Fault: Writing out/perm\n",
         .errors = "movrel-cli: out/perm\\.htm: Permission denied\n",
         .outcome = Exited(1),
         .left = "perm\\.htm",
         .asNobody = true,
         .prepare =
             [](CliFaults& test) {
                 S_OpenToNobody(test);
                 S_UnchangedDocument("out/perm.htm", DocumentOf("permissions"), 0444, kNobody);
             },
         .verify = [](CliFaults&) { S_ExpectModeAndOwner("out/perm.htm", 0444, kNobody); }},
        // A folder of a walked tree that cannot be read has its own result
        // line; the rest of the tree converts.
        {.name = "UnreadableFolderInATree",
         .args = {"-r", "-o", "out", "tree"},
         .out = "::a: Ok\n::secret: Fault: Reading tree/secret\n::z/b: Ok\n",
         .errors = "movrel-cli: tree/secret: Permission denied\n",
         .outcome = Exited(1),
         .left = "a\\.htm z",
         .asNobody = true,
         .prepare =
             [](CliFaults& test) {
                 S_OpenToNobody(test);
                 for (const char* folder : {"tree/secret", "tree/z"}) fs::create_directories(folder);
                 WriteFile("tree/a.txt", "a");
                 WriteFile("tree/secret/s.txt", "s");
                 WriteFile("tree/z/b.txt", "b");
                 ASSERT_EQ(::chmod("tree/secret", 0), 0);
             },
         .verify = [](CliFaults&) { EXPECT_EQ(ReadFile("out/z/b.htm"), DocumentOf("b")); }},
        // Every fault names its path and the system's words on standard error.
        {.name = "SourceIsADirectory",
         .args = {"-o", "out", "adir", "a.txt"},
         .out = "::adir: Fault: Reading adir\n::a: Ok\n",
         .errors = "movrel-cli: adir: Is a directory\n",
         .outcome = Exited(1),
         .left = "a\\.htm"},
        {.name = "SourceMissing",
         .args = {"-o", "out", "missing.txt"},
         .out = "::missing: Fault: Reading missing\\.txt\n",
         .errors = "movrel-cli: missing\\.txt: No such file or directory\n",
         .outcome = Exited(1),
         .left = ""},
        // A missing output folder is made, with its parents, as the umask says.
        {.name = "OutputDirectoryMissing",
         .args = {"-o", "nope/dir", "a.txt"},
         .out = "::a: Ok\n",
         .errors = "",
         .outcome = Exited(0),
         .left = "",
         .verify =
             [](CliFaults&) {
                 EXPECT_EQ(ReadFile("nope/dir/a.htm"), DocumentOf("alpha"));
                 const mode_t mask = ::umask(0);
                 ::umask(mask);
                 for (const char* folder : {"nope", "nope/dir"}) {
                     struct stat info {};
                     ASSERT_EQ(::stat(folder, &info), 0) << folder;
                     EXPECT_EQ(info.st_mode & 07777, 0777 & ~mask) << folder;
                 }
             }},
        // One that cannot be made ends the run before anything is converted.
        {.name = "OutputDirectoryCannotBeMade",
         .args = {"-o", "a.txt/dir", "a.txt", "b.txt"},
         .out = "",
         .errors = "movrel-cli: cannot make the output folder a\\.txt/dir: Not a directory\n",
         .outcome = Exited(1),
         .left = ""},
        // A path that is there and no folder is a usage error; the file stays as it is.
        {.name = "OutputDirectoryIsAFile",
         .args = {"-o", "a.txt", "b.txt"},
         .out = "",
         .errors = "movrel-cli: -o a\\.txt: not a folder\nTry 'movrel-cli --help' for more information\\.\n",
         .outcome = Exited(2),
         .left = "",
         .verify = [](CliFaults&) { EXPECT_FALSE(fs::exists("b.htm")); }},
        {.name = "ConfigurationMissing",
         .args = {"-o", "out", "a.txt"},
         .out = "::a: Fault: Reading default config \\(movreld\\.txt\\) file\n",
         .errors = "movrel-cli: movreld\\.txt: No such file or directory\n"
                   "movrel-cli: hint: put a movreld\\.txt into the current directory\n",
         .outcome = Exited(1),
         .left = "",
         .prepare = [](CliFaults&) { fs::remove(kConfigFileName); }},
        // A template file that is there but cannot be read gets no hint to copy another over it.
        {.name = "ConfigurationUnreadable",
         .args = {"-o", "out", "a.txt"},
         .out = "::a: Fault: Reading default config \\(movreld\\.txt\\) file\n",
         .errors = "movrel-cli: movreld\\.txt: Is a directory\n",
         .outcome = Exited(1),
         .left = "",
         .prepare =
             [](CliFaults&) {
                 fs::remove(kConfigFileName);
                 fs::create_directory(kConfigFileName);
             }},
        {.name = "TooFewDescriptors",
         .args = {"-o", "out", "a.txt"},
         .out = "::a: Fault: Writing out/a\n",
         .errors = "movrel-cli: out/a\\.htm: Too many open files\n",
         .outcome = Exited(1),
         .left = "a\\.htm",
         .kept = "a.htm",
         .limits = {.descriptors = 4},
         .prepare = [](CliFaults&) { WriteFile("out/a.htm", kEarlier); }},
        // A source of 32 MB in an address space of 24 MB: the line buffer
        // follows the longest line, not the size of the source.
        {.name = "LargeSourceInLittleMemory",
         .args = {"-o", "out", "@smallparts"},
         .out = "::smallparts: Ok \\(split to 1001 files\\)\n",
         .errors = "",
         .outcome = Exited(0),
         .left = "(smallparts[0-9]*\\.htm ?){1001}",
         .limits = {.addressSpace = rlim_t{24} << 20}},
        // Results that cannot be written fail the run, with the reason.
        {.name = "ResultsToAFullDevice",
         .args = {"-o", "out", "a.txt", "b.txt"},
         .out = "",
         .errors = kWriteErrorFull,
         .outcome = Exited(1),
         .left = "a\\.htm b\\.htm",
         .output = Output::DevFull},
        {.name = "HelpToAFullDevice",
         .args = {"--help"},
         .out = "",
         .errors = kWriteErrorFull,
         .outcome = Exited(1),
         .left = "",
         .output = Output::DevFull},
        {.name = "ShowConfigToAFullDevice",
         .args = {"--show-config"},
         .out = "",
         .errors = kWriteErrorFull,
         .outcome = Exited(1),
         .left = "",
         .output = Output::DevFull},
        {.name = "CheckConfigToAFullDevice",
         .args = {"--check-config"},
         .out = "",
         .errors = kWriteErrorFull,
         .outcome = Exited(1),
         .left = "",
         .output = Output::DevFull},
        // A closed pipe ends the run as it ends any command-line tool.
        {.name = "ResultsToAClosedPipe",
         .args = {"-o", "out", "a.txt", "b.txt"},
         .out = "",
         .errors = "",
         .outcome = KilledBy(SIGPIPE),
         .left = "a\\.htm",
         .output = Output::ClosedPipe},
    };
    return cases;
}

// Under every bound of the address space, from one the loader cannot start
// in up to one that a conversion fits in, the run ends with a status of its
// own and says why in words: never a signal, and never the runtime's abort.
class CliMemoryBounds : public ScratchTest {};

TEST_F(CliMemoryBounds, EveryBoundEndsTheRunWithAStatus) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "the address space cannot be bounded under AddressSanitizer";
#endif
    WriteFile("a.txt", "alpha");
    const fs::path errors = Scratch() / "errors.txt";
    bool converted = false;
    for (rlim_t kib = 2048; kib <= 65536 && !converted; kib += 64) {
        Child child = S_Start(MOVREL_CLI_PATH, {"-o", "out", "a.txt"}, Output::Pipe, false,
                              {.addressSpace = kib << 10}, errors);
        ASSERT_GT(child.pid, 0);
        std::string out;
        const Outcome outcome = S_Finish(child, out);
        const std::string said = ReadFile(errors);
        ASSERT_FALSE(outcome.killed) << kib << " KiB: " << said;
        ASSERT_EQ(said.find("terminate"), std::string::npos) << kib << " KiB: " << said;
        if (outcome == Exited(1)) {
            EXPECT_NE(said, "") << kib << " KiB: a failure without a word";
        }
        converted = outcome == Exited(0) && out == "::a: Ok\n";
    }
    EXPECT_TRUE(converted) << "no bound up to 64 MiB let the run convert";
}

INSTANTIATE_TEST_SUITE_P(Faults, CliFaults, ::testing::ValuesIn(S_Cases()),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace movrel::faults
