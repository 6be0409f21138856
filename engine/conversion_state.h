// The one record of per-file and cross-line state that the engine and the
// front ends share, and the two operations on it that every stage uses:
// reading a source line and appending to the body.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "text_helpers.h"
#include "text_input.h"

namespace movrel {

class DocumentRecord;
class TemplateCache;

inline constexpr std::size_t kNameCapacity = 256;    // characters of Title and Author
inline constexpr std::size_t kStatusCapacity = 255;  // characters of StatusText

// What the last conversion came to; StatusText words it for the user.
enum class ConversionResult : std::uint8_t {
    None,  // no conversion has ended yet
    Ok,
    OkSplit,
    Stopped,
    ConfigFault,  // the template file could not be read
    ReadFault,    // the source could not be read
    WriteFault,   // a document could not be written
    MemoryFault,
};

enum Alignment : std::int32_t { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };

// What a source does that gives a broken document while converting fine.
enum class SourceWarningKind : std::uint8_t {
    BlockNotClosed,        // a preformatted or raw-HTML block still open where the text ends
    BlockNotClosedInPart,  // the same where an end-of-part line ends its document
    InlineNotClosed,       // a bold, italic or underline prefix without its postfix after it on the line
    InvalidUtf8,           // templates that declare UTF-8, a line that is not
};

struct SourceWarning {
    std::int64_t line = 0;     // 1-based, of the source; for a block, where it opened
    std::uint32_t column = 0;  // 1-based byte column in the line as read; InvalidUtf8 only
    SourceWarningKind kind = SourceWarningKind::InvalidUtf8;
    unsigned char byte = 0;  // InvalidUtf8: the first byte that is no part of a valid sequence
    std::string marker;      // the marker as the template file writes it (opening block or prefix)
};

// The warnings of one source: the kKept of lowest line number, and how many
// there were in all.
struct SourceWarnings {
    static constexpr std::size_t kKept = 10;
    std::vector<SourceWarning> Kept;  // in no particular order
    std::size_t Total = 0;

    // Counts a warning on `line`; true when it is to be kept, by Keep, so
    // that one left out costs no more than the count.
    bool Count(std::int64_t line) {
        ++Total;
        return Keeps(line);
    }
    // Whether a warning on `line` would be kept now.
    bool Keeps(std::int64_t line) const { return Kept.size() < kKept || line < lastKept_; }
    void Keep(SourceWarning warning);
    // Takes in the warnings of a part converted on its own, whose line 1 is
    // line `lineOffset` + 1 of the source.
    void Merge(SourceWarnings&& part, std::int64_t lineOffset);
    void Clear() {
        Kept.clear();
        Total = 0;
        lastKept_ = 0;
    }

  private:
    std::int64_t lastKept_ = 0;  // the highest line among Kept
};

struct ConversionState {
    // The body block's first size; it grows beyond it, so no body is ever cut.
    static constexpr std::uint32_t OutputCapacity = 4194304;

    char Author[kNameCapacity + 1] = {};
    char Title[kNameCapacity + 1] = {};
    // Whether a "$title" line of the source in hand set Title; cleared when
    // a conversion starts. A batch tells by it that a title was carried.
    bool TitleGiven = false;
    ByteBuffer LineBuffer;
    char* CurrentLine = nullptr;
    // The body of the document part in hand, as it goes to disk: every line
    // break a CR LF pair.
    ByteBuffer OutputBuffer;
    std::int32_t Alignment = kAlignLeft;
    bool HtmlMode = false;
    bool PreformatMode = false;
    std::int64_t BlankRun = 0;
    std::int32_t ProgressPercent = 0;
    std::int64_t FileSize = 0;
    std::int64_t BytesRead = 0;
    bool StopRequested = false;
    char StatusText[kStatusCapacity + 1] = {};
    ConversionResult Result = ConversionResult::None;
    // Lines read of the source so far (of the part, for a part converted on
    // its own), so the one in hand is number LineNumber; LineStart is where
    // it begins as read, before any trim.
    std::int64_t LineNumber = 0;
    const char* LineStart = nullptr;
    // Where the open preformatted and raw-HTML blocks opened.
    std::int64_t PreformatOpenedAt = 0;
    std::int64_t HtmlOpenedAt = 0;
    // Cleared when a conversion starts.
    SourceWarnings Warnings;
    // Why the last conversion failed, for a front end that can show more
    // than StatusText: "<path>: <the system's words>". Cleared when a
    // conversion starts; empty after one that succeeded.
    std::string FaultReason;

