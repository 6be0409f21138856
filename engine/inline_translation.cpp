#include "inline_translation.h"

#include <algorithm>
#include <bit>
#include <cassert>
#include <cstdint>
#include <cstring>
#include <iterator>
#include <new>
#include <optional>
#include <string_view>
#include <type_traits>
#if defined(__x86_64__) || defined(__i386__)
#include <immintrin.h>
#define MOVREL_X86_SCANS 1
#endif

#include "bare_links.h"
#include "conversion_state.h"
#include "line_directives.h"
#include "list_items.h"
#include "source_checks.h"
#include "template_set.h"
#include "text_helpers.h"
#include "text_input.h"

namespace movrel {

namespace {

// A blank after this many output columns becomes a line break.
constexpr std::int64_t kWrapColumn = 64;

// Bytes that end a run copied as it is: escaped bytes, the hyphen, the
// first bytes of inline markers and of words to spell-check. The line's
// length bounds every scan, so the zero byte need not stop one.
constexpr std::uint16_t kStopBytes = kRunEndBits;

// The most a line pass stores between two looks at the room left: a
// round's plain bytes (32 at most) with a CR LF for a blank, and a template
// or the dash text (256 characters each, which CR LF may double) or an
// entity; or a line's closing text; or an empty paragraph's two texts with
// "<br>". Each may be followed by kTemplateReadAhead bytes stored in one move.
constexpr std::size_t kStepRoom = 2048;

// What the room of a step is made of, from the constants it rests on.
constexpr std::size_t kWidestRound = 32;  // the AVX2 scan's; static_asserts below tie each scan to it
constexpr std::size_t kMostDiskText =
    2 * 256;  // a slot's 256 characters, every one a line feed that is CR LF
static_assert(std::max({kWidestRound * 2 + kMostDiskText,  // a round, then a template
                        kMostDiskText + 4,                 // a line's closing text after "<br>"
                        2 * kMostDiskText + 4}) +
                      kTemplateReadAhead  // an empty paragraph's two texts
                  <= kStepRoom,
              "a step may store more than the room looked for");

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

// The inline marker, of those whose first byte `candidates` names, that
// stands at `p`, tried in their order; -1 when none does. With
// `kReadsAhead` the eight bytes at `p` may be read even where the line ends
// sooner: its zero byte, which no marker holds, ends a match there.
template <bool kReadsAhead>
[[gnu::always_inline]] inline int S_MatchMarker(const TemplateSet& t, std::uint32_t candidates, const char* p,
                                                const char* lineEnd) {
    // Eight bytes of the line at once when it has them: a candidate that is
    // not the marker then fails on one compare.
    const bool wordFits = kReadsAhead || lineEnd - p >= 8;
    std::uint64_t word = 0;
    if (wordFits) std::memcpy(&word, p, 8);
    for (std::uint32_t bits = candidates; bits != 0; bits &= bits - 1) {
        const int index = std::countr_zero(bits);
        const Section marker = kInlineMarkers[index];
        if (wordFits) {
            if (((word ^ t.MarkerHead(index)) & t.MarkerHeadMask(index)) != 0) continue;
            const std::size_t length = t.Length(marker);
            if (length > 8 && !S_HasPrefix(p + 8, t.Text(marker) + 8, length - 8)) continue;
        } else if (!S_HasPrefix(p, t.Text(marker), t.Length(marker))) {
            continue;
        }
        return index;
    }
    return -1;
}

// Copies `kCount` bytes, 32 of them in one move where the function this is
// inlined into may use 256-bit vectors: the compiler's own copy of 32 bytes
// takes two halves for the common tuning.
template <std::size_t kCount>
[[gnu::always_inline]] inline void S_CopyRound(char* to, const char* from) {
    if constexpr (kCount == 32) {
        typedef char Bytes32 __attribute__((vector_size(32), aligned(1), may_alias));
        *reinterpret_cast<Bytes32*>(to) = *reinterpret_cast<const Bytes32*>(from);
    } else {
        std::memcpy(to, from, kCount);
    }
}

// Stores a template's disk text at `o` and returns where the output goes
// on: a text of up to kTemplateReadAhead bytes in one move of that many,
// which every look for room allows for.
[[gnu::always_inline]] inline char* S_StoreTemplate(char* o, std::string_view text) {
    if (text.size() <= kTemplateReadAhead) {
        S_CopyRound<kTemplateReadAhead>(o, text.data());
    } else {
        std::memcpy(o, text.data(), text.size());
    }
    return o + text.size();
}

// A hyphen stands free at the line's edges, next to a blank 32 or next to a full stop.
bool S_IsFreeHyphen(const char* lineStart, const char* p) {
    if (p == lineStart || p[1] == '\0') return true;
    return p[-1] == ' ' || p[1] == ' ' || p[1] == '.' || p[-1] == '.';
}

// A free-standing hyphen that begins an option of a command: after a blank
// 32 or at the line's start, its run of hyphens followed by a letter or a
// digit ("-v", "--verbose", "-0300"). The line ends in its zero byte.
bool S_IsOptionHyphen(const char* lineStart, const char* p) {
    if (p != lineStart && p[-1] != ' ') return false;
    const char* q = p + 1;
    while (*q == '-') ++q;
    const char c = *q;
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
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
    // The hyphen first: prose has more of them than of the four others.
    if (*p == '-') {
        if (!S_IsFreeHyphen(lineStart, p)) {
            *o = '-';
        } else if (!preformat && t.Length(Section::DashOption) > 0 && S_IsOptionHyphen(lineStart, p)) {
            return S_StoreTemplate(o, t.DiskView(Section::DashOption));
        } else if (const std::string_view dash = S_DashText(t, preformat); !dash.empty()) {
            return S_StoreTemplate(o, dash);
        } else {
            *o = '\x96';  // the en dash of Windows-1252
        }
        return o + 1;
    }
    switch (*p) {
        case '"':
            return entity("&quot;\0\0", 6);
        case '&':
            return entity("&amp;\0\0\0", 5);
        case '<':
            return entity("&lt;\0\0\0\0", 4);
        case '>':
            return entity("&gt;\0\0\0\0", 4);
        default:
            *o = *p;
            return o + 1;
    }
}

// What a marker other than the raw-HTML one changes besides the body: the
// block mode, where a block opened, and which of bold, italic and underline
// (prefixes at even places of the order, postfixes at odd ones) are open.
// A postfix with nothing of its kind open is told, outside the blocks.
[[gnu::always_inline]] inline void S_NoteMarker(PassState& state, const TemplateSet& t, int marker,
                                                bool& preformat, unsigned& openInline) {
    if (marker < static_cast<int>(kPreformatOn)) {
        const unsigned bit = 1u << (marker >> 1);
        if ((marker & 1) == 0) {
            if ((openInline & bit) == 0) state.Frames.InlineOpenedAt[marker >> 1] = state.LineNumber;
            openInline |= bit;
            return;
        }
        if ((openInline & bit) == 0 && !preformat) [[unlikely]]
            NoteCloserAlone(state, t, static_cast<std::size_t>(marker));
        openInline &= ~bit;
    } else if (marker == static_cast<int>(kPreformatOn)) {
        if (!preformat) state.PreformatOpenedAt = state.LineNumber;
        preformat = true;
    } else if (marker == static_cast<int>(kPreformatOff)) {
        if (!preformat) [[unlikely]]
            NoteCloserAlone(state, t, kPreformatOff);
        preformat = false;
    }
}

// Where a line pass stores into the body, and the first place where a step
// may no longer begin: the body's limit less kStepRoom, plus one, as an
// address (0 where the body has less room than a step, so that no cursor,
// not even the null one of a body never reserved, is below it). The look for
// room is one compare. The body's own end is set from it when the line is done.
// In builds with assertions it also keeps where the last look for room was
// made, so that every look checks that the step before it kept to its room.
struct S_Cursor {
    char* at;
    std::uintptr_t stepsEnd;
#ifndef NDEBUG
    char* lookedAt = at;
#endif
};

[[gnu::always_inline]] inline S_Cursor S_CursorOf(ByteBuffer& body) {
    char* const at = body.End();
    const std::size_t room = static_cast<std::size_t>(body.Limit() - at);
    return {at, room >= kStepRoom ? reinterpret_cast<std::uintptr_t>(body.Limit() - kStepRoom) + 1 : 0};
}

// A step stored no more than kStepRoom bytes since the last look.
[[gnu::always_inline]] inline void S_CheckStep([[maybe_unused]] S_Cursor& out) {
#ifndef NDEBUG
    assert(out.lookedAt == nullptr ||
           (out.at >= out.lookedAt && std::size_t(out.at - out.lookedAt) <= kStepRoom));
    out.lookedAt = out.at;
#endif
}

// The cursor at `at` after the body grew by room for a step; a null one when
// it could not. By value, so that a caller's cursor can stay in registers.
[[gnu::noinline, gnu::cold]] S_Cursor S_Grow(ByteBuffer& body, char* at) {
    body.SetEnd(at);
    if (!body.MakeRoom(kStepRoom)) return {nullptr, 0};
    return S_CursorOf(body);
}

// Whether a step (kStepRoom bytes) can be stored at `out`, growing the body
// if need be.
[[gnu::always_inline]] inline bool S_Room(ByteBuffer& body, S_Cursor& out) {
    S_CheckStep(out);
    if (reinterpret_cast<std::uintptr_t>(out.at) < out.stepsEnd) return true;
    const S_Cursor grown = S_Grow(body, out.at);
    if (grown.at == nullptr) return false;
    out = grown;
    return true;
}

// Copies raw HTML from `p` up to HTML.Marker.Postfix, which ends the
// block, or to the line's end at `end`.
const char* S_CopyRawHtmlRun(PassState& state, ByteBuffer& body, const TemplateSet& t, const char* p,
                             const char* end) {
    const std::string_view postfix = t.View(Section::HtmlMarkerPostfix);
    for (;;) {
        const auto* hit =
            postfix.empty()
                ? nullptr
                : static_cast<const char*>(std::memchr(p, postfix[0], static_cast<std::size_t>(end - p)));
        if (hit == nullptr) {
            body.Append(p, static_cast<std::size_t>(end - p));
            return end;
        }
        body.Append(p, hit - p);
        if (S_HasPrefix(hit, postfix.data(), postfix.size())) {
            state.HtmlMode = false;
            return hit + postfix.size();
        }
        body.AppendByte(*hit);
        p = hit + 1;
    }
}

// Whether a byte above 127 is among the `count` at `text`.
bool S_HasHighByte(const char* text, std::size_t count) {
    std::uint64_t any = 0;
    std::size_t i = 0;
#if defined(__SSE2__)
    __m128i wide = _mm_setzero_si128();
    for (; i + 16 <= count; i += 16)
        wide = _mm_or_si128(wide, _mm_loadu_si128(reinterpret_cast<const __m128i*>(text + i)));
    if (_mm_movemask_epi8(wide) != 0) return true;
#endif
    for (std::uint64_t word; i + 8 <= count; i += 8) {
        std::memcpy(&word, text + i, 8);
        any |= word;
    }
    for (; i < count; ++i) any |= static_cast<unsigned char>(text[i]);
    return (any & 0x8080808080808080ull) != 0;
}

// The same at `out`, which the body's end follows in and out.
[[gnu::always_inline]] inline const char* S_CopyRawHtml(PassState& state, ByteBuffer& body,
                                                        const TemplateSet& t, const char* p, const char* end,
                                                        S_Cursor& out) {
    body.SetEnd(out.at);
    p = S_CopyRawHtmlRun(state, body, t, p, end);
    out = S_CursorOf(body);
    return p;
}

// The blank-line rule outside the blocks, at `o`: a line with text ends a
// run of empty lines, and the first empty line of a run gives "<br>".
[[gnu::always_inline]] inline char* S_BlankLineRule(PassState& state, std::size_t length, char* o) {
    if (length > 0) {
        state.BlankRun = 0;
    } else if (state.BlankRun++ == 0) {
        std::memcpy(o, "<br>", 4);
        o += 4;
    }
    return o;
}

// The end of a line: the blank-line rule outside the blocks, the warnings
// for inline markers left open, and the closing text. The room for the
// closing text (with "<br>") is looked for once. With `kClosingIsTemplate`
// the closing text is a DiskView, which S_StoreTemplate may read ahead of.
// A line of a paragraph of joined lines (`leavesOpen`) stores no closing
// text: the line that ends the paragraph does, and is told what is still
// open in it. A block opened in it ends the paragraph where it closes.
template <bool kClosingIsTemplate>
[[gnu::always_inline]] inline void S_CloseLine(PassState& state, ByteBuffer& body,
                                               const TemplateSet& templates, std::string_view closing,
                                               std::size_t length, unsigned openInline, bool leavesOpen,
                                               S_Cursor& out) {
    const bool inBlock = state.HtmlMode || state.PreformatMode;
    if (leavesOpen) {
        state.Frames.Pending = !inBlock;
        state.Frames.OpenInline = inBlock ? 0 : openInline;
        if (inBlock && openInline != 0) [[unlikely]]
            NoteOpenInParagraph(state, templates, openInline);
    } else if (openInline != 0) [[unlikely]] {
        NoteOpenInline(state, templates, openInline);
    }
    if (!S_Room(body, out)) [[unlikely]]
        return;
    if (inBlock) [[unlikely]] {
        std::memcpy(out.at, "\r\n", 2);
        out.at += 2;
        return;
    }
    out.at = S_BlankLineRule(state, length, out.at);
    if (leavesOpen) return;
    if constexpr (kClosingIsTemplate) {
        out.at = S_StoreTemplate(out.at, closing);
    } else {
        CopyBytes(out.at, closing.data(), closing.size());
        out.at += closing.size();
    }
}

// What a line loop without a HookIdle goes by: the hook runs after every line.
constexpr HookIdle kNeverIdle{};

// Whether the hook after a line that ends at `position` may be passed over
// (HookIdle); the caller then notes the position, as the hook would.
[[gnu::always_inline]] inline bool S_PassHook(const HookIdle& idle, const ByteBuffer& body,
                                              std::int64_t position) {
    return static_cast<std::uint64_t>(position - idle.from) < idle.span && body.Length() < idle.bodyBelow &&
           *idle.signal == 0;
}

// Appends `text` with the four bytes that HTML reserves escaped, the runs
// between them whole.
void S_AppendEscaped(ByteBuffer& body, std::string_view text) {
    std::size_t run = 0;
    for (std::size_t i = 0; i < text.size(); ++i) {
        std::string_view entity;
        switch (text[i]) {
            case '"':
                entity = "&quot;";
                break;
            case '&':
                entity = "&amp;";
                break;
            case '<':
                entity = "&lt;";
                break;
            case '>':
                entity = "&gt;";
                break;
            default:
                continue;
        }
        body.Append(text.substr(run, i - run));
        body.Append(entity);
        run = i + 1;
    }
    body.Append(text.substr(run));
}

// Where in `text` the first inline marker begins, or its size; the line it
// lies in ends at `lineEnd`, in its zero byte.
std::size_t S_FirstMarker(const TemplateSet& t, std::string_view text, const char* lineEnd) {
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = static_cast<unsigned char>(text[i]);
        const std::uint32_t candidates = t.ByteClass(byte) & kMarkerBits &
                                         t.MarkersWithSecondByte(static_cast<unsigned char>(text[i + 1]));
        if (candidates != 0 && S_MatchMarker<false>(t, candidates, text.data() + i, lineEnd) >= 0) return i;
    }
    return text.size();
}

// The last bytes of the inline markers, after which a link may begin as
// at a line's start: "[b]www.x.org".
struct S_MarkerEnds {
    explicit S_MarkerEnds(const TemplateSet& t) {
        for (const Section s : kInlineMarkers) {
            if (t.Length(s) > 0 && size < sizeof bytes) bytes[size++] = t.Text(s)[t.Length(s) - 1];
        }
    }
    std::string_view View() const { return {bytes, size}; }
    char bytes[kInlineMarkers.size()] = {};
    std::size_t size = 0;
};

// The first bare link of `line` at or after `from` that holds no marker:
// one that would ends before the marker, which keeps its meaning.
std::optional<BareLink> S_NextLink(const TemplateSet& t, std::string_view line, std::size_t from,
                                   std::string_view markerEnds) {
    for (;;) {
        const std::optional<BareLink> link = FindBareLink(line, from, markerEnds);
        if (!link) return link;
        const std::string_view text = line.substr(link->begin, link->end - link->begin);
        const std::size_t marker = S_FirstMarker(t, text, line.data() + line.size());
        if (marker == text.size()) return link;
        const std::size_t cut = link->begin + marker;
        if (std::optional<BareLink> shorter = FindBareLink(line.substr(0, cut), link->begin, markerEnds))
            return shorter;
        from = cut;
    }
}

// Stores a link through the Link template at the body's end: its address
// and its text escaped.
void S_StoreLink(ByteBuffer& body, const TemplateSet& t, std::string_view text, LinkKind kind) {
    std::string_view pattern = t.DiskView(Section::Link);
    for (;;) {
        const std::size_t at = pattern.find('$');
        if (at == std::string_view::npos) break;
        body.Append(pattern.substr(0, at));
        const std::string_view rest = pattern.substr(at);
        if (rest.starts_with("$url")) {
            body.Append(LinkSchemeToAdd(kind));
            S_AppendEscaped(body, text);
            pattern.remove_prefix(at + 4);
        } else if (rest.starts_with("$text")) {
            S_AppendEscaped(body, text);
            pattern.remove_prefix(at + 5);
        } else {
            body.AppendByte('$');
            pattern.remove_prefix(at + 1);
        }
    }
    body.Append(pattern);
}

// Where no marker begins with a hyphen, the vector scans leave out of a
// round's stops the hyphens that stand free of nothing: they stay as they
// are, and so need not end a run.
bool S_DropsBoundHyphens(const TemplateSet& t) {
    return (t.ByteClass(static_cast<unsigned char>('-')) & kMarkerBits) == 0;
}

// Whether what comes before a round at `at` frees a hyphen at its first place.
[[gnu::always_inline]] inline std::uint64_t S_FreeBefore(const char* at, bool atLineStart) {
    return atLineStart || at[-1] == ' ' || at[-1] == '.' ? 1 : 0;
}

// ---- The scans --------------------------------------------------------------
// Each finds, in kWidth bytes at `at`, the bytes that end a plain run: the
// translated ones and the first bytes of markers, one bit each (all of them,
// or the first only where kFindsAll is false). The table scan reads byte by
// byte, so it has a TailStops of its own for the `count` (< kWidth) bytes
// left of a line; the vector scans share S_TailStops of line_pass.inc.

// The last `count` bytes of a line, copied where a whole vector may be read.
template <std::size_t kWidth>
struct S_Tail {
    alignas(32) char bytes[kWidth] = {};  // whole, so a vector load reads no unset byte
    S_Tail(const char* at, std::size_t count) { CopyShort(bytes, at, count); }
};

namespace table {

#define MOVREL_TARGET
// A plain loop over the byte classes that stops at the first such byte:
// where no vector serves, most runs end within a few bytes anyway.
class Scan {
  public:
    static constexpr std::size_t kWidth = 32;
    static constexpr bool kFindsAll = false;
    static constexpr bool kReadsVectors = false;
    explicit Scan(const TemplateSet& t) : t_(t) {}
    std::uint64_t Stops(const char* at) const { return First(at, kWidth); }
    std::uint64_t TailStops(const char*, const char* at, std::size_t count) const { return First(at, count); }

