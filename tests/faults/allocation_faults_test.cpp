// Every allocation of a conversion failed once, in turn: the Nth call of the
// allocator fails, for N = 0, 1, 2, ... until a conversion passes without
// one. Whichever fails, on one thread or on part workers, the result is the
// memory fault (or the conversion got by without what it lost), no temporary
// stays, every document on disk is the whole document, and the batch goes on.
// The same for a whole batch as the front ends run it, its template check
// and its result lines included. And an address space that holds one
// thread's conversion but not the helpers' besides: the file converts
// without them.
//
// The allocator is replaced in this test binary alone (libstdc++'s operator
// new calls malloc, so one hook serves both). The sanitizers bring their own
// allocator, so under them the test only reports that it cannot run.
#include <malloc.h>
#include <sys/resource.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <fstream>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <sys/wait.h>
#include <unistd.h>
#include <csignal>

#include "batch_run.h"
#include "ending_signals.h"
#include "fault_support.h"
#include "watch.h"

#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
#define MOVREL_ALLOCATION_HOOK 0
#else
#define MOVREL_ALLOCATION_HOOK 1
#endif

#if MOVREL_ALLOCATION_HOOK
extern "C" void* __libc_malloc(std::size_t size);
extern "C" void* __libc_calloc(std::size_t count, std::size_t size);
extern "C" void* __libc_realloc(void* block, std::size_t size);

namespace {

// Calls left before the one that fails; negative: none fails.
std::atomic<long> g_callsBeforeFailure{-1};
std::atomic<bool> g_failed{false};

bool S_FailThisCall() {
    if (g_callsBeforeFailure.load(std::memory_order_relaxed) < 0) return false;
    if (g_callsBeforeFailure.fetch_sub(1, std::memory_order_relaxed) != 0) return false;
    g_failed.store(true, std::memory_order_relaxed);
    errno = ENOMEM;  // as the allocator itself says it
    return true;
}

}  // namespace

extern "C" void* malloc(std::size_t size) {
    return S_FailThisCall() ? nullptr : __libc_malloc(size);
}

extern "C" void* calloc(std::size_t count, std::size_t size) {
    return S_FailThisCall() ? nullptr : __libc_calloc(count, size);
}

extern "C" void* realloc(void* block, std::size_t size) {
    return S_FailThisCall() ? nullptr : __libc_realloc(block, size);
}
#endif

namespace movrel::faults {
namespace {

struct Documents {
    std::string status;
    std::map<std::string, std::string> files;  // every name in out/, temporaries included
};

class AllocationFaults : public ScratchTest, public ::testing::WithParamInterface<PartWorkers> {
  protected:
    Documents ConvertWithFailure(long failingCall, bool& failed) {
        fs::remove_all("out");
        fs::create_directory("out");
#if MOVREL_ALLOCATION_HOOK
        g_failed = false;
        g_callsBeforeFailure = failingCall;
#endif
        ConvertFile({state_, templates_}, "src.txt", "out/src", GetParam());
#if MOVREL_ALLOCATION_HOOK
        g_callsBeforeFailure = -1;
        failed = g_failed;
#else
        (void)failingCall;
        failed = false;
#endif
        Documents documents{state_.StatusText, {}};
        for (const std::string& name : NamesIn("out"))
            documents.files[name] = ReadFile(fs::path("out") / name);
        EXPECT_FALSE(state_.LineBuffer.Capacity() != 0 || state_.OutputBuffer.Capacity() != 0)
            << "a buffer outlived the file";
        return documents;
    }
};

TEST_P(AllocationFaults, EachFailedAllocationIsTheMemoryFault) {
#if !MOVREL_ALLOCATION_HOOK
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    // Parts large enough to be translated ahead, and small ones in between.
    std::string source;
    for (int part = 0; part < 6; ++part) {
        for (int line = 0; line < (part % 2 == 0 ? 3000 : 20); ++line)
            source += "line " + std::to_string(line) + " of part " + std::to_string(part) +
                      " - \"quoted\" & more\n";
        source += "----\n";
    }
    WriteFile("src.txt", source);
    bool failed = false;
    const Documents expected = ConvertWithFailure(-1, failed);
    ASSERT_EQ(expected.status, "Ok (split to 7 files)");

    long call = 0;
    for (;; ++call) {
        ASSERT_LT(call, 20000) << "the conversion never got through";
        const Documents got = ConvertWithFailure(call, failed);
        if (!failed) break;
        if (got.status != expected.status) {
            ASSERT_EQ(got.status, "Fault: Memory allocation") << "allocation " << call;
        }
        for (const auto& [name, bytes] : got.files) {
            ASSERT_EQ(expected.files.count(name), 1u) << "allocation " << call << " left " << name;
            ASSERT_EQ(bytes, expected.files.at(name))
                << "allocation " << call << ": " << name << " is not whole";
        }
        if (got.status == expected.status) {
            ASSERT_EQ(got.files.size(), expected.files.size());
        }
    }
    EXPECT_GT(call, 3) << "the hook saw no allocations";
    // The batch goes on: the next file converts as ever.
    EXPECT_EQ(ConvertWithFailure(-1, failed).files, expected.files);
}

// The test's own bookkeeping allocates with the failure held back.
class S_Unfailing {
  public:
#if MOVREL_ALLOCATION_HOOK
    S_Unfailing() : left_(g_callsBeforeFailure.exchange(-1)) {}
    ~S_Unfailing() {
        g_callsBeforeFailure = left_;
    }

