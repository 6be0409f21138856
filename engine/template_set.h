// The template set: one fixed-capacity text slot per section of the
// configuration file, in the order the file format declares them.
#pragma once

#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <optional>
#include <string_view>

#include "marker_spelling.h"

namespace movrel {

class LoadListener;

enum class Section : std::uint8_t {
    DocumentBegin,
    DocumentEnd,
    AuthorDefault,
    BigHeaderBegin,
    BigHeaderEnd,
    BigHeaderMarkerPrefix,
    BigHeaderMarkerPostfix,
    HeaderBegin,
    HeaderEnd,
    HeaderMarkerPrefix,
    HeaderMarkerPostfix,
    ParagraphLeftBegin,
    ParagraphLeftEnd,
    ParagraphLeftMarker,
    ParagraphRightBegin,
    ParagraphRightEnd,
    ParagraphRightMarker,
    ParagraphCenterBegin,
    ParagraphCenterEnd,
    ParagraphCenterMarker,
    QuoteBegin,
    QuoteEnd,
    QuoteMarkerPrefix,
    QuoteMarkerPostfix,
    CodeBegin,
    CodeEnd,
    CodeMarkerPrefix,
    CodeMarkerPostfix,
    HtmlMarkerPrefix,
    HtmlMarkerPostfix,
    EofMarker,
    BoldBegin,
    BoldEnd,
    BoldMarkerPrefix,
    BoldMarkerPostfix,
    ItalicBegin,
    ItalicEnd,
    ItalicMarkerPrefix,
    ItalicMarkerPostfix,
    UnderlineBegin,
    UnderlineEnd,
    UnderlineMarkerPrefix,
    UnderlineMarkerPostfix,
    PreformatBegin,
    PreformatEnd,
    PreformatMarkerPrefix,
    PreformatMarkerPostfix,
    // Optional: the text that replaces a free-standing hyphen (byte 150 when empty).
    Dash,
    // Optional: the same inside a preformatted block (as Dash when empty), so
    // that code in a block can keep its hyphens.
    PreformatDash,
    // Optional: the title each source of a batch starts with, "$name" in it
    // standing for the source's base name; without it the title carries
    // over from the source before.
    TitleDefault,
    // Optional: a link to the previous and the next document of a split
    // source, "$href" in it standing for the link; "$previous" and "$next"
    // in the frame stand for them (nothing at the ends).
    LinkPrevious,
    LinkNext,
    // Optional: the frame of a batch's index page and its entries; the
    // batch, not the engine, reads them.
    IndexBegin,
    IndexEnd,
    IndexItem,
    IndexFolderBegin,
    IndexFolderEnd,
    // Optional: what a hyphen becomes that begins a command's option ("-v",
    // "--verbose", "-0300"): after a blank 32 or at the line's start, its
    // run of hyphens followed by a letter or digit. The dash rule when empty.
    DashOption,
    // Optional: what stands between two lines joined into one paragraph
    // (a line feed, as a closing line adds one). Lines are paragraphs of
    // their own when empty.
    ParagraphJoin,
    // Optional: lists, of lines that begin with a bullet ("- ", "* ") or a
    // number ("1. ", "2) "); bulleted ones given by List.Bullet.Begin,
    // numbered ones by List.Number.Begin, where "$start" stands for the
    // first number.
    ListBulletBegin,
    ListBulletEnd,
    ListNumberBegin,
    ListNumberEnd,
    ListItemBegin,
    ListItemEnd,
    // Optional: what a bare web or e-mail address in prose becomes, "$url"
    // standing for the address (with "http://" before a www. one and
    // "mailto:" before an e-mail address) and "$text" for it as written.
    Link,
};

inline constexpr std::size_t kSectionCount = static_cast<std::size_t>(Section::Link) + 1;

// The sections from Dash on are not of the format: a file without them
// converts as it always did, and nothing warns that they are missing.
constexpr bool IsOptional(Section s) {
    return s >= Section::Dash;
}

enum class ContentKind : std::uint8_t {
    Raw,       // each line whole, blanks and line feed included
    Trimmed,   // each line without leading and trailing blanks, joined directly
    LastLine,  // the last content line, trimmed, replaces what came before
};

struct SectionInfo {
    std::string_view name;
    std::uint16_t capacity;  // characters, without the terminator
    ContentKind kind;
    bool lineFeedAtClose;  // the closing line appends one line feed
};

constexpr SectionInfo TrimmedSection(std::string_view name, bool lineFeed = false) {
    return {name, 256, ContentKind::Trimmed, lineFeed};
}

inline constexpr std::array<SectionInfo, kSectionCount> kSections{{
    {"Document.Begin", 2048, ContentKind::Raw, false},
    {"Document.End", 2048, ContentKind::Raw, false},
    {"Author.Default", 256, ContentKind::LastLine, false},
    TrimmedSection("BigHeader.Begin", true),
    TrimmedSection("BigHeader.End", true),
    TrimmedSection("BigHeader.Marker.Prefix"),
    TrimmedSection("BigHeader.Marker.Postfix"),
    TrimmedSection("Header.Begin", true),
    TrimmedSection("Header.End", true),
    TrimmedSection("Header.Marker.Prefix"),
    TrimmedSection("Header.Marker.Postfix"),
    TrimmedSection("Paragraph.Left.Begin", true),
    TrimmedSection("Paragraph.Left.End", true),
    TrimmedSection("Paragraph.Left.Marker"),
    TrimmedSection("Paragraph.Right.Begin", true),
    TrimmedSection("Paragraph.Right.End", true),
    TrimmedSection("Paragraph.Right.Marker"),
    TrimmedSection("Paragraph.Center.Begin", true),
    TrimmedSection("Paragraph.Center.End", true),
    TrimmedSection("Paragraph.Center.Marker"),
    TrimmedSection("Quote.Begin"),
    TrimmedSection("Quote.End"),
    TrimmedSection("Quote.Marker.Prefix"),
    TrimmedSection("Quote.Marker.Postfix"),
    TrimmedSection("Code.Begin"),
    TrimmedSection("Code.End"),
    TrimmedSection("Code.Marker.Prefix"),
    TrimmedSection("Code.Marker.Postfix"),
    TrimmedSection("HTML.Marker.Prefix"),
    TrimmedSection("HTML.Marker.Postfix"),
    TrimmedSection("EOF.Marker"),
    TrimmedSection("Bold.Begin"),
    TrimmedSection("Bold.End"),
    TrimmedSection("Bold.Marker.Prefix"),
    TrimmedSection("Bold.Marker.Postfix"),
    TrimmedSection("Italic.Begin"),
    TrimmedSection("Italic.End"),
    TrimmedSection("Italic.Marker.Prefix"),
    TrimmedSection("Italic.Marker.Postfix"),
    TrimmedSection("Underline.Begin"),
    TrimmedSection("Underline.End"),
    TrimmedSection("Underline.Marker.Prefix"),
    TrimmedSection("Underline.Marker.Postfix"),
    TrimmedSection("Preformat.Begin"),
    TrimmedSection("Preformat.End"),
    TrimmedSection("Preformat.Marker.Prefix"),
    TrimmedSection("Preformat.Marker.Postfix"),
    TrimmedSection("Dash"),
    TrimmedSection("Preformat.Dash"),
    {"Title.Default", 256, ContentKind::LastLine, false},
    TrimmedSection("Link.Previous"),
    TrimmedSection("Link.Next"),
    {"Index.Begin", 2048, ContentKind::Raw, false},
    {"Index.End", 2048, ContentKind::Raw, false},
    TrimmedSection("Index.Item"),
    TrimmedSection("Index.Folder.Begin"),
    TrimmedSection("Index.Folder.End"),
    TrimmedSection("Dash.Option"),
    TrimmedSection("Paragraph.Join", true),
    TrimmedSection("List.Bullet.Begin", true),
    TrimmedSection("List.Bullet.End", true),
    TrimmedSection("List.Number.Begin", true),
    TrimmedSection("List.Number.End", true),
    TrimmedSection("List.Item.Begin"),
    TrimmedSection("List.Item.End", true),
    TrimmedSection("Link"),
}};

constexpr const SectionInfo& InfoOf(Section s) {
    return kSections[static_cast<std::size_t>(s)];
}

// Bits of TemplateSet::ByteClass. Bits 0..8 say which inline markers, in the
// order they are tried (InlineMarker), begin with the byte.
inline constexpr std::uint16_t kMarkerBits = 0x01FF;
inline constexpr std::uint16_t kTranslatedByte = 1 << 9;  // escaped or a hyphen
// A line that begins with the byte may be taken by a whole-line rule
// (kLineRules); lines with other first bytes are not tried. The zero byte
// has it where a marker that a line must equal is empty, which every empty
// line equals.
inline constexpr std::uint16_t kLineHeadByte = 1 << 10;
// A word of a marker's shape may begin with the byte (MarkerSpelling::Opens):
// a slip in a marker is looked for where one stands.
inline constexpr std::uint16_t kSpellByte = 1 << 11;
// A line that ends with the byte may end with a header postfix, which a
// line that is no header may not.
inline constexpr std::uint16_t kLineTailByte = 1 << 12;
// A line that begins with the byte may be an item of a list the templates give.
inline constexpr std::uint16_t kItemHeadByte = 1 << 13;
// The bytes that end a plain run: translated ones, first bytes of inline
// markers and first bytes of words to spell-check.
inline constexpr std::uint16_t kRunEndBits = kMarkerBits | kTranslatedByte | kSpellByte;

// How the character pass finds the bytes that end a plain run, from the
// slowest to the fastest: a byte-class table loop, which serves everywhere;
// sixteen bytes compared with each byte that ends a run (SSE2); sixteen or
// thirty-two bytes looked up by their halves (SSSE3, AVX2), which serve
// where the bytes that end a run have at most eight high halves.
enum class RunScan : std::uint8_t { Table, Sse2, Ssse3, Avx2 };
inline constexpr std::array<RunScan, 4> kRunScans{RunScan::Table, RunScan::Sse2, RunScan::Ssse3,
                                                  RunScan::Avx2};

// The inline markers in the order they are tried at each position, which
// is also the order of their bits in ByteClass: the prefix and the postfix
// of bold, italic and underline, so that a marker that opens has an even
// place and one that closes an odd one, then the preformatted block's two
// and the one that opens raw HTML (which closes by its own rule).
enum class InlineMarker : std::uint8_t {
    BoldOn,
    BoldOff,
    ItalicOn,
    ItalicOff,
    UnderlineOn,
    UnderlineOff,
    PreformatOn,
    PreformatOff,
    HtmlOn,
};

inline constexpr std::array<Section, 9> kInlineMarkers{
    Section::BoldMarkerPrefix,      Section::BoldMarkerPostfix,      Section::ItalicMarkerPrefix,
    Section::ItalicMarkerPostfix,   Section::UnderlineMarkerPrefix,  Section::UnderlineMarkerPostfix,
    Section::PreformatMarkerPrefix, Section::PreformatMarkerPostfix, Section::HtmlMarkerPrefix,
};

constexpr std::size_t IndexOf(InlineMarker marker) {
    return static_cast<std::size_t>(marker);
}
constexpr Section SectionOf(InlineMarker marker) {
    return kInlineMarkers[IndexOf(marker)];
}

static_assert(SectionOf(InlineMarker::BoldOn) == Section::BoldMarkerPrefix &&
              SectionOf(InlineMarker::BoldOff) == Section::BoldMarkerPostfix &&
              SectionOf(InlineMarker::ItalicOn) == Section::ItalicMarkerPrefix &&
              SectionOf(InlineMarker::ItalicOff) == Section::ItalicMarkerPostfix &&
              SectionOf(InlineMarker::UnderlineOn) == Section::UnderlineMarkerPrefix &&
              SectionOf(InlineMarker::UnderlineOff) == Section::UnderlineMarkerPostfix &&
              SectionOf(InlineMarker::PreformatOn) == Section::PreformatMarkerPrefix &&
              SectionOf(InlineMarker::PreformatOff) == Section::PreformatMarkerPostfix &&
              SectionOf(InlineMarker::HtmlOn) == Section::HtmlMarkerPrefix);
static_assert(IndexOf(InlineMarker::HtmlOn) + 1 == kInlineMarkers.size());

// The paragraph alignments, each with its pair of paragraph templates.
enum Alignment : std::int32_t { kAlignLeft = 0, kAlignRight = 1, kAlignCenter = 2 };

// The templates that open and close a line of one kind.
struct Frame {
    Section begin;
    Section end;
};

// A paragraph's frame by the alignment in force.
inline constexpr Frame kParagraphFrames[3] = {
    {Section::ParagraphLeftBegin, Section::ParagraphLeftEnd},
    {Section::ParagraphRightBegin, Section::ParagraphRightEnd},
    {Section::ParagraphCenterBegin, Section::ParagraphCenterEnd},
};

// How a whole-line rule knows its line (trimmed, outside the blocks).
enum class LineTest : std::uint8_t {
    Equals,   // the line is `marker`, byte for byte: an empty marker is every empty line
    Keyword,  // the line starts with `keyword`
    Framed,   // the line starts with `marker`, which must not be empty, and ends with
              // `postfix`, which may be, without the two sharing a byte
};

// What a whole-line rule does with its line: all but Frame consume it.
enum class LineEffect : std::uint8_t {
    Append,  // `frame.begin` goes into the body, nothing else
    Align,   // the paragraphs that follow take `alignment`
    Title,   // what follows the keyword, trimmed, is the title
    Author,  // the same for the author
    Frame,   // what lies between the markers, trimmed, is framed by `frame`
};

struct LineRule {
    LineTest test;
    LineEffect effect;
    Section marker;            // Equals, Framed: the marker the line is or starts with
    Section postfix;           // Framed: the marker it ends with
    std::string_view keyword;  // Keyword
    Frame frame;               // Append (its begin), Frame
    Alignment alignment;       // Align
};

constexpr LineRule DirectiveRule(Section marker, Section appends) {
    return {LineTest::Equals, LineEffect::Append, marker, marker, {}, {appends, appends}, kAlignLeft};
}
constexpr LineRule AlignmentRule(Section marker, Alignment alignment) {
    return {LineTest::Equals, LineEffect::Align, marker, marker, {}, {marker, marker}, alignment};
}
constexpr LineRule NameRule(std::string_view keyword, LineEffect name) {
    return {LineTest::Keyword, name, Section::EofMarker, Section::EofMarker, keyword, {}, kAlignLeft};
}
constexpr LineRule HeaderRule(Section prefix, Section postfix, Frame frame) {
    return {LineTest::Framed, LineEffect::Frame, prefix, postfix, {}, frame, kAlignLeft};
}

// The whole-line rules in the order they are tried: the first that takes a
// line decides it, and a line that none takes is a paragraph. The plain-line
// loop, the general path and the byte classes of the template set all go by
// this one table.
inline constexpr std::array<LineRule, 9> kLineRules{
    DirectiveRule(Section::QuoteMarkerPrefix, Section::QuoteBegin),
    DirectiveRule(Section::QuoteMarkerPostfix, Section::QuoteEnd),
    AlignmentRule(Section::ParagraphLeftMarker, kAlignLeft),
    AlignmentRule(Section::ParagraphRightMarker, kAlignRight),
    AlignmentRule(Section::ParagraphCenterMarker, kAlignCenter),
    NameRule("$title", LineEffect::Title),
    NameRule("$author", LineEffect::Author),
    HeaderRule(Section::BigHeaderMarkerPrefix, Section::BigHeaderMarkerPostfix,
               {Section::BigHeaderBegin, Section::BigHeaderEnd}),
    HeaderRule(Section::HeaderMarkerPrefix, Section::HeaderMarkerPostfix,
               {Section::HeaderBegin, Section::HeaderEnd}),
};

// TemplateSet::LineRulesAt gives each rule a bit of a 16-bit word.
static_assert(kLineRules.size() <= 16);

// Where each slot starts in one block that holds them all, terminators
// included; each slot `times` its capacity.
constexpr std::array<std::size_t, kSectionCount + 1> SlotOffsets(std::size_t times = 1) {
    std::array<std::size_t, kSectionCount + 1> offsets{};
    for (std::size_t i = 0; i < kSectionCount; ++i)
        offsets[i + 1] = offsets[i] + times * kSections[i].capacity + 1;
    return offsets;
}

// How many bytes may be read from the start of any DiskView, whatever its length.
inline constexpr std::size_t kTemplateReadAhead = 32;

// The Link template's disk form cut at its placeholders ("$url", "$text"),
// found once a set: each placeholder's place, the text before it running
// from the end of the one before. A "$" of neither stays text.
struct LinkPattern {
    enum class Fill : std::uint8_t { Url, Text };
    struct Placeholder {
        std::uint16_t at = 0;  // in DiskView(Section::Link)
        std::uint16_t length = 0;
        Fill fill = Fill::Text;
    };
    // The shortest placeholder takes four of the slot's bytes.
    static constexpr std::size_t kMostPlaceholders =
        kSections[static_cast<std::size_t>(Section::Link)].capacity / 4;
    std::array<Placeholder, kMostPlaceholders> placeholders{};
    std::size_t count = 0;
};

class TemplateSet {
  public:
    TemplateSet();

