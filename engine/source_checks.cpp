/*
 * Turns faults seen in a source line, block or paragraph into SourceWarning records in the
 * PassState's Warnings. Each check first asks Warnings.Count with the line to blame, and only when
 * that returns true builds a record and hands it to Warnings.Keep. Most checks blame LineNumber,
 * the line in hand; those for blocks and joined paragraphs use the opening line stored in the
 * state, so that must be set when the marker opens. Marker texts come from the TemplateSet, so
 * warnings show the configured spelling.
 */
#include "source_checks.h"

#include <bit>
#include <cstring>

#include "template_set.h"
#include "text_helpers.h"

namespace movrel {

namespace {

// Keeps a warning about `marker` that Warnings.Count let through.
void S_KeepMarker(PassState& state, SourceWarningKind kind, std::int64_t line, std::string_view marker,
                  std::string_view other = {}) {
    SourceWarning warning;
    warning.line = line;
    warning.kind = kind;
    warning.marker.assign(marker);
    warning.other.assign(other);
    state.Warnings.Keep(std::move(warning));
}

void S_NoteMarker(PassState& state, SourceWarningKind kind, std::int64_t line, std::string_view marker) {
    if (state.Warnings.Count(line)) S_KeepMarker(state, kind, line, marker);
}

}  // namespace

void NoteInvalidUtf8(PassState& state, std::size_t length) {
    const char* const text = state.CurrentLine;
    std::size_t i = 0;
    for (;;) {
        // Eight plain bytes at a time up to the first that is not, after
        // each sequence too: a line of prose holds a few among many.
        for (std::uint64_t word; i + 8 <= length; i += 8) {
            std::memcpy(&word, text + i, 8);
            // The mask tests the top bit of all eight bytes at once, so byte order does not
            // matter. On a hit, i stays at the start of the word and the byte loop below steps to
            // the exact place.
            if ((word & 0x8080808080808080ull) != 0) break;
        }
        while (i < length && static_cast<unsigned char>(text[i]) < 0x80) ++i;
        if (i >= length) return;
        const std::size_t sequence = Utf8SequenceLength(text + i, length - i);
        if (sequence > 0) {
            i += sequence;
            continue;
        }
        // Returns whether or not the warning is kept, so a line gives at most one however many bad
        // bytes it holds.
        if (!state.Warnings.Count(state.LineNumber)) return;
        SourceWarning warning;
        warning.line = state.LineNumber;
        const char* const lineStart = state.LineStart != nullptr ? state.LineStart : text;
        // Counted in bytes from 1 and from LineStart, which lies before the trimmed blanks: with
        // two blanks cut off and the bad byte at i = 3, the column is 2 + 3 + 1 = 6.
        warning.column = static_cast<std::uint32_t>(text + i - lineStart + 1);
        warning.kind = SourceWarningKind::InvalidUtf8;
        warning.byte = static_cast<unsigned char>(text[i]);
        state.Warnings.Keep(std::move(warning));
        return;
    }
}

void NoteOpenBlocks(PassState& state, const TemplateSet& templates, bool partLine) {
    const SourceWarningKind kind =
        partLine ? SourceWarningKind::BlockNotClosedInPart : SourceWarningKind::BlockNotClosed;
    if (state.PreformatMode)
        S_NoteMarker(state, kind, state.PreformatOpenedAt, templates.View(Section::PreformatMarkerPrefix));
    if (state.HtmlMode)
        S_NoteMarker(state, kind, state.HtmlOpenedAt, templates.View(Section::HtmlMarkerPrefix));
}

void NoteMarkerMismatch(PassState& state, SourceWarningKind kind, std::string_view marker,
                        std::string_view other) {
    if (state.Warnings.Count(state.LineNumber)) S_KeepMarker(state, kind, state.LineNumber, marker, other);
}

// The index must be that of a postfix, so at least 1: with 0, the subtraction would wrap round to
// a huge index.
void NoteCloserAlone(PassState& state, const TemplateSet& templates, std::size_t postfix) {
    // Each postfix follows its prefix in the order markers are tried.
    NoteMarkerMismatch(state, SourceWarningKind::CloserAlone, templates.View(kInlineMarkers[postfix]),
                       templates.View(kInlineMarkers[postfix - 1]));
}

void NoteMarkerSlip(PassState& state, const TemplateSet& templates, const char* lineStart, const char* at,
                    const char* lineEnd) {
    const MarkerSpelling& spelling = templates.Spelling();
    const std::string_view word = spelling.WordAt({lineStart, static_cast<std::size_t>(lineEnd - lineStart)},
                                                  static_cast<std::size_t>(at - lineStart));
    if (word.empty()) return;
    const std::string_view meant = spelling.Nearest(word);
    if (meant.empty()) return;
    NoteMarkerMismatch(state, SourceWarningKind::UnknownMarker, word, meant);
}

// In the order of the bits of `open`; a bit above 2 would index past the end.
constexpr Section kPrefixes[3] = {Section::BoldMarkerPrefix, Section::ItalicMarkerPrefix,
                                  Section::UnderlineMarkerPrefix};

void NoteOpenInParagraph(PassState& state, const TemplateSet& templates, unsigned open) {
    // Clears the lowest set bit each round: 5 (binary 101) gives bit 0, bold, then 4 gives bit 2,
    // underline.
    for (; open != 0; open &= open - 1) {
        const int bit = std::countr_zero(open);
        const std::int64_t line = state.Frames.InlineOpenedAt[bit];
        if (state.Warnings.Count(line))
            S_KeepMarker(state, SourceWarningKind::InlineNotClosedInParagraph, line,
                         templates.View(kPrefixes[bit]));
    }
}

void KeepOpenInline(PassState& state, const TemplateSet& templates, unsigned open) {
    for (; open != 0; open &= open - 1) {
        // Goes on instead of returning, so that Count is asked for each remaining marker too, just
        // as NoteOpenInline adds the full number of bits to Total.
        if (!state.Warnings.Count(state.LineNumber)) continue;
        S_KeepMarker(state, SourceWarningKind::InlineNotClosed, state.LineNumber,
                     templates.View(kPrefixes[std::countr_zero(open)]));
    }
}

}  // namespace movrel