  private:
    std::uint64_t First(const char* at, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (t_.ByteClass(static_cast<unsigned char>(at[i])) & kStopBytes) return std::uint64_t{1} << i;
        }
        return 0;
    }
    const TemplateSet& t_;
};
#include "line_pass.inc"
#undef MOVREL_TARGET

}  // namespace table

#if defined(MOVREL_X86_SCANS)

// What both sixteen-byte scans look for in a round besides its stops,
// with SSE2, which the SSSE3 scan has as well.
class S_Rounds16 {
  public:
    explicit S_Rounds16(const TemplateSet& t) : dropsBoundHyphens_(S_DropsBoundHyphens(t)) {}

    // The LF and CR bytes among the sixteen at `at`, and in `highs` those above 127.
    [[gnu::always_inline]] __attribute__((target("sse2"))) static std::uint64_t LineEnds(
        const char* at, std::uint64_t& highs) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        highs = static_cast<unsigned>(_mm_movemask_epi8(bytes));
        const __m128i ends = _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('\n')),
                                          _mm_cmpeq_epi8(bytes, _mm_set1_epi8('\r')));
        return static_cast<unsigned>(_mm_movemask_epi8(ends));
    }

    // The hyphens among the sixteen bytes at `at` that are no free one (see
    // S_IsFreeHyphen), reading the byte after them.
    [[gnu::always_inline]] __attribute__((target("sse2"))) static std::uint64_t BoundHyphens(
        const char* at, bool atLineStart) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const auto hyphens =
            static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('-'))));
        if (hyphens == 0) return 0;
        const __m128i next = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at + 1));
        const auto here = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_cmpeq_epi8(bytes, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('.')))));
        const auto after = static_cast<unsigned>(_mm_movemask_epi8(_mm_or_si128(
            _mm_or_si128(_mm_cmpeq_epi8(next, _mm_set1_epi8(' ')), _mm_cmpeq_epi8(next, _mm_set1_epi8('.'))),
            _mm_cmpeq_epi8(next, _mm_setzero_si128()))));
        return hyphens & ~((here << 1) | S_FreeBefore(at, atLineStart) | after);
    }

    // The blanks 32 among the sixteen bytes at `at`.
    [[gnu::always_inline]] __attribute__((target("sse2"))) static std::uint64_t Spaces(const char* at) {
        return Equals(at, ' ');
    }
    // The bytes equal to `byte` among the sixteen at `at`.
    [[gnu::always_inline]] __attribute__((target("sse2"))) static std::uint64_t Equals(const char* at,
                                                                                       char byte) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        return static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, _mm_set1_epi8(byte))));
    }

    // The blanks (bytes 1 to 32, IsBlank) among the sixteen bytes at `at`.
    [[gnu::always_inline]] __attribute__((target("sse2"))) static std::uint32_t Blanks(const char* at) {
        const __m128i lessOne =
            _mm_sub_epi8(_mm_loadu_si128(reinterpret_cast<const __m128i*>(at)), _mm_set1_epi8(1));
        return static_cast<unsigned>(
            _mm_movemask_epi8(_mm_cmpeq_epi8(_mm_min_epu8(lessOne, _mm_set1_epi8(31)), lessOne)));
    }

    bool DropsBoundHyphens() const { return dropsBoundHyphens_; }

  private:
    bool dropsBoundHyphens_;
};