    const char* Text(Section s) const { return storage_.data() + kOffsets[Index(s)]; }
    std::uint32_t Length(Section s) const { return lengths_[Index(s)]; }
    std::string_view View(Section s) const { return {Text(s), Length(s)}; }
    // The slot's text as documents hold it, every line feed a CR LF pair:
    // bodies are built in the form they go to disk in, so nothing is
    // converted again on the way out.
    std::string_view DiskView(Section s) const {
        const std::size_t i = Index(s);
        return {disk_.data() + kDiskOffsets[i], diskLengths_[i]};
    }

    // Replaces a slot's text, cut to the slot's capacity.
    void Set(Section s, std::string_view text);

    // One more with every change of the set, so a reader that kept what a
    // set held can tell whether it still holds it.
    std::uint64_t Revision() const { return revision_; }

    std::uint16_t ByteClass(unsigned char byte) const { return byteClasses_[byte]; }
    // The inline markers (bits as in ByteClass) that `byte` may follow the
    // first byte of: those whose second byte it is, and those of one byte.
    std::uint16_t MarkersWithSecondByte(unsigned char byte) const { return secondByteMarkers_[byte]; }
    // The whole-line rules (a bit for each of kLineRules, in its order) that
    // may take a line whose first byte is `byte` (the zero byte for an empty line).
    std::uint16_t LineRulesAt(unsigned char byte) const { return lineRuleHeads_[byte]; }
    // The first up to eight bytes of rule `i`'s marker or keyword as a word,
    // and the mask of the bytes that belong to it, as for the inline markers:
    // a line that only begins as the rule's marker does fails on one compare
    // of its head word (LineHead).
    std::uint64_t LineRuleHead(std::size_t i) const { return lineRuleWords_[i]; }
    std::uint64_t LineRuleHeadMask(std::size_t i) const { return lineRuleMasks_[i]; }
    // The rule (its index in kLineRules, plus one; 0 for none) that takes a
    // line whose first byte is `byte` where the line's head word matches its
    // marker's: the first rule that may take such a line, a header whose
    // prefix is no longer than eight bytes and whose postfix is empty (the
    // "*" of a changelog's entries).
    std::uint8_t HeaderByHeadAt(unsigned char byte) const { return headersByHead_[byte]; }
    // Whether the two bytes at `at` may need work there: the first is
    // translated, the two may begin a word to spell-check
    // (MarkerSpelling::MayBeginWord), or the first begins an inline marker
    // whose second byte (if it has one) is the second.
    bool MayStopAt(const char* at) const {
        std::uint16_t pair;
        std::memcpy(&pair, at, 2);
        return ((stopPairs_[pair >> 6] >> (pair & 63)) & 1) != 0;
    }

