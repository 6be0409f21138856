#include "conversion_state.h"

#include <algorithm>
#include <cstring>

#include "text_helpers.h"
#include "text_input.h"

namespace movrel {

ConversionState State;

void SetStatus(ConversionState& state, std::string_view message, std::string_view detail) {
    const std::size_t first = std::min(message.size(), kStatusCapacity);
    const std::size_t second = std::min(detail.size(), kStatusCapacity - first);
    // An empty view may have no bytes behind it at all, which memcpy must not be given.
    if (first > 0) std::memcpy(state.StatusText, message.data(), first);
    if (second > 0) std::memcpy(state.StatusText + first, detail.data(), second);
    state.StatusText[first + second] = '\0';
}

void SetName(char (&name)[kNameCapacity + 1], const char* text) {
    const std::size_t length = strnlen(text, kNameCapacity);
    std::memcpy(name, text, length);
    name[length] = '\0';
}

namespace {

// TrimBlanks for a text whose length is known, so it is not measured again.
char* S_TrimBlanks(char* text, std::size_t length) {
    char* const start = SkipBlanks(text);
    char* end = text + length;
    while (end > start && IsBlank(end[-1])) *--end = '\0';
    return start;
}

}  // namespace

void ReadSourceLine(ConversionState& state, TextInput& input) {
    ByteBuffer& line = state.LineBuffer;
    std::size_t length = 0;
    bool zeroFree = true;
    char* const text = input.NextLine(line, length, zeroFree);
    if (text == nullptr) {
        // Out of memory: the caller sees the failed buffer and stops; it gets
        // an empty line, or none when not even one byte could be had.
        if (line.Capacity() > 0) line.Data()[0] = '\0';
        state.CurrentLine = line.Capacity() > 0 ? line.Data() : nullptr;
        return;
    }
    if (state.PreformatMode) {
        state.CurrentLine = text;
    } else if (zeroFree) {
        state.CurrentLine = S_TrimBlanks(text, length);
    } else {
        state.CurrentLine = TrimBlanks(text);
    }
    if (state.HtmlMode) state.CurrentLine = text;
}

}  // namespace movrel
