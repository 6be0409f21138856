// Every allocation of a conversion failed once, in turn: the Nth call of the
// allocator fails, for N = 0, 1, 2, ... until a conversion passes without
// one. Whichever fails, on one thread or on part workers, the result is the
// memory fault (or the conversion got by without what it lost), no temporary
// stays, every document on disk is the whole document, and the batch goes on.
// And an address space that holds one thread's conversion but not the
// helpers' besides: the file converts without them.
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

#include "fault_support.h"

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
        ConvertFile(state_, templates_, "src.txt", "out/src", GetParam());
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

void S_SqueezeOnce(void* context) {
    auto* squeeze = static_cast<S_Squeeze*>(context);
    if (squeeze->done) return;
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
    state_.ProcessMessages = S_SqueezeOnce;
    state_.ProcessMessagesContext = &squeeze;
    ConvertFile(state_, templates_, "src.txt", "out/src", PartWorkers::Several);
    ::setrlimit(RLIMIT_AS, &squeeze.before);
    state_.ProcessMessages = nullptr;

    EXPECT_STREQ(state_.StatusText, "Ok (split to 40 files)");
    for (const auto& [name, bytes] : expected)
        EXPECT_TRUE(ReadFile(fs::path("out") / name) == bytes)
            << name << " is not the document of one thread";
    EXPECT_EQ(NamesIn("out").size(), expected.size());
}

}  // namespace
}  // namespace movrel::faults
