#include "inline_translation.h"

#include <bit>
#include <cstring>
// GCC's vector extensions give the nibble scan without target intrinsics in
// code shared by both scans; elsewhere the byte-class table scan serves.
#if defined(__SSE2__) && defined(__GNUC__) && !defined(__clang__)
#define MOVREL_NIBBLE_SCAN 1
#endif
#if defined(MOVREL_NIBBLE_SCAN)
#include <emmintrin.h>
#endif

#include "conversion_state.h"
#include "source_checks.h"
#include "template_set.h"

namespace movrel {

namespace {

// A blank after this many output columns becomes a line break.
constexpr std::int64_t kWrapColumn = 64;

// Bytes that end a run copied as it is: escaped bytes, the hyphen and the
// first bytes of inline markers. The line's length bounds every scan, so the
// zero byte need not stop one.
constexpr std::uint16_t kStopBytes = kMarkerBits | kTranslatedByte;

// The most one step of the run loop stores: sixteen plain bytes with a CR
// LF for a blank, or a template or the dash text (256 characters each, which
// CR LF may double), or an entity.
constexpr std::size_t kStepRoom = 1024;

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

// Stops among the sixteen bytes at `at`, one bit per byte, by the byte-class table.
unsigned S_TableStops(const TemplateSet& t, const char* at, std::size_t count) {
    unsigned mask = 0;
    for (std::size_t i = 0; i < count; ++i) {
        if (t.ByteClass(static_cast<unsigned char>(at[i])) & kStopBytes) mask |= 1u << i;
    }
    return mask;
}

#if defined(MOVREL_NIBBLE_SCAN)
typedef unsigned char S_Bytes16 __attribute__((vector_size(16)));

// Stops among sixteen bytes by two look-ups on the halves of each byte. The
// shuffles become single instructions where SSSE3 is enabled, which is where
// this scan is used.
class S_NibbleScan {
  public:
    explicit S_NibbleScan(const TemplateSet& t) : table_(t) {
        std::memcpy(&low_, t.StopNibblesLow(), 16);
        std::memcpy(&high_, t.StopNibblesHigh(), 16);
    }
    [[gnu::always_inline]] unsigned Stops(const char* at) const {
        S_Bytes16 bytes;
        std::memcpy(&bytes, at, 16);
        const S_Bytes16 lows = __builtin_shuffle(low_, bytes & 15);
        const S_Bytes16 highs = __builtin_shuffle(high_, bytes >> 4);
        const S_Bytes16 stop = (lows & highs) != 0;
        return static_cast<unsigned>(_mm_movemask_epi8(reinterpret_cast<__m128i>(stop)));
    }
    // The last `count` (< 16) bytes of a line: read as the line's last
    // sixteen when it has them, so nothing outside the line is read.
    [[gnu::always_inline]] unsigned TailStops(const char* lineStart, const char* at,
                                              std::size_t count) const {
        if (at + count - lineStart < 16) return S_TableStops(table_, at, count);
        return Stops(at + count - 16) >> (16 - count);
    }

  private:
    const TemplateSet& table_;
    S_Bytes16 low_;
    S_Bytes16 high_;
};

bool S_NibblesUsable(const TemplateSet& t) {
    static const bool ssse3 = __builtin_cpu_supports("ssse3");
    return ssse3 && t.StopNibblesFit();
}
#endif

class S_TableScan {
  public:
    explicit S_TableScan(const TemplateSet& t) : table_(t) {}
    unsigned Stops(const char* at) const { return S_TableStops(table_, at, 16); }
    unsigned TailStops(const char*, const char* at, std::size_t count) const {
        return S_TableStops(table_, at, count);
    }

