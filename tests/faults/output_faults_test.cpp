// Documents that cannot be written: the output directory unusable, the disk
// filling up mid-document, and names the file system refuses. Each ends in
// "Fault: Writing " and the output base, leaves no temporary file and keeps
// an earlier document of the same name as it was.
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <unistd.h>

#include <memory>
#include <ostream>
#include <string>
#include <tuple>
#include <vector>

#include "fault_support.h"

namespace movrel::faults {
namespace {

using Names = std::vector<std::string>;

// A tmpfs mounted over `directory` for the test's lifetime, where the test
// may mount one (root with the right to mount).
class ScopedTmpfs {
  public:
    ScopedTmpfs(const fs::path& directory, unsigned long flags, const char* options)
        : directory_(fs::absolute(directory)) {
        mounted_ = ::mount("tmpfs", directory_.c_str(), "tmpfs", flags, options) == 0;
    }
    ~ScopedTmpfs() {
        if (mounted_) ::umount2(directory_.c_str(), MNT_DETACH);
    }
    bool Mounted() const { return mounted_; }

  private:
    fs::path directory_;
    bool mounted_ = false;
};

// Files of this process may not grow past `bytes`: writes fail with EFBIG,
// as they fail with ENOSPC on a full disk.
class ScopedFileSizeLimit {
  public:
    explicit ScopedFileSizeLimit(rlim_t bytes) {
        ::getrlimit(RLIMIT_FSIZE, &previous_);
        previousHandler_ = ::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = previous_;
        limit.rlim_cur = bytes;
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    ~ScopedFileSizeLimit() {
        ::setrlimit(RLIMIT_FSIZE, &previous_);
        ::signal(SIGXFSZ, previousHandler_);
    }

  private:
    rlimit previous_{};
    sighandler_t previousHandler_;
};

enum class Unusable { Missing, FileInItsPlace, ReadOnly };

struct UnusableCase {
    const char* name;
    Unusable kind;
};

void PrintTo(const UnusableCase& c, std::ostream* out) {
    *out << c.name;
}

class UnusableOutputDirectory : public ScratchTest, public ::testing::WithParamInterface<UnusableCase> {};

TEST_P(UnusableOutputDirectory, EveryPartFaultsAndTheBatchGoesOn) {
    std::unique_ptr<ScopedTmpfs> readOnly;
    switch (GetParam().kind) {
        case Unusable::Missing:
            break;
        case Unusable::FileInItsPlace:
            WriteFile("dest", "not a directory");
            break;
        case Unusable::ReadOnly:
            fs::create_directory("dest");
            if (::geteuid() == 0) {
                // Permissions do not bind root; a read-only mount does.
                readOnly = std::make_unique<ScopedTmpfs>("dest", MS_RDONLY, "size=64k");
                if (!readOnly->Mounted()) GTEST_SKIP() << "root, and no read-only mount possible here";
            } else {
                fs::permissions("dest", fs::perms::owner_read | fs::perms::owner_exec);
            }
            break;
    }
    WriteFile("two.txt", "first\n----\nsecond\n");
    WriteFile("next.txt", "fine");

    // Both parts fail; the fault, never "Ok (split ...)", is the file's result.
    EXPECT_EQ(ConvertLine("two.txt", "dest"), "::two: Fault: Writing dest/two");
    EXPECT_EQ(ConvertLine("next.txt", "out"), "::next: Ok");
    EXPECT_EQ(ReadFile("out/next.htm"), DocumentOf("fine"));
    if (GetParam().kind == Unusable::FileInItsPlace) {
        EXPECT_EQ(ReadFile("dest"), "not a directory");
    }
    if (GetParam().kind == Unusable::ReadOnly) {
        EXPECT_EQ(NamesIn("dest"), Names{});
    }
}

INSTANTIATE_TEST_SUITE_P(Faults, UnusableOutputDirectory,
                         ::testing::Values(UnusableCase{"Missing", Unusable::Missing},
                                           UnusableCase{"FileInItsPlace", Unusable::FileInItsPlace},
                                           UnusableCase{"ReadOnly", Unusable::ReadOnly}),
                         [](const auto& test) { return std::string(test.param.name); });

enum class Filling { Tmpfs, FileSizeLimit };

// Both ways of converting a source, on one thread and by part workers.
class DiskFull : public ScratchTest,
                 public ::testing::WithParamInterface<std::tuple<Filling, PartWorkers>> {};

// The first part fits, the second does not: the first document is new and
// whole, the second keeps the earlier run's content, and no temporary is left.
TEST_P(DiskFull, KeepsTheEarlierDocumentAndLeavesNoTemporary) {
    const auto [filling, workers] = GetParam();
    std::unique_ptr<ScopedTmpfs> small;
    if (filling == Filling::Tmpfs) {
        small = std::make_unique<ScopedTmpfs>("out", 0, "size=64k");
        if (!small->Mounted()) GTEST_SKIP() << "no tmpfs can be mounted here";
    }
    WriteFile("out/doc.htm", "earlier first part");
    WriteFile("out/doc1.htm", "earlier second part");
    WriteFile("doc.txt", "small\n----\n" + std::string(300000, 'x'));

    std::string result;
    if (filling == Filling::FileSizeLimit) {
        ScopedFileSizeLimit limit(64 * 1024);
        result = Convert("doc.txt", "out/doc", workers);
    } else {
        result = Convert("doc.txt", "out/doc", workers);
    }
    EXPECT_EQ(result, "Fault: Writing out/doc");
    EXPECT_EQ(ReadFile("out/doc.htm"), DocumentOf("small"));
    EXPECT_EQ(ReadFile("out/doc1.htm"), "earlier second part");
    EXPECT_EQ(NamesIn("out"), (Names{"doc.htm", "doc1.htm"}));
}

INSTANTIATE_TEST_SUITE_P(Faults, DiskFull,
                         ::testing::Combine(::testing::Values(Filling::Tmpfs, Filling::FileSizeLimit),
                                            ::testing::Values(PartWorkers::One, PartWorkers::Several)),
                         [](const auto& test) {
                             const bool tmpfs = std::get<0>(test.param) == Filling::Tmpfs;
                             const bool several = std::get<1>(test.param) == PartWorkers::Several;
                             return std::string(tmpfs ? "Tmpfs" : "FileSizeLimit") +
                                    (several ? "SeveralWorkers" : "OneWorker");
                         });

using LongDocumentDiskFull = ScratchTest;

// A document that goes to its file piece by piece fails as one written
// whole: the earlier document stays and no temporary is left.
TEST_F(LongDocumentDiskFull, KeepsTheEarlierDocumentAndLeavesNoTemporary) {
    WriteFile("out/doc.htm", "earlier document");
    std::string source;
    for (int i = 0; i < 80000; ++i) source += "line " + std::to_string(i) + " of a long document\n";
    WriteFile("doc.txt", source);
    std::string result;
    {
        ScopedFileSizeLimit limit(1536 * 1024);
        result = Convert("doc.txt", "out/doc", PartWorkers::One);
    }
    EXPECT_EQ(result, "Fault: Writing out/doc");
    EXPECT_EQ(ReadFile("out/doc.htm"), "earlier document");
    EXPECT_EQ(NamesIn("out"), Names{"doc.htm"});
}

using LongPaths = ScratchTest;

// Far beyond 511 characters in all, each name within the file system's 255.
TEST_F(LongPaths, DeepDirectoriesAndLongNamesAreWrittenWhole) {
    fs::path directory = "out";
    for (int level = 0; level < 4; ++level) directory /= std::string(200, 'd');
    fs::create_directories(directory);
    const std::string name(250, 'n');
    WriteFile(name + ".txt", "a\n----\nb");

    EXPECT_EQ(ConvertLine(name + ".txt", directory.string()), "::" + name + ": Ok (split to 2 files)");
    EXPECT_EQ(NamesIn(directory), (Names{name + ".htm", name + "1.htm"}));
    EXPECT_EQ(ReadFile(directory / (name + "1.htm")), DocumentOf("b"));
}

struct RefusedCase {
    const char* name;
    std::size_t nameLength;
    const char* source;
    std::vector<std::size_t> writtenParts;
};

void PrintTo(const RefusedCase& c, std::ostream* out) {
    *out << c.name;
}

class RefusedName : public ScratchTest, public ::testing::WithParamInterface<RefusedCase> {};

// A document name longer than a file name may be fails on its own: the name
// is never cut to make it fit, and the message names the whole base (as far
// as a result line holds it).
TEST_P(RefusedName, FaultsWithTheOutputBase) {
    const std::string name(GetParam().nameLength, 'n');
    WriteFile("source.txt", GetParam().source);
    const std::string base = "out/" + name;

    EXPECT_EQ(Convert("source.txt", base), ("Fault: Writing " + base).substr(0, kStatusCapacity));
    Names written;
    for (std::size_t part : GetParam().writtenParts) {
        written.push_back(name + (part == 0 ? "" : std::to_string(part)) + ".htm");
    }
    EXPECT_EQ(NamesIn("out"), written);
}

INSTANTIATE_TEST_SUITE_P(Faults, RefusedName,
                         ::testing::Values(
                             // 255 characters with ".htm", one too many with "1.htm".
                             RefusedCase{"LaterPartTooLong", 251, "a\n----\nb\n", {0}},
                             // Every part too long.
                             RefusedCase{"EveryPartTooLong", 300, "a\n----\nb\n", {}},
                             RefusedCase{"EmptySourceTooLong", 300, "", {}}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace movrel::faults