namespace sse2 {

#define MOVREL_TARGET __attribute__((target("sse2")))
// Sixteen bytes compared with each byte that ends a run.
class Scan : public S_Rounds16 {
  public:
    static constexpr std::size_t kWidth = 16;
    static constexpr bool kFindsAll = true;
    static constexpr bool kReadsVectors = true;
    MOVREL_TARGET explicit Scan(const TemplateSet& t) : S_Rounds16(t), count_(t.StopByteCount()) {
        for (std::size_t i = 0; i < count_; ++i)
            stops_[i] = _mm_set1_epi8(static_cast<char>(t.StopBytes()[i]));
    }
    [[gnu::always_inline]] MOVREL_TARGET std::uint64_t Stops(const char* at) const {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        __m128i hit = _mm_setzero_si128();
        for (std::size_t i = 0; i < count_; ++i) hit = _mm_or_si128(hit, _mm_cmpeq_epi8(bytes, stops_[i]));
        return static_cast<unsigned>(_mm_movemask_epi8(hit));
    }

  private:
    std::size_t count_;
    __m128i stops_[16];
};
#include "line_pass.inc"
#undef MOVREL_TARGET

}  // namespace sse2

namespace ssse3 {

#define MOVREL_TARGET __attribute__((target("ssse3")))
// Sixteen bytes looked up by their halves: a byte ends a run when the
// entries of its low and its high half share a bit.
class Scan : public S_Rounds16 {
  public:
    static constexpr std::size_t kWidth = 16;
    static constexpr bool kFindsAll = true;
    static constexpr bool kReadsVectors = true;
    MOVREL_TARGET explicit Scan(const TemplateSet& t)
        : S_Rounds16(t),
          low_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.StopNibblesLow()))),
          high_(_mm_loadu_si128(reinterpret_cast<const __m128i*>(t.StopNibblesHigh()))) {}
    [[gnu::always_inline]] MOVREL_TARGET std::uint64_t Stops(const char* at) const {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
        const __m128i lows = _mm_shuffle_epi8(low_, _mm_and_si128(bytes, nibble_));
        const __m128i highs = _mm_shuffle_epi8(high_, _mm_and_si128(_mm_srli_epi16(bytes, 4), nibble_));
        const __m128i none = _mm_cmpeq_epi8(_mm_and_si128(lows, highs), _mm_setzero_si128());
        return static_cast<unsigned>(_mm_movemask_epi8(none)) ^ 0xFFFFu;
    }

  private:
    __m128i low_;
    __m128i high_;
    __m128i nibble_ = _mm_set1_epi8(0x0F);
};
#include "line_pass.inc"
#undef MOVREL_TARGET

}  // namespace ssse3

