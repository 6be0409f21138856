#include "inline_translation.h"

#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <tmmintrin.h>
#endif

#include "conversion_state.h"
#include "template_set.h"

namespace movrel {

namespace {

// A blank after this many output columns becomes a line break.
constexpr std::int64_t kWrapColumn = 64;

constexpr std::uint16_t kStopBytes = kMarkerBits | kTranslatedByte | kEndByte;

// What each of the first eight inline markers appends.
constexpr Section kMarkerTemplates[8] = {
    Section::BoldBegin,      Section::BoldEnd,      Section::ItalicBegin,    Section::ItalicEnd,
    Section::UnderlineBegin, Section::UnderlineEnd, Section::PreformatBegin, Section::PreformatEnd,
};
constexpr std::size_t kPreformatOn = 6;
constexpr std::size_t kPreformatOff = 7;
constexpr std::size_t kHtmlOn = 8;

// Like StartsWith with a known prefix length; stops at the text's end, as no
// marker holds a zero byte.
bool S_HasPrefix(const char* text, const char* prefix, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != prefix[i]) return false;
    }
    return true;
}

const char* S_ScalarRunEnd(const TemplateSet& t, const char* p, const char* end) {
    while (p < end && !(t.ByteClass(static_cast<unsigned char>(*p)) & kStopBytes)) ++p;
    return p;
}

#if defined(__SSE2__)
// End of the run of bytes in [p, end) that are copied as they are, blanks
// included, by two table look-ups on the halves of each byte (SSSE3),
// whatever the number of stops. The rest of a line shorter than sixteen
// bytes is read as the line's last sixteen bytes when the line has them, so
// nothing outside [lineStart, end) is read.
__attribute__((target("ssse3"))) inline unsigned S_StopMask(const char* at, __m128i low, __m128i high) {
    const __m128i nibble = _mm_set1_epi8(0x0F);
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i lows = _mm_shuffle_epi8(low, _mm_and_si128(bytes, nibble));
    const __m128i highs = _mm_shuffle_epi8(high, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble));
    const __m128i plain = _mm_cmpeq_epi8(_mm_and_si128(lows, highs), _mm_setzero_si128());
    return ~static_cast<unsigned>(_mm_movemask_epi8(plain)) & 0xFFFFu;
}

__attribute__((target("ssse3"))) const char* S_PlainRunEndNibbles(const TemplateSet& t, const char* lineStart,
                                                                  const char* p, const char* end) {
    const __m128i low = _mm_load_si128(reinterpret_cast<const __m128i*>(t.StopNibblesLow()));
    const __m128i high = _mm_load_si128(reinterpret_cast<const __m128i*>(t.StopNibblesHigh()));
    for (; end - p >= 16; p += 16) {
        if (const unsigned mask = S_StopMask(p, low, high)) return p + std::countr_zero(mask);
    }
    if (p == end) return p;
    if (end - lineStart < 16) return S_ScalarRunEnd(t, p, end);
    const unsigned mask = S_StopMask(end - 16, low, high) >> (16 - (end - p));
    return mask != 0 ? p + std::countr_zero(mask) : end;
}

bool S_NibblesUsable(const TemplateSet& t) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3 && t.StopNibblesFit();
}
#endif

// Appends the plain run [p, end) that starts at `column`. Outside a
// preformatted block, a blank that stands past column 64 becomes a line feed.
void S_AppendPlainRun(ConversionState& state, const char* p, const char* end, std::int64_t& column) {
    ByteBuffer& out = state.OutputBuffer;
    while (!state.PreformatMode) {
        // The first byte of the run that stands past column 64.
        const std::int64_t safe = column > kWrapColumn ? 0 : kWrapColumn + 1 - column;
        if (safe >= end - p) break;
        const void* blank = std::memchr(p + safe, ' ', static_cast<std::size_t>(end - p - safe));
        if (blank == nullptr) break;
        const char* at = static_cast<const char*>(blank);
        out.Append(p, static_cast<std::size_t>(at - p));
        out.AppendByte('\n');
        column = 1;
        p = at + 1;
    }
    out.Append(p, static_cast<std::size_t>(end - p));
    column += end - p;
}

// Copies raw HTML from `p` up to HTML.Marker.Postfix, which ends the block.
const char* S_CopyRawHtml(ConversionState& state, const TemplateSet& t, const char* p) {
    const std::string_view postfix = t.View(Section::HtmlMarkerPostfix);
    for (;;) {
        const char* hit = postfix.empty() ? nullptr : std::strchr(p, postfix[0]);
        if (hit == nullptr) {
            const std::size_t rest = std::strlen(p);
            state.OutputBuffer.Append(p, rest);
            return p + rest;
        }
        state.OutputBuffer.Append(p, hit - p);
        if (S_HasPrefix(hit, postfix.data(), postfix.size())) {
            state.HtmlMode = false;
            return hit + postfix.size();
        }
        state.OutputBuffer.AppendByte(*hit);
        p = hit + 1;
    }
}