  private:
    long left_;
#else
    S_Unfailing() {}
    ~S_Unfailing() {}
#endif
};

class BatchAllocationFaults : public ScratchTest {
  protected:
    // Lines long enough to live on the heap, to pass over or to convert.
    const std::vector<std::string> lines_ = {"a.txt", "::old: Ok (split to 2 files)", "b.txt",
                                             "./././movreld.txt", "gone.txt"};

    struct Run {
        int warnings = 0;
        std::vector<std::string> results;
        bool failed = false;
    };

    Run RunWithFailure(long failingCall) {
        const std::vector<std::string>& lines = lines_;
        Run run;
        run.results.reserve(lines.size());
        fs::remove_all("out");
        fs::create_directory("out");
#if MOVREL_ALLOCATION_HOOK
        g_failed = false;
        g_callsBeforeFailure = failingCall;
#else
        (void)failingCall;
#endif
        // As the command line begins a batch: the template check, then the loop.
        run.warnings = CountTemplateWarnings(kConfigFileName);
        BatchRun batch(state_, templates_, "out");
        std::size_t next = 0;
        RunBatch(
            batch,
            [&](std::string& line) {
                const S_Unfailing unfailing;
                if (next == lines.size()) return false;
                line = lines[next++];
                return true;
            },
            [&](SourceOutcome& outcome) {
                const S_Unfailing unfailing;
                run.results.push_back(outcome.result);
            });
#if MOVREL_ALLOCATION_HOOK
        g_callsBeforeFailure = -1;
        run.failed = g_failed;
#endif
        return run;
    }
};

TEST_F(BatchAllocationFaults, EachFailedAllocationIsThatFilesMemoryFaultOrASkippedCheck) {
#if !MOVREL_ALLOCATION_HOOK
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#endif
    WriteFile(kConfigFileName, std::string(kConfig) + "[Bold.Begin]\n<b>\n[/Bold.Begn]\n");
    WriteFile("a.txt", "one\n----\ntwo\n");
    WriteFile("b.txt", "three\n");
    const Run expected = RunWithFailure(-1);
    ASSERT_GT(expected.warnings, 0);
    ASSERT_EQ(expected.results,
              (std::vector<std::string>{"::a: Ok (split to 2 files)", "::old: Ok (split to 2 files)",
                                        "::b: Ok", "./././movreld.txt", "::gone: Fault: Reading gone.txt"}));
    long call = 0;
    for (;; ++call) {
        ASSERT_LT(call, 20000) << "the batch never got through";
        Run got;
        ASSERT_NO_THROW(got = RunWithFailure(call)) << "allocation " << call;
        if (!got.failed) break;
        EXPECT_TRUE(got.warnings == expected.warnings || got.warnings == -1) << "allocation " << call;
        ASSERT_EQ(got.results.size(), expected.results.size()) << "allocation " << call;
        for (std::size_t i = 0; i < got.results.size(); ++i) {
            if (got.results[i] == expected.results[i]) continue;
            EXPECT_NE(expected.results[i], lines_[i])
                << "allocation " << call << ": a line to pass over became " << got.results[i];
            const std::string base = expected.results[i].substr(0, expected.results[i].find(": ") + 2);
            EXPECT_EQ(got.results[i], base + "Fault: Memory allocation") << "allocation " << call;
        }
    }
    EXPECT_GT(call, 10) << "the hook saw no allocations";
}

// A watch in a process of its own: after the first batch each round fails
// one allocation more than the last, from the first on, and starts the next
// by a save, until a round passes without a failure. The watch must live on
// through all of them, each round reported, and its documents at the end
// must be those of a fresh batch.
TEST_F(BatchAllocationFaults, AWatchLivesThroughAFailedAllocationInAnyRound) {
#if !MOVREL_ALLOCATION_HOOK
    GTEST_SKIP() << "the sanitizer's allocator cannot be replaced";
#else
    WriteFile("a.txt", "$title Alpha\none\n----\ntwo\n");
    WriteFile("b.txt", "three\n");
    int pipeFds[2];
    ASSERT_EQ(::pipe2(pipeFds, O_CLOEXEC), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
        ::close(pipeFds[0]);
        ::dup2(::open("/dev/null", O_WRONLY), STDOUT_FILENO);
        ::dup2(::open("/dev/null", O_WRONLY), STDERR_FILENO);
        CatchEndingSignals();
        WatchOptions options;
        options.files = {"a.txt", "b.txt"};
        options.directory = "out";
        long round = 0;
        options.afterRound = [&](const WatchRound&) {
            const bool failed = g_failed.exchange(false);
            g_callsBeforeFailure = -1;
            // Past the first batch, a round that found no allocation to fail ends the series.
            const char mark = round > 0 && !failed ? 'E' : 'r';
            if (::write(pipeFds[1], &mark, 1) != 1 || mark == 'E') return;
            WriteFile("a.txt", "$title Alpha\none\n----\ntwo, round " + std::to_string(round) + "\n");
            g_callsBeforeFailure = round++;
        };
        ::_exit(RunWatch(options));
    }
    ::close(pipeFds[1]);
    std::string marks;
    for (char mark = 0; mark != 'E';) {
        pollfd ready{pipeFds[0], POLLIN, 0};
        if (::poll(&ready, 1, 30000) <= 0 || ::read(pipeFds[0], &mark, 1) != 1) break;
        marks += mark;
    }
    ::close(pipeFds[0]);
    ::kill(pid, SIGTERM);
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status) << " after rounds " << marks;
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << "after rounds " << marks;
    ASSERT_FALSE(marks.empty());
    EXPECT_EQ(marks.back(), 'E') << marks;
    EXPECT_GT(marks.size(), 10u) << "the hook saw no allocations";