    // The markers of a bracket shape, for the warning about a word that is
    // a slip in one of them.
    const MarkerSpelling& Spelling() const { return spelling_; }

    // The Link template's placeholders, for storing a link without parsing it again.
    const LinkPattern& LinkPieces() const { return linkPattern_; }

    // Whether the documents are UTF-8: the frame's charset says so, or a
    // Dash text is given (the byte 150 is none).
    bool DeclaresUtf8() const { return declaresUtf8_; }

    // Sixteen-entry tables of the bytes that end a plain run (escaped bytes,
    // the hyphen, first bytes of markers) by the low and the high half of
    // a byte: a byte ends a run when the entries of its two halves share a
    // bit. Exact only when the stops have at most eight distinct high halves.
    const unsigned char* StopNibblesLow() const { return stopNibbles_[0].data(); }
    const unsigned char* StopNibblesHigh() const { return stopNibbles_[1].data(); }
    bool StopNibblesFit() const { return stopNibblesFit_; }
    // The distinct bytes that end a plain run, at most sixteen: five
    // translated, the first bytes of nine markers, and the opening brackets
    // "[" and "{" of words to spell-check ("<" is translated).
    const unsigned char* StopBytes() const { return stopBytes_.data(); }
    std::size_t StopByteCount() const { return stopByteCount_; }
    // The last bytes of the inline markers given, after which a link may
    // begin as at a line's start: "[b]www.x.org".
    std::string_view MarkerLastBytes() const { return {markerLastBytes_.data(), markerLastByteCount_}; }