// Tries the inline markers that begin with the byte at `p`, in their order.
// Returns the position after the marker, or null when none matches.
const char* S_TranslateMarker(ConversionState& state, const TemplateSet& t, const char* p,
                              const char* lineEnd, std::int64_t& column) {
    const std::uint16_t candidates = t.ByteClass(static_cast<unsigned char>(*p)) & kMarkerBits;
    if (candidates == 0) return nullptr;
    // Eight bytes of the line at once when it has them: a candidate that is
    // not the marker then fails on one compare.
    const bool wordFits = lineEnd - p >= 8;
    std::uint64_t word = 0;
    if (wordFits) std::memcpy(&word, p, 8);
    for (std::uint32_t bits = candidates; bits != 0; bits &= bits - 1) {
        const std::size_t index = static_cast<std::size_t>(std::countr_zero(bits));
        const std::string_view marker = t.View(kInlineMarkers[index]);
        if (wordFits) {
            if (((word ^ t.MarkerHead(index)) & t.MarkerHeadMask(index)) != 0) continue;
            if (marker.size() > 8 && !S_HasPrefix(p + 8, marker.data() + 8, marker.size() - 8)) continue;
        } else if (!S_HasPrefix(p, marker.data(), marker.size())) {
            continue;
        }
        if (index == kHtmlOn) {
            state.HtmlMode = true;
        } else {
            const std::string_view text = t.View(kMarkerTemplates[index]);
            state.OutputBuffer.Append(text);
            column += static_cast<std::int64_t>(text.size());
            if (index == kPreformatOn) state.PreformatMode = true;
            if (index == kPreformatOff) state.PreformatMode = false;
        }
        return p + marker.size();
    }
    return nullptr;
}

// A hyphen stands free at the line's edges, next to a blank 32 or next to a full stop.
bool S_IsFreeHyphen(const char* lineStart, const char* p) {
    if (p == lineStart || p[1] == '\0') return true;
    return p[-1] == ' ' || p[1] == ' ' || p[1] == '.' || p[-1] == '.';
}

void S_TranslateByte(ConversionState& state, const TemplateSet& t, const char* lineStart, const char* p,
                     std::int64_t& column) {
    ByteBuffer& out = state.OutputBuffer;
    switch (*p) {
        case '"':
            out.Append("&quot;");
            break;
        case '&':
            out.Append("&amp;");
            break;
        case '<':
            out.Append("&lt;");
            break;
        case '>':
            out.Append("&gt;");
            break;
        case '-':
            if (!S_IsFreeHyphen(lineStart, p)) {
                out.AppendByte('-');
            } else if (t.Length(Section::Dash) > 0) {
                out.Append(t.View(Section::Dash));
            } else {
                out.AppendByte('\x96');  // the en dash of Windows-1252
            }
            break;
        case ' ':
            if (!state.PreformatMode && column > kWrapColumn) {
                out.AppendByte('\n');
                column = 0;
            } else {
                out.AppendByte(' ');
            }
            break;
        default:
            out.AppendByte(*p);
            break;
    }
    ++column;
}

void S_ApplyBlankLineRule(ConversionState& state, bool lineIsEmpty) {
    if (!lineIsEmpty) {
        state.BlankRun = 0;
        return;
    }
    if (state.BlankRun == 0) state.OutputBuffer.Append("<br>");
    ++state.BlankRun;
}

}  // namespace

void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing) {
    TranslateLineBody(state, templates, closing, std::strlen(state.CurrentLine));
}

void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing,
                       std::size_t length) {
    const char* const lineStart = state.CurrentLine;
    const char* const lineEnd = lineStart + length;
#if defined(__SSE2__)
    const bool nibbles = S_NibblesUsable(templates);
#endif
    const char* p = lineStart;
    std::int64_t column = 0;
    while (p < lineEnd) {
        if (state.HtmlMode) {
            p = S_CopyRawHtml(state, templates, p);
            continue;
        }
#if defined(__SSE2__)
        const char* runEnd = nibbles ? S_PlainRunEndNibbles(templates, lineStart, p, lineEnd)
                                     : S_ScalarRunEnd(templates, p, lineEnd);
#else
        const char* runEnd = S_ScalarRunEnd(templates, p, lineEnd);
#endif
        if (runEnd != p) {
            S_AppendPlainRun(state, p, runEnd, column);
            p = runEnd;
            continue;
        }
        if (const char* next = S_TranslateMarker(state, templates, p, lineEnd, column)) {
            p = next;
            continue;
        }
        S_TranslateByte(state, templates, lineStart, p, column);
        ++p;
    }
    if (!state.HtmlMode && !state.PreformatMode) S_ApplyBlankLineRule(state, *lineStart == '\0');
    if (state.HtmlMode || state.PreformatMode) {
        state.OutputBuffer.AppendByte('\n');
    } else {
        state.OutputBuffer.Append(closing);
    }
}

}  // namespace movrel
