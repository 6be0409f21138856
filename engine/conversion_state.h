// The format's record of one conversion, made of the pieces its stages
// take: the pass state of a document part, the names its lines set, its
// body, the progress a front end follows and the outcome. Whoever runs a
// batch owns one; nothing of it is process-wide. Also the operations on the
// body and the names that every stage uses.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "byte_buffer.h"
#include "list_items.h"
#include "template_set.h"

namespace movrel {

inline constexpr std::size_t kNameCapacity = 256;    // characters of Title and Author
inline constexpr std::size_t kStatusCapacity = 255;  // characters of StatusText

// What became of one source, for the engine and the batch alike: the
// results of a conversion, and the two ways a batch passes a line over.
enum class ResultKind : std::uint8_t {
    Ok,
    OkSplit,
    Stopped,
    ConfigFault,  // the template file could not be read
    ReadFault,    // the source could not be read
    WriteFault,   // a document could not be written
    MemoryFault,
    InternalFault,  // an exception other than the lack of memory; StatusText names it
    PassedOver,     // a result line of an earlier batch, never a source
    TemplateFile,   // the template file in use, never a source
};

// What a source does that gives a broken document while converting fine.
enum class SourceWarningKind : std::uint8_t {
    BlockNotClosed,        // a preformatted or raw-HTML block still open where the text ends
    BlockNotClosedInPart,  // the same where an end-of-part line ends its document
    InlineNotClosed,       // a bold, italic or underline prefix without its postfix after it on the line
    InlineNotClosedInParagraph,  // the same in a paragraph of joined lines
    InvalidUtf8,                 // templates that declare UTF-8, a line that is not
    CloserAlone,                 // a postfix (or a quote's closing line) with nothing of its kind open
    HeaderPostfixAlone,          // a line ends with a header postfix but does not begin with its prefix
    HeaderClosedByOther,         // a line begins with one header's prefix and ends with the other's postfix
    UnknownMarker,               // a word of a marker's shape that is none, near one
};

struct SourceWarning {
    std::int64_t line = 0;     // 1-based, of the source; for a block, where it opened
    std::uint32_t column = 0;  // 1-based byte column in the line as read; InvalidUtf8 only
    SourceWarningKind kind = SourceWarningKind::InvalidUtf8;
    unsigned char byte = 0;  // InvalidUtf8: the first byte that is no part of a valid sequence
    std::string marker;      // the marker as the template file writes it (opening block or prefix),
                             // or for UnknownMarker the word as the source writes it
    std::string other;       // the marker it goes with: the prefix a postfix lacks, the
                             // postfix that closes another's prefix, the marker most likely meant
};

// The warnings of one source: the kKept of lowest line number, and how many
// there were in all.
struct SourceWarnings {
    static constexpr std::size_t kKept = 10;
    std::vector<SourceWarning> Kept;  // by line, and on one line in the order they came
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

// What the lines of a part open for later lines to close. A part starts
// with none (StartPart).
struct OpenFrames {
    std::int32_t QuoteDepth = 0;  // quotes opened and not closed
    // A paragraph of joined lines, or a list item, whose End, PendingEnd,
    // is not stored yet: the next ordinary line (for an item, the next
    // indented one) joins it, any other line stores the End first.
    bool Pending = false;
    Section PendingEnd = Section::ParagraphLeftEnd;
    // Bold, italic and underline open in the pending paragraph (bits 0, 1
    // and 2), and the line where each of them opened last.
    unsigned OpenInline = 0;
    std::int64_t InlineOpenedAt[3] = {};
    // The list open, whose End a line that is no item of it stores first;
    // ItemInBlock where its last item left a block open, whose closing line
    // stores List.Item.End.
    ListKind List = ListKind::None;
    bool ItemInBlock = false;
};

// The pass state of one document part: what the line pass carries from one
// line to the next. Every part starts with the same modes (StartPart); the
// line count and the warnings run on through the parts of a source.
struct PassState {
    std::int32_t Alignment = kAlignLeft;
    bool HtmlMode = false;
    bool PreformatMode = false;
    std::int64_t BlankRun = 0;
    // Holds the line in hand where it does not lie whole in the input's block.
    ByteBuffer LineBuffer;
    char* CurrentLine = nullptr;
    // Lines read of the source so far (of the part, for a part converted on
    // its own), so the one in hand is number LineNumber; LineStart is where
    // it begins as read, before any trim.
    std::int64_t LineNumber = 0;
    const char* LineStart = nullptr;
    // Where the open preformatted and raw-HTML blocks opened.
    std::int64_t PreformatOpenedAt = 0;
    std::int64_t HtmlOpenedAt = 0;
    OpenFrames Frames;
    // Cleared when a conversion starts.
    SourceWarnings Warnings;
};

// The names a document's frame takes for "$author" and "$title".
struct DocumentNames {
    char Author[kNameCapacity + 1] = {};
    char Title[kNameCapacity + 1] = {};
    // Whether a "$title" line of the source in hand set Title; cleared when
    // a conversion starts. A batch tells by it that a title was carried.
    bool TitleGiven = false;
};

// One document part in the making: its pass state, the names its lines set
// and its body.
struct PartState : PassState, DocumentNames {
    // The body block's first size; it grows beyond it, so no body is ever cut.
    static constexpr std::uint32_t OutputCapacity = 4194304;

    // The body, as it goes to disk: every line break a CR LF pair.
    ByteBuffer OutputBuffer;
    std::size_t OutputLength() const { return OutputBuffer.Length(); }
};

// Where the conversion in hand stands, as a front end follows it
// (ConversionObserver). StopRequested is set when the observer or a signal
// asks for a stop, and cleared when the conversion acts on it.
struct ConversionProgress {
    std::int32_t ProgressPercent = 0;
    std::int64_t FileSize = 0;
    std::int64_t BytesRead = 0;
    bool StopRequested = false;
};

// What the last conversion came to: its result, StatusText, which words it
// for the user, and for a front end that can show more, why it failed:
// "<path>: <the system's words>". Set anew by every conversion; the reason
// is empty after one that succeeded.
struct ConversionOutcome {
    ResultKind Result = ResultKind::Ok;
    char StatusText[kStatusCapacity + 1] = {};
    std::string FaultReason;
};

// The whole record, as the batch that runs the conversions owns it.
struct ConversionState : PartState, ConversionProgress, ConversionOutcome {};

inline void AppendOutput(PartState& part, std::string_view text) {
    part.OutputBuffer.Append(text);
}

// Replaces StatusText by `message` followed by `detail`, keeping the first 255 bytes.
void SetStatus(ConversionOutcome& outcome, std::string_view message, std::string_view detail = {});

// Sets Result, and StatusText as SetStatus does.
void SetResult(ConversionOutcome& outcome, ResultKind result, std::string_view message,
               std::string_view detail = {});

// Sets FaultReason to "<path>: <words>".
void SetFaultReason(ConversionOutcome& outcome, std::string_view path, std::string_view words);
// The same with the system's words for the error number `error`.
void SetFaultReason(ConversionOutcome& outcome, std::string_view path, int error);

// Copies at most 256 characters of `text` into a Title or Author buffer.
void SetName(char (&name)[kNameCapacity + 1], const char* text);

}  // namespace movrel