    // The fastest scan a line pass may take with this set (LinePass takes
    // the fastest the processor has that is exact for these stops, and none
    // above this). For tests and the fuzzer, which run every scan the
    // machine has; kept when the slots are loaded again.
    void LimitRunScan(RunScan limit) { scanLimit_ = limit; }
    RunScan RunScanLimit() const { return scanLimit_; }

    // The first up to eight bytes of inline marker `i` (of kInlineMarkers) as
    // one word, and the mask of the bytes that belong to the marker, so a
    // marker is matched with one compare of the word loaded from a line.
    std::uint64_t MarkerHead(std::size_t i) const { return markerHeads_[i]; }
    std::uint64_t MarkerHeadMask(std::size_t i) const { return markerHeadMasks_[i]; }

  private:
    friend bool LoadTemplates(TemplateSet&, const char*, bool, LoadListener*);

    static constexpr std::size_t Index(Section s) { return static_cast<std::size_t>(s); }
    static constexpr auto kOffsets = SlotOffsets();
    // A line feed takes two bytes on disk.
    static constexpr auto kDiskOffsets = SlotOffsets(2);

    char* Slot(Section s) { return storage_.data() + kOffsets[Index(s)]; }
    void Store(Section s, std::string_view text);
    // False, and the slot unchanged, when the piece does not fit whole.
    bool AppendWhole(Section s, const char* piece, std::size_t length);
    // Takes a content line into the slot by the section's kind of content;
    // `size` gets its length as taken (trimmed where the section trims).
    // False when it did not fit and was left out.
    bool TakeContent(Section s, char* line, std::size_t& size);
    // Empties every slot, leaving what follows from them to Derive.
    void ClearSlots();
    // Computes what follows from the slots: their disk forms and the scan tables.
    void Derive();
    void MakeDiskForms();
    void DeriveStopPairs();  // from the byte classes
    void DeriveSpelling();
    void DeriveLinkPattern();  // from the disk forms