    // The last round failed nothing: the documents are those of a fresh batch.
    const std::string a = ReadFile("out/a.htm") + ReadFile("out/a1.htm");
    const std::string b = ReadFile("out/b.htm");
    fs::create_directory("fresh");
    ConvertLine("a.txt", "fresh");
    ConvertLine("b.txt", "fresh");
    EXPECT_EQ(a, ReadFile("fresh/a.htm") + ReadFile("fresh/a1.htm"));
    EXPECT_EQ(b, ReadFile("fresh/b.htm"));
#endif
}

INSTANTIATE_TEST_SUITE_P(Workers, AllocationFaults, ::testing::Values(PartWorkers::One, PartWorkers::Several),
                         [](const auto& test) {
                             return std::string(test.param == PartWorkers::Several ? "Several" : "One");
                         });

// The address space in use, in bytes.
rlim_t S_AddressSpaceInUse() {
    std::ifstream statm("/proc/self/statm");
    rlim_t pages = 0;
    statm >> pages;
    return pages * static_cast<rlim_t>(::sysconf(_SC_PAGESIZE));
}

// Once the helpers have translated ahead all they may, the address space is
// bounded to what is in use and a little more: the converting thread's body
// cannot grow while the helpers hold theirs.
struct S_Squeeze {
    bool done = false;
    rlimit before{};
};

bool S_SqueezeOnce(S_Squeeze* squeeze) {
    if (squeeze->done) return false;
    squeeze->done = true;
    using namespace std::chrono_literals;
    rlim_t used = S_AddressSpaceInUse();
    for (int still = 0, round = 0; still < 5 && round < 250; ++round) {
        std::this_thread::sleep_for(20ms);
        const rlim_t now = S_AddressSpaceInUse();
        still = now == used ? still + 1 : 0;
        used = now;
    }
    rlimit bound = squeeze->before;
    bound.rlim_cur = used + (rlim_t{1} << 20);
    ::setrlimit(RLIMIT_AS, &bound);
    return false;
}

using LowMemory = ScratchTest;

// Helpers that take the memory the converting thread needs do not fail the
// file: it goes on without them, on one thread, into the same documents.
TEST_F(LowMemory, HelpersGiveWayToTheConvertingThread) {
#if defined(__SANITIZE_ADDRESS__) || defined(__SANITIZE_THREAD__)
    GTEST_SKIP() << "the address space cannot be bounded under the sanitizers";
#endif
    // A first part whose body outgrows the first block, then parts for the helpers.
    std::string source;
    for (int line = 0; line < 200000; ++line)
        source += "line " + std::to_string(line) + " of the first part\n";
    for (int part = 1; part < 40; ++part) {
        source += "----\n";
        for (int line = 0; line < 8000; ++line)
            source += "line " + std::to_string(line) + " of a later part\n";
    }
    WriteFile("src.txt", source);
    ASSERT_EQ(Convert("src.txt", "out/src", PartWorkers::One), "Ok (split to 40 files)");
    std::map<std::string, std::string> expected;
    for (const std::string& name : NamesIn("out")) expected[name] = ReadFile(fs::path("out") / name);
    fs::remove_all("out");
    fs::create_directory("out");

    S_Squeeze squeeze;
    ASSERT_EQ(::getrlimit(RLIMIT_AS, &squeeze.before), 0);
    LineObserver observer([&squeeze](const ConversionProgress&) { return S_SqueezeOnce(&squeeze); });
    observer_ = &observer;
    ConvertFile({.state = state_, .templates = templates_, .observer = observer_}, "src.txt", "out/src",
                PartWorkers::Several);
    ::setrlimit(RLIMIT_AS, &squeeze.before);
    observer_ = nullptr;

    EXPECT_STREQ(state_.StatusText, "Ok (split to 40 files)");
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(ReadFile(fs::path("out") / name) == bytes)
            << name << " is not the document of one thread";
    EXPECT_EQ(NamesIn("out").size(), expected.size());
}

}  // namespace
}  // namespace movrel::faults
