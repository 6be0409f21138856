/*
 * Trims, matches, joins and escapes 8-bit texts, and recognises UTF-8 by its bytes or by the
 * charset an HTML frame declares. No state is kept between calls. Functions given a bare pointer
 * rely on a zero byte to stop, while those given a size stay within it. Charset detection finds
 * the word, skips spaces, cuts out the value and compares it whole.
 */
#include "text_helpers.h"

#include <cstring>
#include <string_view>

namespace movrel {

char* TrimBlanks(char* text) {
    char* start = SkipBlanks(text);
    char* end = start + std::strlen(start);
    // A text of blanks alone leaves start at its zero byte, equal to end, so the loop does not run
    // and the result is empty.
    while (end > start && IsBlank(end[-1])) {
        --end;
        *end = '\0';
    }
    return start;
}

const char* ReasonOf(int error) {
    return error == kNotRegularFile ? "Not a regular file" : std::strerror(error);
}

bool StartsWith(const char* text, const char* prefix) {
    // Without this test the loop would not run for an empty prefix and every text would match.
    if (*prefix == '\0') return false;
    while (*prefix != '\0') {
        // A text shorter than the prefix fails here at its zero byte, so nothing past its end is
        // read.
        if (*text != *prefix) return false;
        ++text;
        ++prefix;
    }
    return true;
}

std::string ReplacedAll(std::string_view text, std::string_view placeholder, std::string_view value) {
    std::string replaced;
    for (std::size_t at = 0;;) {
        const std::size_t found = text.find(placeholder, at);
        // With no match left, found - at is far larger than the rest, and substr cuts it down to
        // what remains.
        replaced.append(text.substr(at, found - at));
        if (found == std::string_view::npos) return replaced;
        replaced.append(value);
        at = found + placeholder.size();
    }
}

std::string LinkTo(std::string_view path) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    std::string link;
    for (const char c : path) {
        // Taken unsigned, since a negative char would index outside kDigits; a space (32) gives
        // digits 2 and 0, hence "%20".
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
    // Bounds for the second byte alone, narrowed for four leads: E0 80 80 fails because 0x80 is
    // below 0xA0, and ED A0 80 (U+D800) because 0xA0 is above 0x9F.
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
    // The size is tested first, so a sequence cut off by the end is refused before its missing
    // bytes are read.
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
        // Only the text is lowered; the prefix must already be in lower case.
        if (S_Lower(text[i]) != prefix[i]) return false;
    }
    return true;
}

// A byte of a name or a character set's label.
bool S_IsNameByte(char c) {
    const char lower = S_Lower(c);
    return (lower >= 'a' && lower <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' || c == '.' ||
           c == ':';
}

std::size_t S_SkipSpaces(const char* text, std::size_t size, std::size_t at) {
    while (at < size &&
           (text[at] == ' ' || text[at] == '\t' || text[at] == '\n' || text[at] == '\r' || text[at] == '\f'))
        ++at;
    return at;
}

bool S_EqualsLower(std::string_view text, std::string_view lower) {
    // The prefix match measures `lower` with strlen, so it must view a zero-terminated text, as
    // the literals passed here do.
    return text.size() == lower.size() && S_HasLowerPrefix(text.data(), text.size(), lower.data());
}

}  // namespace

FrameCharset CharsetOf(const char* frame, std::size_t size) {
    // As a browser reads a meta element: the first "charset" that stands as
    // a word and is followed by "=" names the set; the word elsewhere in the
    // frame ("no charset here") names none.
    for (std::size_t at = 0; at + 7 <= size; ++at) {
        if (!S_HasLowerPrefix(frame + at, size - at, "charset")) continue;
        // Refuses the tail of a longer name, such as "accept-charset", where the byte before is
        // "-".
        if (at > 0 && S_IsNameByte(frame[at - 1])) continue;
        std::size_t p = S_SkipSpaces(frame, size, at + 7);
        if (p == size || frame[p] != '=') continue;
        p = S_SkipSpaces(frame, size, p + 1);
        if (p < size && (frame[p] == '"' || frame[p] == '\'')) ++p;
        std::size_t end = p;
        while (end < size && S_IsNameByte(frame[end])) ++end;
        const std::string_view value(frame + p, end - p);
        // The first declaration decides, even with an empty value, which counts as Other.
        return S_EqualsLower(value, "utf-8") || S_EqualsLower(value, "utf8") ? FrameCharset::Utf8
                                                                             : FrameCharset::Other;
    }
    return FrameCharset::None;
}

bool DeclaresUtf8(const char* frame, std::size_t size) {
    return CharsetOf(frame, size) == FrameCharset::Utf8;
}

char* AppendIfFits(char* destination, const char* piece, std::uint32_t limit) {
    const std::size_t have = std::strlen(destination);
    const std::size_t add = std::strlen(piece);
    // The limit leaves out the zero byte: "abc" and "de" fit a limit of 5 but fill 6 bytes.
    if (have + add > limit) return destination;
    std::memcpy(destination + have, piece, add + 1);
    return destination;
}

}  // namespace movrel
