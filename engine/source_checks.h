// Checks that a conversion makes of its source on the way, for warnings that
// name the line to fix: the conversion itself does not change.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion_state.h"

namespace movrel {

class TemplateSet;

// True when one of the `size` bytes at `text` is above 127. Four words of
// sixteen bytes a round: most text holds none.
inline bool HasHighByte(const char* text, std::size_t size) {
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i any = _mm_setzero_si128();
    for (; i + 64 <= size; i += 64) {
        const auto* at = reinterpret_cast<const __m128i*>(text + i);
        any = _mm_or_si128(any, _mm_or_si128(_mm_or_si128(_mm_loadu_si128(at), _mm_loadu_si128(at + 1)),
                                             _mm_or_si128(_mm_loadu_si128(at + 2), _mm_loadu_si128(at + 3))));
    }
    for (; i + 16 <= size; i += 16) {
        any = _mm_or_si128(any, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
    }
    if (_mm_movemask_epi8(any) != 0) return true;
#endif
    std::uint64_t bits = 0;
    for (; i + 8 <= size; i += 8) {
        std::uint64_t word;
        std::memcpy(&word, text + i, 8);
        bits |= word;
    }
    for (; i < size; ++i) bits |= static_cast<unsigned char>(text[i]);
    return (bits & 0x8080808080808080ull) != 0;
}

// Adds the warning for the first byte of the line that is no part of a valid
// UTF-8 sequence, if there is one.
void NoteInvalidUtf8(ConversionState& state, std::size_t length);

// The line at CurrentLine, `length` bytes, against templates that declare UTF-8.
inline void CheckUtf8(ConversionState& state, std::size_t length) {
    if (HasHighByte(state.CurrentLine, length)) NoteInvalidUtf8(state, length);
}

// A part ends: a preformatted or raw-HTML block still open is told by the
// line where it opened, as open at the end of the text or, when an
// end-of-part line ends the part (`partLine`), at the end of its part.
void NoteOpenBlocks(ConversionState& state, const TemplateSet& templates, bool partLine);

// The line's bold, italic and underline prefixes not closed after them on
// it: bit 0, 1 and 2 of `open`.
void NoteOpenInline(ConversionState& state, const TemplateSet& templates, unsigned open);

}  // namespace movrel
