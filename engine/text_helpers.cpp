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

std::string LinkTo(std::string_view path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string link;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if ((byte >= 'a' && byte <= 'z') || (byte >= 'A' && byte <= 'Z') || (byte >= '0' && byte <= '9') ||
            byte == '-' || byte == '.' || byte == '_' || byte == '~' || byte == '/') {
            link += c;
        } else {
            link += '%';
            link += kDigits[byte >> 4];
            link += kDigits[byte & 15];
        }
    }
    return link;
}

std::size_t Utf8SequenceLength(const char* text, std::size_t size) {
    const auto byte = [text](std::size_t i) { return static_cast<unsigned char>(text[i]); };
    if (size == 0) return 0;
    const unsigned char lead = byte(0);
    std::size_t length;
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        if (lead == 0xE0) low = 0xA0;
        if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        if (lead == 0xF0) low = 0x90;
        if (lead == 0xF4) high = 0x8F;
    } else {
        return 0;
    }
    if (size < length || byte(1) < low || byte(1) > high) return 0;
    for (std::size_t i = 2; i < length; ++i) {
        if (byte(i) < 0x80 || byte(i) > 0xBF) return 0;
    }
    return length;
}

namespace {

char S_Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool S_HasLowerPrefix(const char* text, std::size_t size, const char* prefix) {
    const std::size_t length = std::strlen(prefix);
    if (size < length) return false;
    for (std::size_t i = 0; i < length; ++i) {
        if (S_Lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

}  // namespace

FrameCharset CharsetOf(const char* frame, std::size_t size) {
    FrameCharset found = FrameCharset::None;
    for (std::size_t at = 0; at + 7 <= size; ++at) {
        if (!S_HasLowerPrefix(frame + at, size - at, "charset")) continue;
        std::size_t p = at + 7;
        while (p < size && (frame[p] == '=' || frame[p] == '"' || frame[p] == '\'' || frame[p] == ' ')) ++p;
        if (S_HasLowerPrefix(frame + p, size - p, "utf-8") || S_HasLowerPrefix(frame + p, size - p, "utf8"))
            return FrameCharset::Utf8;
        found = FrameCharset::Other;
    }
    return found;
}

bool DeclaresUtf8(const char* frame, std::size_t size) {
    return CharsetOf(frame, size) == FrameCharset::Utf8;
}

char* AppendIfFits(char* destination, const char* piece, std::uint32_t limit) {
    const std::size_t have = std::strlen(destination);
    const std::size_t add = std::strlen(piece);
    if (have + add > limit) return destination;
    std::memcpy(destination + have, piece, add + 1);
    return destination;
}

}  // namespace movrel
