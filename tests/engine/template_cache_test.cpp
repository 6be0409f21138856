// The template file read once per batch while it is unchanged: every change
// a source could see in the file or the set is seen, and taking the set as
// it was empties the author as reading the file again would.
#include "template_cache.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <ctime>
#include <functional>
#include <string>
#include <thread>

#include "conversion_state.h"
#include "engine.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

timespec S_Minus(timespec time, long nanoseconds) {
    time.tv_nsec -= nanoseconds;
    while (time.tv_nsec < 0) {
        time.tv_nsec += 1'000'000'000;
        --time.tv_sec;
    }
    return time;
}

TEST(TemplateCache, TimesWithinTheGranularityOfTheReadMayHideAChange) {
    const timespec readAt{1000, 500'000'000};
    const timespec fine = TimestampGranularity({1, 1}, {1, 1});
    ASSERT_EQ(fine.tv_sec, 0);
    ASSERT_GT(fine.tv_nsec, 0);
    const timespec old = S_Minus(readAt, 5'000'000'000);
    struct Case {
        const char* name;
        timespec modified;
        timespec changed;
        bool mayChangeUnseen;
    };
    const Case cases[] = {
        {"both old", old, old, false},
        {"modified a granularity before", S_Minus(readAt, fine.tv_nsec), old, false},
        {"modified within the granularity", S_Minus(readAt, fine.tv_nsec - 1), old, true},
        {"changed within the granularity", old, S_Minus(readAt, fine.tv_nsec - 1), true},
        {"modified after the read", old, {1001, 7}, true},
        // No fraction of a second: the file system keeps whole seconds, FAT even ones.
        {"whole seconds, two before", {998, 0}, {998, 0}, false},
        {"whole seconds, one before", {998, 0}, {999, 0}, true},
    };
    for (const Case& c : cases) {
        EXPECT_EQ(MayChangeUnseen(c.modified, c.changed, readAt), c.mayChangeUnseen) << c.name;
    }
}

const std::string kConfig =
    std::string(testing::kFrameConfig) +
    "[EOF.Marker]\n---\n[/EOF.Marker]\n[Bold.Marker.Prefix]\n**\n[/Bold.Marker.Prefix]\n";

// The configuration with Bold.Begin `bold`: configurations with bolds of one
// length are of one size.
std::string ConfigWithBold(const std::string& bold) {
    return kConfig + "[Bold.Begin]\n" + bold + "\n[/Bold.Begin]\n";
}

void SetModified(const char* path, const timespec& modified) {
    const timespec times[2] = {modified, modified};
    ASSERT_EQ(::utimensat(AT_FDCWD, path, times, 0), 0);
}

timespec ModifiedOf(const char* path) {
    struct stat info {};
    EXPECT_EQ(::stat(path, &info), 0);
    return info.st_mtim;
}

// Dates the file back and waits until its change time, which only the
// clock sets, is far enough behind for a read to be trusted.
void Age(const char* path) {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    SetModified(path, S_Minus(now, 60'000'000'000));
    for (int i = 0; i < 3000; ++i) {
        struct stat info {};
        ASSERT_EQ(::stat(path, &info), 0);
        clock_gettime(CLOCK_REALTIME, &now);
        if (!MayChangeUnseen(info.st_mtim, info.st_ctim, now)) return;
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    FAIL() << "the change time of " << path << " never fell behind";
}

class TemplateCacheBatch : public ::testing::Test {
  protected:
    void SetUp() override { WriteFile("movreld.txt", ConfigWithBold("<b1>")); }

    // The document of a source of `text`, converted with `configPath`.
    std::string Convert(const std::string& text, const char* configPath = kConfigFileName) {
        WriteFile("src.txt", text);
        ConvertFile(
            {.state = state, .templates = templates, .configPath = configPath, .templateFile = templateFile},
            "src.txt", "src");
        return std::string(state.StatusText) == "Ok" ? ReadFile("src.htm") : state.StatusText;
    }

    ScratchDirectory work;
    TemplateCache cache;
    TemplateCache* templateFile = &cache;
    ConversionState state;
    TemplateSet templates;
};

// Rewritten between two sources of a batch with the same size, within the
// second it was written in and with its modification time put back: only
// the change time can show it, and that only where the clock moved on.
TEST_F(TemplateCacheBatch, EditJustAfterAReadIsSeen) {
    const timespec written = ModifiedOf("movreld.txt");
    EXPECT_NE(Convert("**x\n").find("<b1>x"), std::string::npos);
    WriteFile("movreld.txt", ConfigWithBold("<b2>"));
    SetModified("movreld.txt", written);
    EXPECT_NE(Convert("**x\n").find("<b2>x"), std::string::npos);
    EXPECT_EQ(cache.Reads(), 2u);
}

// As with the file read for every source: the author of one source does
// not pass to the next, the title does.
TEST_F(TemplateCacheBatch, UnchangedFileIsReadOnceAndTheAuthorStillGoes) {
    Age("movreld.txt");
    EXPECT_NE(Convert("$title Kept\n$author Me\n**x\n").find("<t>Kept</t><a>Me</a>"), std::string::npos);
    EXPECT_NE(Convert("**x\n").find("<t>Kept</t><a>Anon</a>"), std::string::npos);
    EXPECT_NE(Convert("**y\n").find("<b1>y"), std::string::npos);
    EXPECT_EQ(cache.Reads(), 1u);
}

// A batch looks at the file before each source, and the source's load takes
// that look: only the next load, never a later one.
TEST_F(TemplateCacheBatch, ALookServesTheNextLoadOnly) {
    Age("movreld.txt");
    ASSERT_NE(cache.LookAt(kConfigFileName), nullptr);
    EXPECT_NE(Convert("**x\n").find("<b1>x"), std::string::npos);
    WriteFile("movreld.txt", ConfigWithBold("<b22>"));
    EXPECT_NE(Convert("**x\n").find("<b22>x"), std::string::npos);
}

// An editor or tool that writes through a shared mapping changes no time
// stamp once its page is writable: only the bytes show the edit.
TEST_F(TemplateCacheBatch, EditThroughASharedMappingIsSeen) {
    const int fd = ::open("movreld.txt", O_RDWR);
    ASSERT_GE(fd, 0);
    const auto size = static_cast<std::size_t>(::lseek(fd, 0, SEEK_END));
    auto* const bytes = static_cast<char*>(::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0));
    ::close(fd);
    ASSERT_NE(bytes, MAP_FAILED);
    // The page made writable (and stamped) before the first read.
    *static_cast<volatile char*>(bytes) = bytes[0];
    Age("movreld.txt");
    EXPECT_NE(Convert("**x\n").find("<b1>x"), std::string::npos);
    struct stat read {};
    ASSERT_EQ(::stat("movreld.txt", &read), 0);
    const std::string config(bytes, size);
    const std::size_t bold = config.find("<b1>");
    ASSERT_NE(bold, std::string::npos);
    bytes[bold + 2] = '7';
    struct stat edited {};
    ASSERT_EQ(::stat("movreld.txt", &edited), 0);
    ::munmap(bytes, size);
    if (edited.st_mtim.tv_nsec != read.st_mtim.tv_nsec || edited.st_ctim.tv_nsec != read.st_ctim.tv_nsec ||
        edited.st_mtim.tv_sec != read.st_mtim.tv_sec || edited.st_ctim.tv_sec != read.st_ctim.tv_sec)
        GTEST_SKIP() << "this file system stamps every write through a mapping";
    EXPECT_NE(Convert("**x\n").find("<b7>x"), std::string::npos);
}

// What happens between two sources of a batch, and what the second one's
// document then holds: each makes the file be read again.
TEST_F(TemplateCacheBatch, EveryChangeIsSeenByTheNextSource) {
    struct Case {
        const char* name;
        std::function<void(TemplateSet&)> change;
        const char* configPath;
        const char* seen;
    };
    const Case cases[] = {
        {"edited, another size", [](TemplateSet&) { WriteFile("movreld.txt", ConfigWithBold("<b22>")); },
         kConfigFileName, "<b22>x"},
        {"replaced by a file of the same size and times",
         [](TemplateSet&) {
             const timespec modified = ModifiedOf("movreld.txt");
             WriteFile("new.txt", ConfigWithBold("<b3>"));
             SetModified("new.txt", modified);
             ASSERT_EQ(std::rename("new.txt", "movreld.txt"), 0);
         },
         kConfigFileName, "<b3>x"},
        {"set changed in memory", [](TemplateSet& set) { set.Set(Section::BoldBegin, "<mem>"); },
         kConfigFileName, "<b1>x"},
        {"another file asked for", [](TemplateSet&) { WriteFile("other.txt", ConfigWithBold("<o>")); },
         "other.txt", "<o>x"},
        {"removed", [](TemplateSet&) { std::remove("movreld.txt"); }, kConfigFileName,
         "Fault: Reading default config (movreld.txt) file"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        TemplateCache fresh;
        templateFile = &fresh;
        WriteFile("movreld.txt", ConfigWithBold("<b1>"));
        Age("movreld.txt");
        EXPECT_NE(Convert("**x\n").find("<b1>x"), std::string::npos);
        c.change(templates);
        const std::string second = Convert("**x\n", c.configPath);
        EXPECT_NE(second.find(c.seen), std::string::npos) << second;
        EXPECT_EQ(fresh.Reads(), 2u);
    }
}

}  // namespace
}  // namespace movrel
