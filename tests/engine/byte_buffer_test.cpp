// The body and line buffers: contents kept across every kind of growth, and
// memory given back on release, heap blocks and mapped blocks alike.
#include "byte_buffer.h"

#include <gtest/gtest.h>

#include <fstream>
#include <string>

namespace movrel {
namespace {

// The process's address space in pages, as the kernel counts it.
long S_AddressSpacePages() {
    std::ifstream statm("/proc/self/statm");
    long pages = 0;
    statm >> pages;
    return pages;
}

class ByteBufferTest : public ::testing::TestWithParam<bool> {
  protected:
    void SetUp() override {
        if (GetParam()) buffer.MapLargeBlocks();
    }
    ByteBuffer buffer;
};

TEST_P(ByteBufferTest, GrowthKeepsTheBytes) {
    std::string expected;
    // From a few bytes through the 1 MiB border to several MiB, one append at a time.
    for (int i = 0; expected.size() < (5u << 20); ++i) {
        const std::string piece = std::to_string(i) + ",";
        buffer.Append(piece);
        expected += piece;
    }
    ASSERT_FALSE(buffer.Failed());
    EXPECT_EQ(buffer.View(), expected);
}

TEST_P(ByteBufferTest, ReleaseGivesTheMemoryBack) {
    const long before = S_AddressSpacePages();
    for (int round = 0; round < 64; ++round) {
        ASSERT_TRUE(buffer.Reserve(std::size_t{64} << 20));
        buffer.Append("x", 1);
        buffer.Release();
        if (GetParam()) buffer.MapLargeBlocks();
    }
    // A lost block would leave 64 MiB behind in every round, 4 GiB in all; an
    // allocator may hold some freed memory back for a while (the address
    // sanitizer's quarantine holds up to 256 MiB).
    EXPECT_LT(S_AddressSpacePages() - before, (std::int64_t{1} << 30) / 4096);
}

INSTANTIATE_TEST_SUITE_P(Blocks, ByteBufferTest, ::testing::Bool(),
                         [](const auto& test) { return test.param ? "Mapped" : "Heap"; });

}  // namespace
}  // namespace movrel
