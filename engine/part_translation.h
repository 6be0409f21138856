// The line loop of one document part, shared by the conversion of a whole
// file on one thread and by the workers that convert its parts side by side,
// so both turn the same lines into the same bytes.
#pragma once

#include <optional>
#include <string_view>
#include <type_traits>

#include "conversion_state.h"
#include "inline_translation.h"
#include "line_directives.h"
#include "source_checks.h"
#include "source_lines.h"
#include "template_set.h"
#include "text_input.h"

namespace movrel {

enum class PartEnd {
    Marker,      // an end-of-part marker line was read; the next part follows it
    EndOfInput,  // the source has no more lines
    ReadFault,
    MemoryFault,
    Stopped,  // `afterLine` asked to stop
};

// A new document part starts empty, with no block open and left alignment.
inline void StartPart(PartState& state) {
    state.OutputBuffer.Clear();
    state.BlankRun = 1;
    state.HtmlMode = false;
    state.PreformatMode = false;
    state.Alignment = kAlignLeft;
    state.Frames = {};
}

inline bool OutOfMemory(const PartState& state) {
    return state.LineBuffer.Failed() || state.OutputBuffer.Failed();
}

// A part ends: what its lines left open is closed, and a block still open
// told. Returns how the part ends, `end` unless the body found no room.
inline PartEnd FinishPart(PartState& state, const TemplatesInUse& templates, PartEnd end) {
    CloseFrames(state, templates.Set());
    NoteOpenBlocks(state, templates.Set(), end == PartEnd::Marker);
    return OutOfMemory(state) ? PartEnd::MemoryFault : end;
}

// Reads one line the general way and, unless it ends the part, translates
// it into the body. Returns how the part ends when the line ends it or a
// fault does, else nothing.
inline std::optional<PartEnd> TranslateNextLine(PartState& state, const TemplatesInUse& templates,
                                                TextInput& input) {
    const std::size_t length = ReadSourceLine(state, input);
    if (input.ReadFailed()) return PartEnd::ReadFault;
    if (OutOfMemory(state)) return PartEnd::MemoryFault;
    if (std::string_view(state.CurrentLine, length) == templates.Set().View(Section::EofMarker)) {
        return FinishPart(state, templates, PartEnd::Marker);
    }
    TranslateLine(state, templates, length);
    if (OutOfMemory(state)) return PartEnd::MemoryFault;
    return std::nullopt;
}

// Reads and translates lines into the body until the part ends. After every
// translated line `afterLine()` runs, unless `idle` says it has nothing to
// do; when it returns true the part stops.
template <class AfterLine>
PartEnd TranslatePart(PartState& state, const TemplatesInUse& templates, TextInput& input,
                      AfterLine&& afterLine, const HookIdle* idle = nullptr) {
    using Hook = std::remove_reference_t<AfterLine>;
    const LineHook hook{[](void* context) { return (*static_cast<Hook*>(context))(); },
                        const_cast<void*>(static_cast<const void*>(&afterLine)), idle};
    while (!input.EndOfFile()) {
        // Most lines are prose, taken by the plain-line loop; whatever else
        // comes is taken here, a line at a time.
        switch (templates.TranslatePlainLines(state, input, hook)) {
            case PlainLinesEnd::OtherLine:
                break;
            case PlainLinesEnd::Stopped:
                return PartEnd::Stopped;
            case PlainLinesEnd::MemoryFault:
                return PartEnd::MemoryFault;
        }
        if (const std::optional<PartEnd> end = TranslateNextLine(state, templates, input)) return *end;
        if (afterLine()) return PartEnd::Stopped;
    }
    return FinishPart(state, templates, PartEnd::EndOfInput);
}

}  // namespace movrel