  private:
    const TemplateSet& table_;
};

// The inline marker, of those whose first byte `candidates` names, that
// stands at `p`, tried in their order; -1 when none does.
[[gnu::always_inline]] inline int S_MatchMarker(const TemplateSet& t, std::uint32_t candidates, const char* p,
                                                const char* lineEnd) {
    // Eight bytes of the line at once when it has them: a candidate that is
    // not the marker then fails on one compare.
    const bool wordFits = lineEnd - p >= 8;
    std::uint64_t word = 0;
    if (wordFits) std::memcpy(&word, p, 8);
    for (std::uint32_t bits = candidates; bits != 0; bits &= bits - 1) {
        const int index = std::countr_zero(bits);
        const std::string_view marker = t.View(kInlineMarkers[index]);
        if (wordFits) {
            if (((word ^ t.MarkerHead(index)) & t.MarkerHeadMask(index)) != 0) continue;
            if (marker.size() > 8 && !S_HasPrefix(p + 8, marker.data() + 8, marker.size() - 8)) continue;
        } else if (!S_HasPrefix(p, marker.data(), marker.size())) {
            continue;
        }
        return index;
    }
    return -1;
}

// A hyphen stands free at the line's edges, next to a blank 32 or next to a full stop.
bool S_IsFreeHyphen(const char* lineStart, const char* p) {
    if (p == lineStart || p[1] == '\0') return true;
    return p[-1] == ' ' || p[1] == ' ' || p[1] == '.' || p[-1] == '.';
}

// What a free-standing hyphen becomes: in a block the block's own text when
// the templates give one, else the Dash text; empty for the byte 150.
std::string_view S_DashText(const TemplateSet& t, bool preformat) {
    if (preformat && t.Length(Section::PreformatDash) > 0) return t.DiskView(Section::PreformatDash);
    return t.DiskView(Section::Dash);
}

// Stores the translation of the single byte at `p`, which begins no marker
// here, and returns where the output goes on. No blank comes here: the
// loader trims markers, so none begins with one, and the run loop wraps.
[[gnu::always_inline]] inline char* S_TranslateByte(const TemplateSet& t, const char* lineStart,
                                                    const char* p, char* o, std::int64_t& column,
                                                    bool preformat) {
    // Entities are stored as whole words; the room kept for each step holds them.
    const auto entity = [&](const char(&word)[9], std::size_t length) {
        std::memcpy(o, word, 8);
        return o + length;
    };
    ++column;
    switch (*p) {
        case '"':
            return entity("&quot;\0\0", 6);
        case '&':
            return entity("&amp;\0\0\0", 5);
        case '<':
            return entity("&lt;\0\0\0\0", 4);
        case '>':
            return entity("&gt;\0\0\0\0", 4);
        case '-':
            if (!S_IsFreeHyphen(lineStart, p)) {
                *o = '-';
            } else if (const std::string_view dash = S_DashText(t, preformat); !dash.empty()) {
                CopyBytes(o, dash.data(), dash.size());
                return o + dash.size();
            } else {
                *o = '\x96';  // the en dash of Windows-1252
            }
            return o + 1;
        default:
            *o = *p;
            return o + 1;
    }
}

// The run loop: translates [p, lineEnd) straight into the body, sixteen
// bytes a round where they hold no stop, until the line ends or a raw-HTML
// block opens (the position after its marker is returned). Outside a
// preformatted block, the first blank of a run past column 64 becomes a line
// break (CR LF, as the body holds them). On a failed growth of the body the
// rest of the line is dropped; the buffer tells the caller.
template <class Scan>
[[gnu::always_inline]] inline const char* S_TranslateRuns(ConversionState& state, const TemplateSet& t,
                                                          const char* lineStart, const char* p,
                                                          const char* lineEnd, std::int64_t& lineColumn,
                                                          unsigned& openInline) {
    ByteBuffer& body = state.OutputBuffer;
    const Scan scan(t);
    bool preformat = state.PreformatMode;
    std::int64_t column = lineColumn;
    char* o = body.End();
    char* limit = body.Limit();
    while (p < lineEnd) {
        if (static_cast<std::size_t>(limit - o) < kStepRoom) {
            body.SetEnd(o);
            if (!body.MakeRoom(kStepRoom)) {
                p = lineEnd;
                break;
            }
            o = body.End();
            limit = body.Limit();
        }
        const std::size_t left = static_cast<std::size_t>(lineEnd - p);
        std::size_t run;
        if (left >= 16) {
            const unsigned stops = scan.Stops(p);
            run = stops != 0 ? static_cast<std::size_t>(std::countr_zero(stops)) : 16;
            std::memcpy(o, p, 16);
        } else {
            const unsigned stops = scan.TailStops(lineStart, p, left) | (1u << left);
            run = static_cast<std::size_t>(std::countr_zero(stops));
            CopyShort(o, p, run);
        }
        // Only a run that reaches past column 64 can hold the breaking blank.
        if (!preformat && column + static_cast<std::int64_t>(run) > kWrapColumn + 1) {
            std::size_t i = column > kWrapColumn ? 0 : static_cast<std::size_t>(kWrapColumn + 1 - column);
            while (i < run && p[i] != ' ') ++i;
            if (i < run) {
                o[i] = '\r';
                o[i + 1] = '\n';
                CopyShort(o + i + 2, p + i + 1, run - i - 1);
                ++o;  // the CR
                column = static_cast<std::int64_t>(run - i);
            } else {
                column += static_cast<std::int64_t>(run);
            }
        } else {
            column += static_cast<std::int64_t>(run);
        }
        o += run;
        p += run;
        if (run == 16 || p == lineEnd) continue;

        const std::uint32_t candidates = t.ByteClass(static_cast<unsigned char>(*p)) & kMarkerBits;
        const int marker = candidates != 0 ? S_MatchMarker(t, candidates, p, lineEnd) : -1;
        if (marker < 0) {
            o = S_TranslateByte(t, lineStart, p, o, column, preformat);
            ++p;
            continue;
        }
        p += t.Length(kInlineMarkers[marker]);
        if (marker == static_cast<int>(kHtmlOn)) {
            state.HtmlMode = true;
            state.HtmlOpenedAt = state.LineNumber;
            break;
        }
        if (marker < static_cast<int>(kPreformatOn)) {
            // Bold, italic, underline: prefixes at even places, postfixes at odd ones.
            const unsigned bit = 1u << (marker >> 1);
            openInline = (marker & 1) != 0 ? openInline & ~bit : openInline | bit;
        } else if (marker == static_cast<int>(kPreformatOn) && !preformat) {
            state.PreformatOpenedAt = state.LineNumber;
        }
        const std::string_view text = t.DiskView(kMarkerTemplates[marker]);
        CopyBytes(o, text.data(), text.size());
        o += text.size();
        column += static_cast<std::int64_t>(text.size());
        if (marker == static_cast<int>(kPreformatOn)) preformat = true;
        if (marker == static_cast<int>(kPreformatOff)) preformat = false;
    }
    body.SetEnd(o);
    state.PreformatMode = preformat;
    lineColumn = column;
    return p;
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

void S_ApplyBlankLineRule(ConversionState& state, bool lineIsEmpty) {
    if (!lineIsEmpty) {
        state.BlankRun = 0;
        return;
    }
    if (state.BlankRun == 0) state.OutputBuffer.Append("<br>");
    ++state.BlankRun;
}

// The line pass through the run scan `Scan`.
template <class Scan>
[[gnu::always_inline]] inline void S_TranslateLineBody(ConversionState& state, const TemplateSet& templates,
                                                       std::string_view closing, std::size_t length) {
    const char* const lineStart = state.CurrentLine;
    const char* const lineEnd = lineStart + length;
    const char* p = lineStart;
    std::int64_t column = 0;
    unsigned openInline = 0;
    while (p < lineEnd) {
        if (state.HtmlMode) {
            p = S_CopyRawHtml(state, templates, p);
            continue;
        }
        p = S_TranslateRuns<Scan>(state, templates, lineStart, p, lineEnd, column, openInline);
    }
    if (openInline != 0) NoteOpenInline(state, templates, openInline);
    if (!state.HtmlMode && !state.PreformatMode) S_ApplyBlankLineRule(state, *lineStart == '\0');
    if (state.HtmlMode || state.PreformatMode) {
        state.OutputBuffer.Append("\r\n");
    } else {
        state.OutputBuffer.Append(closing);
    }
}

// One call per line, the scan built in.
#if defined(MOVREL_NIBBLE_SCAN)
__attribute__((target("ssse3"))) void S_TranslateLineBodySsse3(ConversionState& state,
                                                               const TemplateSet& templates,
                                                               std::string_view closing, std::size_t length) {
    S_TranslateLineBody<S_NibbleScan>(state, templates, closing, length);
}
#endif

void S_TranslateLineBodyPortable(ConversionState& state, const TemplateSet& templates,
                                 std::string_view closing, std::size_t length) {
    S_TranslateLineBody<S_TableScan>(state, templates, closing, length);
}

void S_TranslateLineBodyWith(bool nibbles, ConversionState& state, const TemplateSet& templates,
                             std::string_view closing, std::size_t length) {
#if defined(MOVREL_NIBBLE_SCAN)
    if (nibbles) {
        S_TranslateLineBodySsse3(state, templates, closing, length);
        return;
    }
#else
    static_cast<void>(nibbles);
#endif
    S_TranslateLineBodyPortable(state, templates, closing, length);
}

}  // namespace

void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing) {
    TranslateLineBody(state, templates, closing, std::strlen(state.CurrentLine));
}

void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing,
                       std::size_t length) {
    S_TranslateLineBodyWith(RunScanServes(RunScan::Nibbles, templates), state, templates, closing, length);
}

bool RunScanServes(RunScan scan, const TemplateSet& templates) {
    if (scan == RunScan::Table) return true;
#if defined(MOVREL_NIBBLE_SCAN)
    return S_NibblesUsable(templates);
#else
    (void)templates;
    return false;
#endif
}

void TranslateLineBodyWith(RunScan scan, ConversionState& state, const TemplateSet& templates,
                           std::string_view closing, std::size_t length) {
    S_TranslateLineBodyWith(scan == RunScan::Nibbles && RunScanServes(scan, templates), state, templates,
                            closing, length);
}

}  // namespace movrel
