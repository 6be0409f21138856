// The line loop of one document part as TranslatePart runs it, without its
// plain-line loop: every line through ReadSourceLine and TranslateLine. The
// plain-line loop only takes lines faster, so the tests and the fuzzer hold
// it to this.
#pragma once

#include <cstddef>
#include <string_view>

#include "conversion_state.h"
#include "line_directives.h"
#include "part_translation.h"
#include "source_checks.h"
#include "template_set.h"
#include "text_input.h"

namespace movrel::testing {

template <class AfterLine>
PartEnd GeneralPart(ConversionState& state, const TemplateSet& templates, TextInput& input,
                    AfterLine&& afterLine) {
    const std::string_view eofMarker = templates.View(Section::EofMarker);
    while (!input.EndOfFile()) {
        const std::size_t length = ReadSourceLine(state, input);
        if (input.ReadFailed()) return PartEnd::ReadFault;
        if (OutOfMemory(state)) return PartEnd::MemoryFault;
        if (std::string_view(state.CurrentLine, length) == eofMarker) {
            NoteOpenBlocks(state, templates, true);
            return PartEnd::Marker;
        }
        TranslateLine(state, templates, length);
        if (OutOfMemory(state)) return PartEnd::MemoryFault;
        if (afterLine()) return PartEnd::Stopped;
    }
    NoteOpenBlocks(state, templates, false);
    return PartEnd::EndOfInput;
}

}  // namespace movrel::testing