    std::array<char, kOffsets[kSectionCount]> storage_{};
    std::array<std::uint16_t, kSectionCount> lengths_{};
    // Every slot in its disk form, not zero-terminated; the last is followed
    // by kTemplateReadAhead bytes, so a short text is copied in one move.
    std::array<char, kDiskOffsets[kSectionCount] + kTemplateReadAhead> disk_{};
    std::array<std::uint16_t, kSectionCount> diskLengths_{};
    std::array<std::uint16_t, 256> byteClasses_{};
    std::array<std::uint16_t, 256> secondByteMarkers_{};
    std::array<std::uint16_t, 256> lineRuleHeads_{};
    std::array<std::uint64_t, kLineRules.size()> lineRuleWords_{};
    std::array<std::uint64_t, kLineRules.size()> lineRuleMasks_{};
    std::array<std::uint8_t, 256> headersByHead_{};
    // A bit for each pair of bytes, as MayStopAt reads them.
    std::array<std::uint64_t, 65536 / 64> stopPairs_{};
    std::array<std::uint64_t, kInlineMarkers.size()> markerHeads_{};
    std::array<std::uint64_t, kInlineMarkers.size()> markerHeadMasks_{};
    alignas(16) std::array<std::array<unsigned char, 16>, 2> stopNibbles_{};
    bool stopNibblesFit_ = false;
    std::array<unsigned char, 16> stopBytes_{};
    std::size_t stopByteCount_ = 0;
    std::array<char, kInlineMarkers.size()> markerLastBytes_{};
    std::size_t markerLastByteCount_ = 0;
    RunScan scanLimit_ = RunScan::Avx2;
    bool declaresUtf8_ = false;
    MarkerSpelling spelling_;
    LinkPattern linkPattern_;
    std::uint64_t revision_ = 0;
};

// What LoadTemplates does with each line of the file, told as it reads, for
// a reader that judges the file. Lines are numbered from 1 as an editor
// shows them (the pieces of a long line share its number); `tag` is the line
// after its leading blanks, valid during the call only.
class LoadListener {
  public:
    virtual ~LoadListener() = default;
    // Outside the sections: a line that opens `section`, or one that opens none and is ignored.
    virtual void SectionOpened(Section, std::size_t /*line*/) {}
    virtual void LineIgnored(const char* /*tag*/, std::size_t /*line*/) {}
    // Inside a section, before its content is taken: a content line that begins with "[".
    virtual void TagAsContent(Section, const char* /*tag*/, std::size_t /*line*/) {}
    // A content line of `size` characters (trimmed where the section trims)
    // taken into the slot; an Author.Default line longer than the slot is
    // taken cut to its capacity.
    virtual void ContentTaken(Section, std::size_t /*size*/, std::size_t /*line*/) {}
    // A content line left out whole: the slot holds `held` characters and has no room for it.
    virtual void LineDropped(Section, std::size_t /*size*/, std::size_t /*held*/, std::size_t /*line*/) {}
    // The section's closing line; before it, if its line feed found no room, LineFeedDropped.
    virtual void LineFeedDropped(Section, std::size_t /*held*/, std::size_t /*line*/) {}
    virtual void SectionClosed(Section, std::size_t /*line*/) {}
    // Reading ended on `line`, with `open` still open: at the end of the
    // file, or at a failed read, whose error number `readError` then is
    // (else 0). Told once for every file that opened.
    virtual void ReadingEnded(std::optional<Section> /*open*/, int /*readError*/, std::size_t /*line*/) {}
};

// The mask of the first `length` (at most eight) bytes of a word loaded
// from memory, in any byte order.
inline std::uint64_t HeadMask(std::size_t length) {
    static constexpr unsigned char kOnes[16] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};
    std::uint64_t mask;
    std::memcpy(&mask, kOnes + 8 - length, 8);
    return mask;
}

