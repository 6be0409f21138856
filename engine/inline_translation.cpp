// The line pass: the character pass over one line and the plain-line loop,
// built once for each run scan.
//
// Its words:
// - run: bytes that go into the body as they are.
// - stop: a byte that may end a run: one that is escaped or a hyphen, or the
//   first byte of an inline marker. Whether it needs work there is decided
//   where it stands (MayStopAt, the marker match).
// - round: the kWidth bytes a scan looks at together; its stops are one bit
//   each in a word.
// - scan: how a round's stops are found: a byte-class table, or vectors of
//   one instruction set (RunScanner, run_scans.h), chosen once for a
//   template set (TemplatesInUse).
// - padded: the bytes past a line's end may be read, as the input's block
//   has them, and the line's zero byte, which no marker holds, ends a match.
// - step: what the pass may store between two looks for room: a round's run
//   with a line break, a template, an entity or the dash text, or a line's
//   closing text.
// - room: the kStepRoom bytes a step may take; the cursor knows the last
//   place a step may begin, and the body grows before one past it.
// - bound hyphen: a hyphen between two bytes that free none, which stays as
//   it is and so need not stop a run.
// - give way: the plain-line loop hands over, to the hook after a line or to
//   the general path for a line it does not take, and only then notes where
//   the input stands.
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

#include "bare_links.h"
#include "conversion_state.h"
#include "list_items.h"
#include "open_frames.h"
#include "run_scans.h"
#include "source_checks.h"
#include "template_set.h"
#include "text_helpers.h"
#include "text_input.h"

