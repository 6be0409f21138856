// Small operations on zero-terminated 8-bit texts. A blank is any byte from
// 1 to 32, taken unsigned; the zero byte ends a text and is never a blank.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace movrel {

inline bool IsBlank(char c) {
    const auto u = static_cast<unsigned char>(c);
    return u >= 1 && u <= 32;
}

// Returns the first non-blank byte of `text`; trailing blanks are overwritten
// with zero bytes in place. Leading blanks stay in front of the result.
char* TrimBlanks(char* text);

// Returns the first non-blank byte of `text`, changing nothing.
inline const char* SkipBlanks(const char* text) {
    while (IsBlank(*text)) ++text;
    return text;
}
inline char* SkipBlanks(char* text) {
    while (IsBlank(*text)) ++text;
    return text;
}

// True when `prefix` is not empty and `text` begins with it, byte for byte.
bool StartsWith(const char* text, const char* prefix);

// Length of the valid UTF-8 sequence at the start of the `size` bytes at
// `text`, or 0 when they begin with none (overlong forms, surrogates and
// code points past U+10FFFF are none).
std::size_t Utf8SequenceLength(const char* text, std::size_t size);

// A relative path as a link in an attribute: every byte but letters,
// digits, "-._~" and "/" percent-encoded, so that no file name can end the
// attribute or read as a scheme.
std::string LinkTo(std::string_view path);

// `text` with every `placeholder` in it replaced by `value`, from left to
// right; a value is never searched again.
std::string ReplacedAll(std::string_view text, std::string_view placeholder, std::string_view value);

// The character set an HTML frame declares by its first charset attribute
// ("charset=", letter case ignored): UTF-8 ("utf-8" or "utf8"), another one,
// or none.
enum class FrameCharset { None, Utf8, Other };
FrameCharset CharsetOf(const char* frame, std::size_t size);
bool DeclaresUtf8(const char* frame, std::size_t size);

// The error number for a file that opens but is no regular file (a FIFO, a
// device, a socket), for which the system has none; a directory is EISDIR.
inline constexpr int kNotRegularFile = -1;

// The words for the error number `error`: the system's, or ours for kNotRegularFile.
const char* ReasonOf(int error);

// Appends `piece` to `destination` only if the result holds at most `limit`
// characters; otherwise leaves `destination` as it was. Returns `destination`.
char* AppendIfFits(char* destination, const char* piece, std::uint32_t limit);

}  // namespace movrel