// The first up to eight bytes of a line as one word, zero past its end, as
// TemplateSet::LineRuleHead is compared with. `kReadsPast`: the eight bytes
// at `line` may be read whatever its length (the plain-line loop's lines).
template <bool kReadsPast = false>
inline std::uint64_t LineHead(const char* line, std::size_t length) {
    std::uint64_t word = 0;
    if constexpr (kReadsPast) {
        std::memcpy(&word, line, 8);
        return length >= 8 ? word : word & HeadMask(length);
    } else {
        std::memcpy(&word, line, length < 8 ? length : 8);
        return word;
    }
}

// Whether the `length` bytes at `text` and at `marker` are the same, the
// first eight of them already compared by head words.
inline bool SamePastHead(const char* text, const char* marker, std::size_t length) {
    return length <= 8 || std::memcmp(text + 8, marker + 8, length - 8) == 0;
}

// Whether rule `i` of kLineRules takes `line`, trimmed and outside the
// blocks, whose LineHead is `head`. The head words are compared first: a
// line that only begins as the rule's marker does fails there.
inline bool LineRuleTakes(const TemplateSet& templates, std::size_t i, std::string_view line,
                          std::uint64_t head) {
    if (((head ^ templates.LineRuleHead(i)) & templates.LineRuleHeadMask(i)) != 0) return false;
    const LineRule& rule = kLineRules[i];
    switch (rule.test) {
        case LineTest::Keyword:
            return line.size() >= rule.keyword.size() &&
                   SamePastHead(line.data(), rule.keyword.data(), rule.keyword.size());
        case LineTest::Equals:
            return line.size() == templates.Length(rule.marker) &&
                   SamePastHead(line.data(), templates.Text(rule.marker), line.size());
        case LineTest::Framed: {
            const std::size_t prefix = templates.Length(rule.marker);
            const std::size_t postfix = templates.Length(rule.postfix);
            return prefix > 0 && line.size() >= prefix + postfix &&
                   SamePastHead(line.data(), templates.Text(rule.marker), prefix) &&
                   (postfix == 0 || std::memcmp(line.data() + line.size() - postfix,
                                                templates.Text(rule.postfix), postfix) == 0);
        }
    }
    return false;
}

