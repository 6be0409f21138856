// Checks that a conversion makes of its source on the way, for warnings that
// name the line to fix: the conversion itself does not change.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>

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

// NoteOpenInline for a line whose warnings may be kept.
void KeepOpenInline(PassState& state, const TemplateSet& templates, unsigned open);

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
