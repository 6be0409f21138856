// Checks that a conversion makes of its source on the way, for warnings that
// name the line to fix: the conversion itself does not change.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "conversion_state.h"

namespace movrel {

class TemplateSet;

// Adds the warning for the first byte of the line at CurrentLine, `length`
// bytes, that is no part of a valid UTF-8 sequence, if there is one.
void NoteInvalidUtf8(PassState& state, std::size_t length);

// A part ends: a preformatted or raw-HTML block still open is told by the
// line where it opened, as open at the end of the text or, when an
// end-of-part line ends the part (`partLine`), at the end of its part.
void NoteOpenBlocks(PassState& state, const TemplateSet& templates, bool partLine);

// A marker that does not match: `marker` of `kind` (CloserAlone,
// HeaderPostfixAlone, HeaderClosedByOther) on the line in hand, with the
// marker it goes with.
void NoteMarkerMismatch(PassState& state, SourceWarningKind kind, std::string_view marker,
                        std::string_view other);

// The inline postfix `postfix` (of kInlineMarkers) with its prefix not open.
void NoteCloserAlone(PassState& state, const TemplateSet& templates, std::size_t postfix);

// The word of a marker's shape at `at`, in the line from `lineStart` to
// `lineEnd`, when it is no marker but a slip in one.
void NoteMarkerSlip(PassState& state, const TemplateSet& templates, const char* lineStart, const char* at,
                    const char* lineEnd);

// NoteOpenInline for a line whose warnings may be kept.
void KeepOpenInline(PassState& state, const TemplateSet& templates, unsigned open);

// Bold, italic and underline prefixes of a paragraph of joined lines not
// closed after them in it, told by the lines where they opened.
void NoteOpenInParagraph(PassState& state, const TemplateSet& templates, unsigned open);

// The line's bold, italic and underline prefixes not closed after them on
// it: bit 0, 1 and 2 of `open`. Past the warnings kept, a source that leaves
// markers open on most lines only counts them, without a call.
inline void NoteOpenInline(PassState& state, const TemplateSet& templates, unsigned open) {
    if (state.Warnings.Keeps(state.LineNumber)) {
        KeepOpenInline(state, templates, open);
    } else {
        state.Warnings.Total += static_cast<std::size_t>(std::popcount(open));
    }
}

}  // namespace movrel