// The first whole-line rule (kLineRules) that takes `line`, trimmed and
// outside the blocks, with these templates; null for a paragraph. `head` is
// the line's LineHead. Only the rules that may take a line with its first
// byte are tried: a line that begins a header prefix is not compared with
// every other marker.
inline const LineRule* WholeLineRule(const TemplateSet& templates, std::string_view line,
                                     std::uint64_t head) {
    const auto first = static_cast<unsigned char>(line.empty() ? '\0' : line[0]);
    for (unsigned rules = templates.LineRulesAt(first); rules != 0; rules &= rules - 1) {
        const auto i = static_cast<std::size_t>(std::countr_zero(rules));
        if (LineRuleTakes(templates, i, line, head)) return &kLineRules[i];
    }
    return nullptr;
}
inline const LineRule* WholeLineRule(const TemplateSet& templates, std::string_view line) {
    return WholeLineRule(templates, line, LineHead(line.data(), line.size()));
}

// The header rule that takes a line (trimmed, outside the blocks) whose
// first byte is `first` and whose LineHead is `head` by its head word alone
// (TemplateSet::HeaderByHeadAt): one look-up and one compare, for a header
// prefix that may begin a sixth of a text's lines. Null where it does not,
// and where other rules decide.
inline const LineRule* HeaderByHead(const TemplateSet& templates, unsigned char first, std::uint64_t head) {
    const std::size_t rule = templates.HeaderByHeadAt(first);
    if (rule == 0 || ((head ^ templates.LineRuleHead(rule - 1)) & templates.LineRuleHeadMask(rule - 1)) != 0)
        return nullptr;
    return &kLineRules[rule - 1];
}

