#include "part_search.h"

#if defined(__x86_64__)
#include <immintrin.h>
#endif
#include <bit>
#include <cstdint>
#include <cstring>

#include "text_helpers.h"

namespace movrel {

namespace {

// A search for the marker's first byte alone gives way to one for a line
// feed and that byte together once it has stopped at more bytes that begin
// no line than this, and one in every kBytesAMiss bytes: a call of memchr
// costs as much as that many bytes of the search for pairs.
constexpr std::size_t kMissesAllowed = 8;
constexpr std::size_t kBytesAMiss = 256;

#if defined(__x86_64__)
// Where among the 32 bytes at `at` a line feed is followed by `first`.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i S_LineStarts(const char* at, __m256i lineFeeds,
                                                                        __m256i firsts) {
    const __m256i here = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
    return _mm256_and_si256(_mm256_cmpeq_epi8(here, lineFeeds), _mm256_cmpeq_epi8(next, firsts));
}

// The first line feed of [p, end - 1) that `first` follows, or `end`: a line
// feed and the byte after it compared for 64 places a turn, without a call
// in the loop, which keeps its vectors in registers.
[[gnu::target("avx2")]] const char* S_NextLineStartingWithAvx2(const char* p, const char* end, char first) {
    const __m256i lineFeeds = _mm256_set1_epi8('\n');
    const __m256i firsts = _mm256_set1_epi8(first);
    for (; end - p > 64; p += 64) {
        const __m256i low = S_LineStarts(p, lineFeeds, firsts);
        const __m256i high = S_LineStarts(p + 32, lineFeeds, firsts);
        const __m256i any = _mm256_or_si256(low, high);
        if (_mm256_testz_si256(any, any)) continue;
        const auto lows = static_cast<std::uint32_t>(_mm256_movemask_epi8(low));
        const auto highs = static_cast<std::uint32_t>(_mm256_movemask_epi8(high));
        return p + std::countr_zero(lows | std::uint64_t{highs} << 32);
    }
    for (; end - p > 1; ++p) {
        if (p[0] == '\n' && p[1] == first) return p;
    }
    return end;
}
#endif

// Calls `check(at)` for every line feed `at` of [from, end - 1) that `first`
// follows, in order, by pairs where the processor has AVX2; false where it
// has not.
template <class Check>
bool S_EachLineStartByPairs([[maybe_unused]] const char* from, [[maybe_unused]] const char* end,
                            [[maybe_unused]] char first, [[maybe_unused]] Check&& check) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) {
        for (const char* p = from; (p = S_NextLineStartingWithAvx2(p, end, first)) != end; ++p) check(p);
        return true;
    }
#endif
    return false;
}

// Calls `check(at)` for every line feed `at` of [begin, end - 1) that the
// marker's first byte `first` follows, in order: the lines that may be a
// marker. The marker's first byte is looked for first, which is fastest
// where it is rare; where it is common punctuation (the "-" of "----") the
// search goes on by pairs.
template <class Check>
void S_EachLineStartingWith(const char* begin, const char* end, char first, Check&& check) {
    std::size_t misses = 0;
    for (const char* p = begin + 1; p < end;) {
        const void* head = std::memchr(p, first, static_cast<std::size_t>(end - p));
        if (head == nullptr) break;
        const char* const at = static_cast<const char*>(head);
        if (at[-1] == '\n') {
            check(at - 1);
        } else if (++misses > kMissesAllowed + static_cast<std::size_t>(at - begin) / kBytesAMiss &&
                   S_EachLineStartByPairs(at, end, first, check)) {
            return;
        }
        p = at + 1;
    }
}

}  // namespace

void FindMarkerLines(std::string_view block, std::string_view marker, std::int64_t offset,
                     std::vector<std::int64_t>& found) {
    // A marker line needs a line feed before it and a byte of its own.
    if (marker.empty() || block.size() < 2) return;
    const char* const begin = block.data();
    const char* const end = begin + block.size();
    // `at` is a line feed; the line after it is checked.
    const auto check = [&](const char* at) {
        const char* q = at + 1;
        if (static_cast<std::size_t>(end - q) < marker.size() ||
            std::memcmp(q, marker.data(), marker.size()) != 0) {
            return;
        }
        q += marker.size();
        while (q < end && *q != '\n' && IsBlank(*q)) ++q;
        if (q < end && *q == '\n') found.push_back(offset + (q + 1 - begin));
    };
    S_EachLineStartingWith(begin, end, marker[0], check);
}

}  // namespace movrel
