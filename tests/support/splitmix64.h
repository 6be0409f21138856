// The random numbers of the generated sources of the tests and the
// benchmarks: splitmix64, the same sequence for the same seed on every
// machine and compiler, so a recorded hash or a measured corpus stays valid.
#pragma once

#include <cstddef>
#include <cstdint>

namespace movrel::testing {

class SplitMix64 {
  public:
    explicit SplitMix64(std::uint64_t seed) : state_(seed) {}

    std::uint64_t Next() {
        std::uint64_t z = (state_ += 0x9e3779b97f4a7c15ull);
        z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
        z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
        return z ^ (z >> 31);
    }
    std::size_t Below(std::size_t n) { return static_cast<std::size_t>(Next() % n); }
    bool OneIn(std::size_t n) { return Below(n) == 0; }
    template <typename Item, std::size_t N>
    const Item& Pick(const Item (&items)[N]) {
        return items[Below(N)];
    }

  private:
    std::uint64_t state_;
};

}  // namespace movrel::testing