namespace movrel {

namespace {

// A blank after this many output columns becomes a line break.
constexpr std::int64_t kWrapColumn = 64;
// The longest line of prose the plain-line loop copies without the line
// pass's rounds where it holds no stop (S_CopiesAsItIs).
constexpr std::size_t kWrapBytes = static_cast<std::size_t>(kWrapColumn);
constexpr std::size_t kMostCopied = 2 * kWrapBytes;

// The byte classes of the stops. The line's length bounds every scan, so
// the zero byte need not stop one.
constexpr std::uint16_t kStopBytes = kRunEndBits;

// The most a step stores: a round's run (32 bytes at most) with a CR LF for
// a blank, and a template or the dash text (256 characters each, which CR LF
// may double) or an entity; or a line's closing text; or an empty
// paragraph's two texts with "<br>". Each may be followed by
// kTemplateReadAhead bytes stored in one move.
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

// What each inline marker but the raw-HTML one appends, by InlineMarker.
constexpr Section kMarkerTemplates[] = {
    Section::BoldBegin,      Section::BoldEnd,      Section::ItalicBegin,    Section::ItalicEnd,
    Section::UnderlineBegin, Section::UnderlineEnd, Section::PreformatBegin, Section::PreformatEnd,
};
static_assert(std::size(kMarkerTemplates) == IndexOf(InlineMarker::HtmlOn));

constexpr Section S_TemplateOf(InlineMarker marker) {
    return kMarkerTemplates[IndexOf(marker)];
}

static_assert(S_TemplateOf(InlineMarker::BoldOn) == Section::BoldBegin &&
              S_TemplateOf(InlineMarker::BoldOff) == Section::BoldEnd &&
              S_TemplateOf(InlineMarker::ItalicOn) == Section::ItalicBegin &&
              S_TemplateOf(InlineMarker::ItalicOff) == Section::ItalicEnd &&
              S_TemplateOf(InlineMarker::UnderlineOn) == Section::UnderlineBegin &&
              S_TemplateOf(InlineMarker::UnderlineOff) == Section::UnderlineEnd &&
              S_TemplateOf(InlineMarker::PreformatOn) == Section::PreformatBegin &&
              S_TemplateOf(InlineMarker::PreformatOff) == Section::PreformatEnd);
// Bold, italic and underline come first, each opening at an even place and
// closing at the odd one after it: S_NoteMarker counts on it.
static_assert(IndexOf(InlineMarker::BoldOn) == 0 && IndexOf(InlineMarker::ItalicOn) == 2 &&
              IndexOf(InlineMarker::UnderlineOn) == 4 && IndexOf(InlineMarker::PreformatOn) == 6);

// The line a pass is in: where its text begins and ends, and what the pass
// has made of it so far.
struct S_Line {
    const char* start;
    const char* end;
    std::int64_t column = 0;  // output bytes since the line began or last broke
    unsigned openInline = 0;  // bold, italic and underline opened on it and not closed: bits 0, 1, 2
    bool preformat = false;   // a preformatted block is open
};

// What a line pass works on: the part's pass state and body, the templates,
// and the scan chosen for them.
template <class Scan>
struct S_Pass {
    PassState& state;
    ByteBuffer& body;
    const TemplateSet& t;
    const Scan& scan;
};

// Like StartsWith with a known prefix length; stops at the text's end, as no
// marker holds a zero byte.
bool S_HasPrefix(const char* text, const char* prefix, std::size_t length) {
    for (std::size_t i = 0; i < length; ++i) {
        if (text[i] != prefix[i]) return false;
    }
    return true;
}

// What S_MatchMarker finds where no marker stands. A place is kept as a
// plain number while the run loop looks: a std::optional<InlineMarker> there
// cost the loop 1.5 % more instructions.
constexpr int kNoMarker = -1;

// The place (InlineMarker) of the inline marker, of those whose first byte
// `candidates` names, that stands at `p`, tried in their order; kNoMarker
// when none does. With `kPadded` the eight bytes at `p` may be read even
// where the line ends sooner.
template <bool kPadded>
[[gnu::always_inline]] inline int S_MatchMarker(const TemplateSet& t, std::uint32_t candidates, const char* p,
                                                const char* lineEnd) {
    // Eight bytes of the line at once when it has them: a candidate that is
    // not the marker then fails on one compare.
    const bool wordFits = kPadded || lineEnd - p >= 8;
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
    return kNoMarker;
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

// Stores the translation of the single byte at `p` of `line`, which begins
// no marker here, and returns where the output goes on. No blank comes here:
// the loader trims markers, so none begins with one, and the run loop wraps.
[[gnu::always_inline]] inline char* S_TranslateByte(const TemplateSet& t, S_Line& line, const char* p,
                                                    char* o) {
    // Entities are stored as whole words; the room kept for each step holds them.
    const auto entity = [&](const char(&word)[9], std::size_t length) {
        std::memcpy(o, word, 8);
        return o + length;
    };
    ++line.column;
    // The hyphen first: prose has more of them than of the four others.
    if (*p == '-') {
        if (!S_IsFreeHyphen(line.start, p)) {
            *o = '-';
        } else if (!line.preformat && t.Length(Section::DashOption) > 0 && S_IsOptionHyphen(line.start, p)) {
            return S_StoreTemplate(o, t.DiskView(Section::DashOption));
        } else if (const std::string_view dash = S_DashText(t, line.preformat); !dash.empty()) {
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
// are open.
// A postfix with nothing of its kind open is told, outside the blocks.
[[gnu::always_inline]] inline void S_NoteMarker(PassState& state, const TemplateSet& t, InlineMarker marker,
                                                S_Line& line) {
    const std::size_t index = IndexOf(marker);
    if (marker < InlineMarker::PreformatOn) {
        const unsigned bit = 1u << (index >> 1);
        if ((index & 1) == 0) {
            if ((line.openInline & bit) == 0) state.Frames.InlineOpenedAt[index >> 1] = state.LineNumber;
            line.openInline |= bit;
            return;
        }
        if ((line.openInline & bit) == 0 && !line.preformat) [[unlikely]]
            NoteCloserAlone(state, t, index);
        line.openInline &= ~bit;
    } else if (marker == InlineMarker::PreformatOn) {
        if (!line.preformat) state.PreformatOpenedAt = state.LineNumber;
        line.preformat = true;
    } else if (marker == InlineMarker::PreformatOff) {
        if (!line.preformat) [[unlikely]]
            NoteCloserAlone(state, t, index);
        line.preformat = false;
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

// How the plain-line loop takes a line that may be a whole-line rule's
// (trimmed, outside the blocks): a header, its rule; a paragraph, null; or
// not at all (`general`): a directive, a name, and a line with header
// markers to warn about go the general way. The eight bytes from the
// line's start may be read (the loop's lines are padded), so its head word
// is loaded without a look at its length.
const LineRule* S_HeaderInLoop(const TemplateSet& t, std::string_view line, bool& general) {
    const auto first = static_cast<unsigned char>(line.empty() ? '\0' : line.front());
    if (t.ByteClass(first) & kLineHeadByte) {
        if (const LineRule* rule = WholeLineRule(t, line, LineHead<true>(line.data(), line.size()))) {
            general = rule->effect != LineEffect::Frame;
            return general ? nullptr : rule;
        }
    }
    const auto last = static_cast<unsigned char>(line.empty() ? '\0' : line.back());
    general = (t.ByteClass(last) & kLineTailByte) && FindHeaderSlip(t, line).has_value();
    return nullptr;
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

// The bytes among the sixteen at `at` that HTML reserves, a bit each.
unsigned S_ReservedIn16(const char* at) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
    const __m128i reserved = _mm_or_si128(
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('"')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('&'))),
        _mm_or_si128(_mm_cmpeq_epi8(bytes, _mm_set1_epi8('<')), _mm_cmpeq_epi8(bytes, _mm_set1_epi8('>'))));
    return static_cast<unsigned>(_mm_movemask_epi8(reserved));
}

// Stores `text` at `at` with the four bytes that HTML reserves escaped;
// returns the end. Sixteen bytes at a time are looked at and stored in one
// move, the output going on to the first reserved byte among them, so up to
// sixteen bytes past the end are overwritten. With `kPadded` the bytes past
// the text may be read; else its last few are copied first.
template <bool kPadded>
char* S_StoreEscaped(char* at, std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const std::size_t left = text.size() - i;
        unsigned reserved = 0;
        if (kPadded || left >= 16) {
            reserved = S_ReservedIn16(text.data() + i);
            std::memcpy(at, text.data() + i, 16);
        } else {
            char bytes[16] = {};
            CopyShort(bytes, text.data() + i, left);
            reserved = S_ReservedIn16(bytes);
            std::memcpy(at, bytes, 16);
        }
        if (left < 16) reserved &= (1u << left) - 1;
        if (reserved == 0) {
            const std::size_t count = left < 16 ? left : 16;
            at += count;
            i += count;
            continue;
        }
        const auto before = static_cast<std::size_t>(std::countr_zero(reserved));
        at += before;
        i += before;
        // Entities are stored as whole words.
        const auto entity = [&](const char(&word)[9], std::size_t length) {
            std::memcpy(at, word, 8);
            at += length;
        };
        switch (text[i++]) {
            case '"':
                entity("&quot;\0\0", 6);
                break;
            case '&':
                entity("&amp;\0\0\0", 5);
                break;
            case '<':
                entity("&lt;\0\0\0\0", 4);
                break;
            default:
                entity("&gt;\0\0\0\0", 4);
                break;
        }
    }
    return at;
}

// The most a link stores through the Link template, its text `size` bytes:
// every byte may be escaped, into six at most ("&quot;").
std::size_t S_LinkMost(const TemplateSet& t, std::size_t size, LinkKind kind) {
    return t.DiskView(Section::Link).size() +
           t.LinkPieces().count * (LinkSchemeToAdd(kind).size() + 6 * size);
}

// Stores the shown text of a link at `at` and returns the end: where it
// holds no byte that HTML reserves (`plain`, as the run scan's stops tell)
// and the bytes past it may be read, in moves of kTemplateReadAhead bytes;
// else escaped.
template <bool kPadded>
[[gnu::always_inline]] inline char* S_StoreLinkText(char* at, std::string_view text, bool plain) {
    if (kPadded && plain) {
        for (std::size_t i = 0; i < text.size(); i += kTemplateReadAhead)
            S_CopyRound<kTemplateReadAhead>(at + i, text.data() + i);
        return at + text.size();
    }
    return S_StoreEscaped<kPadded>(at, text);
}

// Stores a link through the Link template at `at`, where there is room for
// S_LinkMost and kTemplateReadAhead bytes more, and returns the end: its
// address and its text escaped, the text stored at its first place and
// copied to the others, and each piece of the template in one move where it
// is short (as from the start of a DiskView, kTemplateReadAhead bytes may be
// read from any place in one: the disk forms lie in one block, the last
// followed by that many).
template <bool kPadded>
[[gnu::always_inline]] inline char* S_StoreLinkAt(char* at, const TemplateSet& t, std::string_view text,
                                                  LinkKind kind, bool plain) {
    const std::string_view pattern = t.DiskView(Section::Link);
    const LinkPattern& pieces = t.LinkPieces();
    const std::string_view scheme = LinkSchemeToAdd(kind);
    const char* stored = nullptr;
    std::size_t storedSize = 0;
    std::size_t from = 0;
    for (std::size_t i = 0; i < pieces.count; ++i) {
        const LinkPattern::Placeholder& placeholder = pieces.placeholders[i];
        at = S_StoreTemplate(at, {pattern.data() + from, placeholder.at - from});
        if (placeholder.fill == LinkPattern::Fill::Url) {
            CopyShort(at, scheme.data(), scheme.size());
            at += scheme.size();
        }
        if (stored == nullptr) {
            stored = at;
            at = S_StoreLinkText<kPadded>(at, text, plain);
            storedSize = static_cast<std::size_t>(at - stored);
        } else {
            CopyBytes(at, stored, storedSize);
            at += storedSize;
        }
        from = placeholder.at + placeholder.length;
    }
    return S_StoreTemplate(at, {pattern.data() + from, pattern.size() - from});
}

// Stores a link at the body's end, into room made for the most it can take.
void S_StoreLink(ByteBuffer& body, const TemplateSet& t, std::string_view text, LinkKind kind) {
    if (!body.MakeRoom(S_LinkMost(t, text.size(), kind) + kTemplateReadAhead)) return;
    body.SetEnd(S_StoreLinkAt<false>(body.End(), t, text, kind, false));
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
// Each finds, in a round of kWidth bytes at `at`, its stops, and is a
// RunScanner (run_scans.h). The table scan reads byte by byte, so it finds
// the stops of a line's last bytes itself; the vector scans share
// S_TailStops of line_pass.inc, and their look-ups (scan_lookups.inc).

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
    explicit Scan(const TemplateSet& t) : t_(&t) {}
    std::uint64_t Stops(const char* at) const { return First(at, kWidth); }
    std::uint64_t TailStops(const char*, const char* at, std::size_t count) const { return First(at, count); }

  private:
    std::uint64_t First(const char* at, std::size_t count) const {
        for (std::size_t i = 0; i < count; ++i) {
            if (t_->ByteClass(static_cast<unsigned char>(at[i])) & kStopBytes) return std::uint64_t{1} << i;
        }
        return 0;
    }
    const TemplateSet* t_;
};
#include "line_pass.inc"
#undef MOVREL_TARGET

}  // namespace table

#if defined(MOVREL_X86_SCANS)

namespace sse2 {

#define MOVREL_TARGET __attribute__((target("sse2")))
using Bytes = simd::Bytes16;
#include "scan_lookups.inc"
// Sixteen bytes compared with each byte that ends a run.
using Scan = CompareScan;
#include "line_pass.inc"
#undef MOVREL_TARGET

}  // namespace sse2

namespace ssse3 {

#define MOVREL_TARGET __attribute__((target("ssse3")))
using Bytes = simd::Bytes16;
#include "scan_lookups.inc"
// Sixteen bytes looked up by their halves.
using Scan = NibbleScan;
#include "line_pass.inc"
#undef MOVREL_TARGET

}  // namespace ssse3

namespace avx2 {

// Every processor with AVX2 has BMI as well, whose count of trailing zeros
// the walk over a round's bits uses.
#define MOVREL_TARGET __attribute__((target("avx2,bmi,bmi2")))
using Bytes = simd::Bytes32;
#include "scan_lookups.inc"
// Thirty-two bytes looked up by their halves.
using Scan = NibbleScan;
#include "line_pass.inc"
#undef MOVREL_TARGET

}  // namespace avx2

#endif

// What each scan is built and run by.
struct S_ScanPass {
    void (*build)(void* bytes, const TemplateSet& templates);
    TemplatesInUse::LineBodyPass lineBody;
    // By how the templates read text (S_PlainLinesBuild).
    TemplatesInUse::PlainLinesPass plainLines[3];
};

// The passes built for each scan, in the order of RunScan; a scan not built
// here is never chosen (MachineRunScan) and has the table's.
#if defined(MOVREL_X86_SCANS)
constexpr S_ScanPass kScanPasses[] = {
    {table::S_BuildScan,
     table::S_LineBody,
     {table::S_PlainLines<false, false>, table::S_PlainLines<true, false>, table::S_PlainLines<true, true>}},
    {sse2::S_BuildScan,
     sse2::S_LineBody,
     {sse2::S_PlainLines<false, false>, sse2::S_PlainLines<true, false>, sse2::S_PlainLines<true, true>}},
    {ssse3::S_BuildScan,
     ssse3::S_LineBody,
     {ssse3::S_PlainLines<false, false>, ssse3::S_PlainLines<true, false>, ssse3::S_PlainLines<true, true>}},
    {avx2::S_BuildScan,
     avx2::S_LineBody,
     {avx2::S_PlainLines<false, false>, avx2::S_PlainLines<true, false>, avx2::S_PlainLines<true, true>}},
};
#else
constexpr S_ScanPass kTablePass{
    table::S_BuildScan,
    table::S_LineBody,
    {table::S_PlainLines<false, false>, table::S_PlainLines<true, false>, table::S_PlainLines<true, true>}};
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

// Which plain-line loop serves the templates: 0 where they read text as it
// always was; 1 where they read it as writers write it (joined paragraphs
// or lists), which the loop built for them does; 2 with links as well.
std::size_t S_PlainLinesBuild(const TemplateSet& t) {
    if (t.Length(Section::Link) > 0) return 2;
    return t.Length(Section::ParagraphJoin) > 0 || ListsOn(t) ? 1 : 0;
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
      plainLines_(S_PassOf(scan_).plainLines[S_PlainLinesBuild(templates)]) {
    S_PassOf(scan_).build(scanBytes_, templates);
}

}  // namespace movrel