namespace avx2 {

// Every processor with AVX2 has BMI as well, whose count of trailing zeros
// the walk over a round's bits uses.
#define MOVREL_TARGET __attribute__((target("avx2,bmi,bmi2")))
// A value the compiler may not rebuild from its constant: a loop that may
// call out keeps no vector register across the call, and a compare reads a
// kept value from memory at no cost, where a constant is built anew.
[[gnu::always_inline]] MOVREL_TARGET inline __m256i S_Opaque(__m256i value) {
    __asm__("" : "+x"(value));
    return value;
}

// The same look-up, thirty-two bytes at a time.
class Scan {
  public:
    static constexpr std::size_t kWidth = 32;
    static constexpr bool kFindsAll = true;
    static constexpr bool kReadsVectors = true;
    MOVREL_TARGET explicit Scan(const TemplateSet& t)
        : low_(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.StopNibblesLow())))),
          high_(_mm256_broadcastsi128_si256(
              _mm_loadu_si128(reinterpret_cast<const __m128i*>(t.StopNibblesHigh())))),
          nibble_(S_Opaque(_mm256_set1_epi8(0x0F))),
          lineFeeds_(S_Opaque(_mm256_set1_epi8('\n'))),
          crs_(S_Opaque(_mm256_set1_epi8('\r'))),
          hyphens_(S_Opaque(_mm256_set1_epi8('-'))),
          blanks_(S_Opaque(_mm256_set1_epi8(' '))),
          fullStops_(S_Opaque(_mm256_set1_epi8('.'))),
          ones_(S_Opaque(_mm256_set1_epi8(1))),
          thirtyOnes_(S_Opaque(_mm256_set1_epi8(31))),
          dropsBoundHyphens_(S_DropsBoundHyphens(t)) {}
    // Member by member, which the compiler follows value by value, so a loop
    // keeps the copy's vectors where it kept those it built.
    MOVREL_TARGET Scan(const Scan& other)
        : low_(other.low_),
          high_(other.high_),
          nibble_(other.nibble_),
          lineFeeds_(other.lineFeeds_),
          crs_(other.crs_),
          hyphens_(other.hyphens_),
          blanks_(other.blanks_),
          fullStops_(other.fullStops_),
          ones_(other.ones_),
          thirtyOnes_(other.thirtyOnes_),
          dropsBoundHyphens_(other.dropsBoundHyphens_) {}
    // The hyphens among the 32 bytes at `at` that are no free one (see
    // S_IsFreeHyphen), reading the byte after them: they stay as they are.
    [[gnu::always_inline]] MOVREL_TARGET std::uint64_t BoundHyphens(const char* at, bool atLineStart) const {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const auto hyphens =
            static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, hyphens_)));
        if (hyphens == 0) return 0;
        const __m256i next = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at + 1));
        const auto here = static_cast<std::uint32_t>(_mm256_movemask_epi8(
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, blanks_), _mm256_cmpeq_epi8(bytes, fullStops_))));
        const auto after = static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_or_si256(
            _mm256_or_si256(_mm256_cmpeq_epi8(next, blanks_), _mm256_cmpeq_epi8(next, fullStops_)),
            _mm256_cmpeq_epi8(next, _mm256_setzero_si256()))));
        return hyphens & ~((here << 1) | S_FreeBefore(at, atLineStart) | after);
    }
    bool DropsBoundHyphens() const { return dropsBoundHyphens_; }
    // The blanks 32 among the 32 bytes at `at`.
    [[gnu::always_inline]] MOVREL_TARGET std::uint64_t Spaces(const char* at) const {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, blanks_)));
    }
    // The bytes equal to `byte` among the 32 at `at`.
    [[gnu::always_inline]] MOVREL_TARGET static std::uint64_t Equals(const char* at, char byte) {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(bytes, _mm256_set1_epi8(byte))));
    }
    // The blanks (bytes 1 to 32, IsBlank) among the 32 bytes at `at`.
    [[gnu::always_inline]] MOVREL_TARGET std::uint32_t Blanks(const char* at) const {
        const __m256i lessOne =
            _mm256_sub_epi8(_mm256_loadu_si256(reinterpret_cast<const __m256i*>(at)), ones_);
        return static_cast<std::uint32_t>(
            _mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(lessOne, thirtyOnes_), lessOne)));
    }
    [[gnu::always_inline]] MOVREL_TARGET std::uint64_t Stops(const char* at) const {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        const __m256i lows = _mm256_shuffle_epi8(low_, _mm256_and_si256(bytes, nibble_));
        const __m256i highs =
            _mm256_shuffle_epi8(high_, _mm256_and_si256(_mm256_srli_epi16(bytes, 4), nibble_));
        const __m256i none = _mm256_cmpeq_epi8(_mm256_and_si256(lows, highs), _mm256_setzero_si256());
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(none)) ^ 0xFFFFFFFFu;
    }

    [[gnu::always_inline]] MOVREL_TARGET std::uint64_t LineEnds(const char* at, std::uint64_t& highs) const {
        const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
        highs = static_cast<std::uint32_t>(_mm256_movemask_epi8(bytes));
        const __m256i ends =
            _mm256_or_si256(_mm256_cmpeq_epi8(bytes, lineFeeds_), _mm256_cmpeq_epi8(bytes, crs_));
        return static_cast<std::uint32_t>(_mm256_movemask_epi8(ends));
    }

  private:
    __m256i low_;
    __m256i high_;
    __m256i nibble_;
    __m256i lineFeeds_;
    __m256i crs_;
    __m256i hyphens_;
    __m256i blanks_;
    __m256i fullStops_;
    __m256i ones_;
    __m256i thirtyOnes_;
    bool dropsBoundHyphens_;
};
#include "line_pass.inc"
#undef MOVREL_TARGET

}  // namespace avx2

