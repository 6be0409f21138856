// A conversion needs no large stack: movrel-cli under a stack limit of
// 64 KiB, as ordinary tools run, converts a large source on part workers
// and a small one on one thread.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <cstdlib>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::WriteFile;

TEST(SmallStack, ConvertsOnWorkersAndOnOneThread) {
    testing::ScratchDirectory dir;
    WriteFile("movreld.txt",
              "[Paragraph.Left.Begin]\n<p>\n[/Paragraph.Left.Begin]\n[EOF.Marker]\n---\n[/EOF.Marker]\n");
    std::string big;
    for (int part = 0; part < 20; ++part) {
        for (int i = 0; i < 3000; ++i) big += "a line of prose - with \"quotes\" & more words to translate\n";
        if (part == 7) big += std::string(300000, 'x') + "\n";  // a line longer than a read block
        big += "---\n";
    }
    WriteFile("big.txt", big);
    WriteFile("small.txt", "one\n---\ntwo\n");
    fs::create_directory("out");

    const std::string command =
        "ulimit -s 64 && exec '" MOVREL_CLI_PATH "' -o out big.txt small.txt >result.txt";
    const int status = std::system(command.c_str());
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0);
    EXPECT_EQ(ReadFile("result.txt"), "::big: Ok (split to 21 files)\n::small: Ok (split to 2 files)\n");
}

}  // namespace
}  // namespace movrel
