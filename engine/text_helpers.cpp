#include "text_helpers.h"

#include <cstring>

namespace movrel {

char* TrimBlanks(char* text) {
    char* start = SkipBlanks(text);
    char* end = start + std::strlen(start);
    while (end > start && IsBlank(end[-1])) {
        --end;
        *end = '\0';
    }
    return start;
}

bool StartsWith(const char* text, const char* prefix) {
    if (*prefix == '\0') return false;
    while (*prefix != '\0') {
        if (*text != *prefix) return false;
        ++text;
        ++prefix;
    }
    return true;
}

char* AppendIfFits(char* destination, const char* piece, std::uint32_t limit) {
    const std::size_t have = std::strlen(destination);
    const std::size_t add = std::strlen(piece);
    if (have + add > limit) return destination;
    std::memcpy(destination + have, piece, add + 1);
    return destination;
}

}  // namespace movrel