#endif

// What each scan is built and run by.
struct S_ScanPass {
    void (*build)(void* bytes, const TemplateSet& templates);
    TemplatesInUse::LineBodyPass lineBody;
    // By whether the templates read text as writers write it (WritesAsWriters).
    TemplatesInUse::PlainLinesPass plainLines[2];
};

// The passes built for each scan, in the order of RunScan; a scan not built
// here is never chosen (MachineRunScan) and has the table's.
#if defined(MOVREL_X86_SCANS)
constexpr S_ScanPass kScanPasses[] = {
    {table::S_BuildScan, table::S_LineBody, {table::S_PlainLines<false>, table::S_PlainLines<true>}},
    {sse2::S_BuildScan, sse2::S_LineBody, {sse2::S_PlainLines<false>, sse2::S_PlainLines<true>}},
    {ssse3::S_BuildScan, ssse3::S_LineBody, {ssse3::S_PlainLines<false>, ssse3::S_PlainLines<true>}},
    {avx2::S_BuildScan, avx2::S_LineBody, {avx2::S_PlainLines<false>, avx2::S_PlainLines<true>}},
};
#else
constexpr S_ScanPass kTablePass{
    table::S_BuildScan, table::S_LineBody, {table::S_PlainLines<false>, table::S_PlainLines<true>}};
