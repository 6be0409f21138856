// Paths that name no regular file: a FIFO nobody writes to, and a device that
// never ends. Neither may make a conversion wait or run without end, and
// either is refused for what it is, source and template file alike.
#include <sys/stat.h>

#include <ostream>
#include <string>

#include "fault_support.h"

namespace movrel::faults {
namespace {

enum class Special { SourceFifo, SourceEndlessDevice, ConfigurationFifo };

struct SpecialCase {
    const char* name;
    Special kind;
};

void PrintTo(const SpecialCase& c, std::ostream* out) {
    *out << c.name;
}

class SpecialFile : public ScratchTest, public ::testing::WithParamInterface<SpecialCase> {};

TEST_P(SpecialFile, FaultsInsteadOfWaiting) {
    const std::string fifo = (Scratch() / "fifo.txt").string();
    std::string source = fifo;
    std::string expected = "Fault: Reading " + fifo;
    std::string reason = fifo + ": Not a regular file";
    switch (GetParam().kind) {
        case Special::SourceFifo:
            ASSERT_EQ(::mkfifo(fifo.c_str(), 0644), 0);
            break;
        case Special::SourceEndlessDevice:
            source = "/dev/zero";
            expected = "Fault: Reading /dev/zero";
            reason = "/dev/zero: Not a regular file";
            break;
        case Special::ConfigurationFifo:
            fs::remove(kConfigFileName);
            ASSERT_EQ(::mkfifo(kConfigFileName, 0644), 0);
            WriteFile("plain.txt", "x");
            source = "plain.txt";
            expected = "Fault: Reading default config (movreld.txt) file";
            reason = std::string(kConfigFileName) + ": Not a regular file";
            break;
    }
    EXPECT_EQ(Convert(source, "out/special"), expected);
    EXPECT_EQ(state_.FaultReason, reason);
    EXPECT_TRUE(NamesIn("out").empty());
}

INSTANTIATE_TEST_SUITE_P(Faults, SpecialFile,
                         ::testing::Values(SpecialCase{"SourceFifo", Special::SourceFifo},
                                           SpecialCase{"SourceEndlessDevice", Special::SourceEndlessDevice},
                                           SpecialCase{"ConfigurationFifo", Special::ConfigurationFifo}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace movrel::faults