// Header markers that do not match on a line that no rule takes: a header
// postfix at its end without that header's prefix at its start, or with the
// other header's prefix there instead.
struct HeaderSlip {
    bool closedByOther;  // else the postfix stands alone
    Section marker;      // the postfix alone, or the prefix the other's postfix closes
    Section other;       // the prefix it lacks, or that other postfix
};
std::optional<HeaderSlip> FindHeaderSlip(const TemplateSet& templates, std::string_view line);

// Whether `line`, trimmed and outside the blocks, goes the general way: a
// whole-line rule takes it, or it has header markers to warn about. Looked
// at only where its first byte may begin a rule (kLineHeadByte) or its last
// may end a header postfix (kLineTailByte).
inline bool NeedsLineRules(const TemplateSet& templates, std::string_view line) {
    const auto first = static_cast<unsigned char>(line.empty() ? '\0' : line.front());
    const auto last = static_cast<unsigned char>(line.empty() ? '\0' : line.back());
    if ((templates.ByteClass(first) & kLineHeadByte) && WholeLineRule(templates, line) != nullptr)
        return true;
    return (templates.ByteClass(last) & kLineTailByte) && FindHeaderSlip(templates, line).has_value();
}

// Reads the configuration file at `path` into `templates`. With `clearFirst`
// every slot is emptied before the file is opened. False when the file cannot be opened, or when a read
// fails after it opened (the slots keep what was read); errno then tells
// why, as TextInput::Open gives it (ReasonOf words it). A `listener` is told
// what becomes of every line.
bool LoadTemplates(TemplateSet& templates, const char* path, bool clearFirst,
                   LoadListener* listener = nullptr);

}  // namespace movrel
