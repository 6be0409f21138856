// A conversion needs no large stack: movrel-cli under a stack limit of
// 64 KiB, as ordinary tools run, converts a large source on part workers
// and a small one on one thread; the watch does with less.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

class SmallStack : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("movreld.txt",
                  "[Paragraph.Left.Begin]\n<p>\n[/Paragraph.Left.Begin]\n[EOF.Marker]\n---\n[/EOF.Marker]\n");
        std::string big;
        for (int part = 0; part < 20; ++part) {
            for (int i = 0; i < 3000; ++i)
                big += "a line of prose - with \"quotes\" & more words to translate\n";
            if (part == 7) big += std::string(300000, 'x') + "\n";  // a line longer than a read block
            big += "---\n";
        }
        WriteFile("big.txt", big);
        WriteFile("small.txt", "one\n---\ntwo\n");
        fs::create_directory("out");
    }
    testing::ScratchDirectory dir;
};

TEST_F(SmallStack, ConvertsOnWorkersAndOnOneThread) {
    const std::string command =
        "ulimit -s 64 && exec '" MOVREL_CLI_PATH "' -o out big.txt small.txt >result.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile("result.txt"), "::big: Ok (split to 21 files)\n::small: Ok (split to 2 files)\n");
}

// Under 24 KiB the watch converts, takes a change and ends by its signal.
TEST_F(SmallStack, WatchConvertsAndFollowsAChange) {
#if defined(__SANITIZE_ADDRESS__)
    GTEST_SKIP() << "AddressSanitizer's frames do not fit a stack of 24 KiB";
#endif
    // The limit is the watch's alone: the shell's own tools need more. Each
    // wait gives up after 30 s, so a watch that hangs fails the test.
    const std::string command = ": >result.txt; ( ulimit -s 24 && exec '" MOVREL_CLI_PATH
                                "' --watch -o out big.txt small.txt ) >>result.txt & watch=$!; "
                                "for i in $(seq 600); do [ \"$(wc -l <result.txt)\" -ge 2 ] || ! kill -0 "
                                "$watch 2>/dev/null && break; "
                                "sleep 0.05; done; "
                                "echo three >>small.txt; "
                                "for i in $(seq 600); do [ \"$(wc -l <result.txt)\" -ge 3 ] || ! kill -0 "
                                "$watch 2>/dev/null && break; "
                                "sleep 0.05; done; "
                                "kill -TERM $watch; wait $watch";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 128 + SIGTERM) << ReadFile("result.txt");
    const std::string results = ReadFile("result.txt");
    EXPECT_NE(results.find(" ::big: Ok (split to 21 files)\n"), std::string::npos) << results;
    EXPECT_NE(results.find(" ::small: Ok (split to 2 files)\n"), std::string::npos) << results;
    EXPECT_NE(results.find(" ::small: Ok (split to 2 files)\n"),
              results.rfind(" ::small: Ok (split to 2 files)\n"))
        << "not converted again after the change: " << results;
}

}  // namespace
}  // namespace movrel