constexpr S_ScanPass kScanPasses[] = {kTablePass, kTablePass, kTablePass, kTablePass};
#endif
static_assert(std::size(kScanPasses) == kRunScans.size());

// The fastest scan of this processor, looked up once.
RunScan S_MachineScan() {
#if defined(MOVREL_X86_SCANS)
    __builtin_cpu_init();
    if (__builtin_cpu_supports("avx2") && __builtin_cpu_supports("bmi") && __builtin_cpu_supports("bmi2"))
        return RunScan::Avx2;
    if (__builtin_cpu_supports("ssse3")) return RunScan::Ssse3;
    if (__builtin_cpu_supports("sse2")) return RunScan::Sse2;
#endif
    return RunScan::Table;
}

// Whether the templates read text as writers write it: joined paragraphs,
// lists or links, which the plain-line loop built for them does.
bool S_WritesAsWriters(const TemplateSet& t) {
    return t.Length(Section::ParagraphJoin) > 0 || ListsOn(t) || t.Length(Section::Link) > 0;
}

// The fastest scan that serves `templates`, none above `limit`.
RunScan S_ChooseScan(const TemplateSet& templates, RunScan limit) {
    RunScan chosen = RunScan::Table;
    for (const RunScan scan : kRunScans) {
        if (scan <= limit && scan <= templates.RunScanLimit() && RunScanServes(scan, templates))
            chosen = scan;
    }
    return chosen;
}

const S_ScanPass& S_PassOf(RunScan scan) {
    return kScanPasses[static_cast<std::size_t>(scan)];
}

}  // namespace

RunScan MachineRunScan() {
    static const RunScan best = S_MachineScan();
    return best;
}

bool RunScanServes(RunScan scan, const TemplateSet& templates) {
    if (scan > MachineRunScan()) return false;
    return scan == RunScan::Table || scan == RunScan::Sse2 || templates.StopNibblesFit();
}

TemplatesInUse::TemplatesInUse(const TemplateSet& templates, RunScan limit)
    : set_(templates),
      scan_(S_ChooseScan(templates, limit)),
      lineBody_(S_PassOf(scan_).lineBody),
      plainLines_(S_PassOf(scan_).plainLines[S_WritesAsWriters(templates)]) {
    S_PassOf(scan_).build(scanBytes_, templates);
}

}  // namespace movrel
