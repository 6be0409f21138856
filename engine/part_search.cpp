#include "part_search.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "text_helpers.h"

namespace movrel {

void FindMarkerLines(std::string_view block, std::string_view marker, std::int64_t offset,
                     std::vector<std::int64_t>& found) {
    if (marker.empty()) return;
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
    const char* p = begin;
#if defined(__SSE2__)
    // A line feed followed by the marker's first byte, sixteen places a round.
    const __m128i lf = _mm_set1_epi8('\n');
    const __m128i head = _mm_set1_epi8(marker[0]);
    for (; end - p >= 17; p += 16) {
        const __m128i here = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + 1));
        auto mask = static_cast<unsigned>(
            _mm_movemask_epi8(_mm_and_si128(_mm_cmpeq_epi8(here, lf), _mm_cmpeq_epi8(next, head))));
        for (; mask != 0; mask &= mask - 1) check(p + std::countr_zero(mask));
    }
#endif
    for (; p < end; ++p) {
        if (*p == '\n') check(p);
    }
}

}  // namespace movrel
