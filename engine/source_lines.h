// Reading one source line the general way: the line split of the input,
// then the trim the modes of the part ask for.
#pragma once

#include <cstddef>
#include <cstring>

#include "conversion_state.h"
#include "text_helpers.h"
#include "text_input.h"

namespace movrel {

// ReadSourceLine where no memory was left for the line: CurrentLine gets an
// empty text, or none when not even one byte could be had; returns 0. The
// caller sees the failed buffer and stops.
inline std::size_t NoLineForLackOfMemory(PassState& pass) {
    ByteBuffer& line = pass.LineBuffer;
    if (line.Capacity() > 0) line.Data()[0] = '\0';
    pass.CurrentLine = line.Capacity() > 0 ? line.Data() : nullptr;
    return 0;
}

// Reads the next line of `input` (in place in its block, or into LineBuffer
// when it crosses the block) and points CurrentLine at the
// text the translation sees: trimmed at both ends outside the blocks, as read
// in a preformatted block, and with its leading blanks in a raw-HTML block.
// A zero byte ends the line's text. LineBuffer grows as long lines need it.
// Returns the length of the text at CurrentLine. Inline: it runs for every
// line, and most of it is a few compares.
inline std::size_t ReadSourceLine(PassState& pass, TextInput& input) {
    std::size_t length = 0;
    bool zeroFree = true;
    char* const text = input.NextLine(pass.LineBuffer, length, zeroFree);
    ++pass.LineNumber;
    pass.LineStart = text;
    if (text == nullptr) return NoLineForLackOfMemory(pass);
    if (!zeroFree) length = std::strlen(text);  // the text ends at its first zero byte
    char* start = text;
    char* end = text + length;
    if (!pass.PreformatMode) {
        start = SkipBlanks(text);
        while (end > start && IsBlank(end[-1])) *--end = '\0';
    }
    if (pass.HtmlMode) start = text;
    pass.CurrentLine = start;
    return static_cast<std::size_t>(end - start);
}

}  // namespace movrel