    // Called after every translated line so a front end can serve its window
    // (and set StopRequested); null means there is nothing to serve.
    void (*ProcessMessages)(void* context) = nullptr;
    void* ProcessMessagesContext = nullptr;
    // A flag that a signal handler sets: once it is not 0, the file in hand
    // stops after its line as on StopRequested. Looked at without a call, so
    // a front end with no window to serve leaves ProcessMessages null.
    const volatile std::sig_atomic_t* StopSignal = nullptr;

    // The running batch's record of who wrote which document; null outside a
    // batch, where every document may be replaced.
    DocumentRecord* Documents = nullptr;
    // The running batch's knowledge of the template file it read, so an
    // unchanged file is not read again for every source; null outside a
    // batch, where every source reads it.
    TemplateCache* TemplateFile = nullptr;
    std::size_t OutputLength() const { return OutputBuffer.Length(); }
};

// The application's one conversion state, shared by the engine and the window.
extern ConversionState State;

inline void AppendOutput(ConversionState& state, std::string_view text) {
    state.OutputBuffer.Append(text);
}

// Replaces StatusText by `message` followed by `detail`, keeping the first 255 bytes.
void SetStatus(ConversionState& state, std::string_view message, std::string_view detail = {});

// Sets Result, and StatusText as SetStatus does.
void SetResult(ConversionState& state, ConversionResult result, std::string_view message,
               std::string_view detail = {});

// Sets FaultReason to "<path>: <words>".
void SetFaultReason(ConversionState& state, std::string_view path, std::string_view words);
// The same with the system's words for the error number `error`.
void SetFaultReason(ConversionState& state, std::string_view path, int error);

// Copies at most 256 characters of `text` into a Title or Author buffer.
void SetName(char (&name)[kNameCapacity + 1], const char* text);

// ReadSourceLine where no memory was left for the line: CurrentLine gets an
// empty text, or none when not even one byte could be had; returns 0. The
// caller sees the failed buffer and stops.
std::size_t NoLineForLackOfMemory(ConversionState& state);

// Reads the next line of `input` (in place in its block, or into LineBuffer
// when it crosses the block) and points CurrentLine at the
// text the translation sees: trimmed at both ends outside the blocks, as read
// in a preformatted block, and with its leading blanks in a raw-HTML block.
// A zero byte ends the line's text. LineBuffer grows as long lines need it.
// Returns the length of the text at CurrentLine. Inline: it runs for every
// line, and most of it is a few compares.
inline std::size_t ReadSourceLine(ConversionState& state, TextInput& input) {
    std::size_t length = 0;
    bool zeroFree = true;
    char* const text = input.NextLine(state.LineBuffer, length, zeroFree);
    ++state.LineNumber;
    state.LineStart = text;
    if (text == nullptr) return NoLineForLackOfMemory(state);
    if (!zeroFree) length = std::strlen(text);  // the text ends at its first zero byte
    char* start = text;
    char* end = text + length;
    if (!state.PreformatMode) {
        start = SkipBlanks(text);
        while (end > start && IsBlank(end[-1])) *--end = '\0';
    }
    if (state.HtmlMode) start = text;
    state.CurrentLine = start;
    return static_cast<std::size_t>(end - start);
}

}  // namespace movrel
