#include "template_set.h"

#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstring>
#include <utility>
#include <vector>

#include "text_helpers.h"
#include "text_input.h"

namespace movrel {

namespace {

// The configuration is read in pieces of at most this many characters.
constexpr std::size_t kPieceLength = 511;

// Being -1, it also makes the first guess right: LoadTemplates expects section lastOpened + 1,
// which is 0 at the start.
constexpr int kOutside = -1;

bool S_IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        if (static_cast<unsigned char>(text[at]) < 0x80) {
            ++at;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(text.data() + at, text.size() - at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

// The section whose opening line `tag` is ("[" name "]" and anything after), or kOutside.
// Files list their sections mostly in the declared order, so `expected`
// (the one after the section last opened) is tried first.
int S_OpenedSection(const char* tag, int expected) {
    if (tag[0] != '[') return kOutside;
    const char* close = std::strchr(tag + 1, ']');
    if (close == nullptr) return kOutside;
    const std::string_view name(tag + 1, close - tag - 1);
    // After the last section `expected` equals kSectionCount, hence the upper bound.
    if (expected >= 0 && expected < static_cast<int>(kSectionCount) && kSections[expected].name == name)
        return expected;
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        if (kSections[i].name == name) return static_cast<int>(i);
    }
    return kOutside;
}

bool S_IsClosingLine(const char* tag, std::string_view name) {
    // The order of the tests keeps the reads inside the line: only when the whole name matched is
    // the byte after it looked at, and that is at worst the ending zero.
    return tag[0] == '[' && tag[1] == '/' && std::strncmp(tag + 2, name.data(), name.size()) == 0 &&
           tag[2 + name.size()] == ']';
}

}  // namespace

TemplateSet::TemplateSet() {
    Derive();
}

void TemplateSet::Set(Section s, std::string_view text) {
    Store(s, text);
    Derive();
}

// Text beyond the slot's capacity is cut off here, whereas AppendWhole refuses it. The zero goes
// after the text, so a slot needs one byte more than its capacity.
void TemplateSet::Store(Section s, std::string_view text) {
    const std::size_t length = std::min<std::size_t>(text.size(), InfoOf(s).capacity);
    std::memcpy(Slot(s), text.data(), length);
    Slot(s)[length] = '\0';
    lengths_[Index(s)] = static_cast<std::uint16_t>(length);
}

void TemplateSet::ClearSlots() {
    // One zero per slot is enough: with the length at 0, the older bytes behind it no longer
    // count.
    for (std::size_t i = 0; i < kSectionCount; ++i) storage_[kOffsets[i]] = '\0';
    lengths_.fill(0);
}

// All or nothing: with 90 of 100 bytes used, a piece of 11 is refused and the slot stays as it
// was, so a shorter piece after it may still fit.
bool TemplateSet::AppendWhole(Section s, const char* piece, std::size_t length) {
    const std::size_t have = lengths_[Index(s)];
    if (have + length > InfoOf(s).capacity) return false;
    std::memcpy(Slot(s) + have, piece, length);
    Slot(s)[have + length] = '\0';
    lengths_[Index(s)] = static_cast<std::uint16_t>(have + length);
    return true;
}

// `size` is set whether or not the text is taken, because the listener is told the size of dropped
// lines too. It is measured up to the first zero byte, so anything after one in the line is lost.
bool TemplateSet::TakeContent(Section s, char* line, std::size_t& size) {
    const ContentKind kind = InfoOf(s).kind;
    const char* text = kind == ContentKind::Raw ? line : TrimBlanks(line);
    size = std::strlen(text);
    if (kind != ContentKind::LastLine) return AppendWhole(s, text, size);
    // Each line replaces the one before it, so the last one stands. Too long a text is cut, not
    // reported as dropped.
    Store(s, std::string_view(text, size));
    return true;
}

// Run by run between line feeds: the templates are read afresh for every
// source, and most slots hold none. Every slot gets its disk form, so a
// template is found without a test.
void TemplateSet::MakeDiskForms() {
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        const char* text = storage_.data() + kOffsets[i];
        const char* const end = text + lengths_[i];
        char* const disk = disk_.data() + kDiskOffsets[i];
        // Every line feed adds one byte, "a\nb" becoming four bytes, so a disk slot must have room
        // for twice the text in the worst case.
        char* out = disk;
        while (text < end) {
            const void* lf = std::memchr(text, '\n', static_cast<std::size_t>(end - text));
            const char* const runEnd = lf != nullptr ? static_cast<const char*>(lf) : end;
            std::memcpy(out, text, static_cast<std::size_t>(runEnd - text));
            out += runEnd - text;
            if (lf == nullptr) break;
            *out++ = '\r';
            *out++ = '\n';
            text = runEnd + 1;
        }
        diskLengths_[i] = static_cast<std::uint16_t>(out - disk);
    }
}

// Every marker a source may write, but the Code ones, which nothing reads.
void TemplateSet::DeriveSpelling() {
    std::vector<std::string_view> markers;
    for (const Section s : kInlineMarkers) markers.push_back(View(s));
    for (const Section s :
         {Section::HtmlMarkerPostfix, Section::QuoteMarkerPrefix, Section::QuoteMarkerPostfix,
          Section::ParagraphLeftMarker, Section::ParagraphRightMarker, Section::ParagraphCenterMarker,
          Section::EofMarker, Section::BigHeaderMarkerPrefix, Section::BigHeaderMarkerPostfix,
          Section::HeaderMarkerPrefix, Section::HeaderMarkerPostfix})
        markers.push_back(View(s));
    spelling_ = MarkerSpelling(markers);
}

void TemplateSet::DeriveLinkPattern() {
    linkPattern_ = LinkPattern{};
    const std::string_view pattern = DiskView(Section::Link);
    for (std::size_t at = pattern.find('$'); at != std::string_view::npos; at = pattern.find('$', at)) {
        const std::string_view rest = pattern.substr(at);
        const bool url = rest.starts_with("$url");
        if (!url && !rest.starts_with("$text")) {
            ++at;
            continue;
        }
        LinkPattern::Placeholder& placeholder = linkPattern_.placeholders[linkPattern_.count++];
        placeholder.at = static_cast<std::uint16_t>(at);
        placeholder.length = url ? 4 : 5;
        placeholder.fill = url ? LinkPattern::Fill::Url : LinkPattern::Fill::Text;
        at += placeholder.length;
        if (linkPattern_.count == linkPattern_.placeholders.size()) break;
    }
}

void TemplateSet::DeriveStopPairs() {
    stopPairs_.fill(0);
    const auto add = [this](unsigned first, unsigned second) {
        // Read as MayStopAt reads them, in the machine's byte order.
        const unsigned char bytes[2] = {static_cast<unsigned char>(first),
                                        static_cast<unsigned char>(second)};
        std::uint16_t pair;
        std::memcpy(&pair, bytes, 2);
        stopPairs_[pair >> 6] |= std::uint64_t{1} << (pair & 63);
    };
    for (unsigned first = 0; first < 256; ++first) {
        const std::uint16_t byteClass = byteClasses_[first];
        if ((byteClass & kRunEndBits) == 0) continue;
        for (unsigned second = 0; second < 256; ++second) {
            // A word to spell-check only where its first two bytes may begin one near a marker.
            const bool spells = (byteClass & kSpellByte) != 0 &&
                                spelling_.MayBeginWord(static_cast<char>(first), static_cast<char>(second));
            if ((byteClass & kTranslatedByte) != 0 || spells ||
                (byteClass & secondByteMarkers_[second]) != 0) {
                add(first, second);
            }
        }
    }
}

void TemplateSet::Derive() {
    ++revision_;
    // What may fail for want of memory comes first, before any table changes.
    DeriveSpelling();
    MakeDiskForms();
    DeriveLinkPattern();
    // A Dash text speaks for UTF-8 only where the frame names no other
    // character set ("&ndash;" is right in windows-1252 too), and only where
    // it is UTF-8 itself: the byte 150 is a windows-1252 dash.
    const FrameCharset charset = CharsetOf(Text(Section::DocumentBegin), Length(Section::DocumentBegin));
    declaresUtf8_ =
        charset == FrameCharset::Utf8 ||
        (charset == FrameCharset::None && Length(Section::Dash) > 0 && S_IsUtf8(View(Section::Dash)));
    byteClasses_.fill(0);
    secondByteMarkers_.fill(0);
    for (std::size_t i = 0; i < kInlineMarkers.size(); ++i) {
        const std::uint16_t bit = static_cast<std::uint16_t>(1u << i);
        const std::size_t length = Length(kInlineMarkers[i]);
        const char* const text = Text(kInlineMarkers[i]);
        if (length > 0) byteClasses_[static_cast<unsigned char>(text[0])] |= bit;
        if (length == 1) {
            for (std::uint16_t& markers : secondByteMarkers_) markers |= bit;
        } else if (length > 1) {
            secondByteMarkers_[static_cast<unsigned char>(text[1])] |= bit;
        }
    }
    for (std::size_t i = 0; i < kInlineMarkers.size(); ++i) {
        const std::size_t head = std::min<std::size_t>(Length(kInlineMarkers[i]), 8);
        markerHeads_[i] = LineHead(Text(kInlineMarkers[i]), head);
        markerHeadMasks_[i] = HeadMask(head);
    }
    markerLastByteCount_ = 0;
    for (const Section s : kInlineMarkers) {
        if (Length(s) > 0) markerLastBytes_[markerLastByteCount_++] = Text(s)[Length(s) - 1];
    }
    for (unsigned char c : {'"', '&', '<', '>', '-'}) byteClasses_[c] |= kTranslatedByte;
    for (unsigned c = 1; c < 256; ++c) {
        if (spelling_.Opens(static_cast<char>(c))) byteClasses_[c] |= kSpellByte;
    }
    DeriveStopPairs();
    // An empty marker that a line must equal puts the bit on the zero byte,
    // which ends an empty line; an empty header prefix takes no line.
    lineRuleHeads_.fill(0);
    for (std::size_t i = 0; i < kLineRules.size(); ++i) {
        const LineRule& rule = kLineRules[i];
        if (rule.test == LineTest::Framed && Length(rule.marker) == 0) continue;
        const auto first = static_cast<unsigned char>(rule.test == LineTest::Keyword ? rule.keyword[0]
                                                                                     : Text(rule.marker)[0]);
        byteClasses_[first] |= kLineHeadByte;
        lineRuleHeads_[first] |= static_cast<std::uint16_t>(1u << i);
    }
    for (std::size_t i = 0; i < kLineRules.size(); ++i) {
        const LineRule& rule = kLineRules[i];
        const std::string_view marker = rule.test == LineTest::Keyword ? rule.keyword : View(rule.marker);
        const std::size_t head = std::min<std::size_t>(marker.size(), 8);
        lineRuleWords_[i] = LineHead(marker.data(), head);
        lineRuleMasks_[i] = HeadMask(head);
    }
    headersByHead_.fill(0);
    for (unsigned c = 0; c < 256; ++c) {
        if (lineRuleHeads_[c] == 0) continue;
        const auto first = static_cast<std::size_t>(std::countr_zero(lineRuleHeads_[c]));
        const LineRule& rule = kLineRules[first];
        // The head word holds the whole prefix, and nothing is asked of the line's end.
        if (rule.test == LineTest::Framed && Length(rule.marker) <= 8 && Length(rule.postfix) == 0)
            headersByHead_[c] = static_cast<std::uint8_t>(first + 1);
    }
    // Items of lists begin with a bullet or a digit.
    if (Length(Section::ListBulletBegin) > 0) {
        for (const unsigned char c : {'-', '*'}) byteClasses_[c] |= kItemHeadByte;
    }
    if (Length(Section::ListNumberBegin) > 0) {
        for (unsigned char c = '0'; c <= '9'; ++c) byteClasses_[c] |= kItemHeadByte;
    }
    for (const Section s : {Section::BigHeaderMarkerPostfix, Section::HeaderMarkerPostfix}) {
        if (Length(s) > 0) byteClasses_[static_cast<unsigned char>(Text(s)[Length(s) - 1])] |= kLineTailByte;
    }

    stopNibbles_ = {};
    unsigned highBits = 0;
    stopNibblesFit_ = true;
    stopByteCount_ = 0;
    for (unsigned c = 1; c < 256; ++c) {
        if ((byteClasses_[c] & kRunEndBits) == 0) continue;
        if (stopByteCount_ < stopBytes_.size()) stopBytes_[stopByteCount_++] = static_cast<unsigned char>(c);
        const unsigned high = c >> 4;
        if (!stopNibblesFit_) continue;
        if (stopNibbles_[1][high] == 0) {
            if (highBits == 8) {
                stopNibblesFit_ = false;
                continue;
            }
            stopNibbles_[1][high] = static_cast<unsigned char>(1u << highBits++);
        }
        stopNibbles_[0][c & 15] |= stopNibbles_[1][high];
    }
}

std::optional<HeaderSlip> FindHeaderSlip(const TemplateSet& t, std::string_view line) {
    constexpr Section kPairs[2][2] = {{Section::BigHeaderMarkerPrefix, Section::BigHeaderMarkerPostfix},
                                      {Section::HeaderMarkerPrefix, Section::HeaderMarkerPostfix}};
    for (std::size_t pair = 0; pair < 2; ++pair) {
        const auto [prefix, postfix] = kPairs[pair];
        const std::string_view pre = t.View(prefix);
        const std::string_view post = t.View(postfix);
        // Without a prefix there are no such headers; a line too short to be
        // one that begins with its own prefix shares its bytes.
        if (pre.empty() || post.empty() || !line.ends_with(post) || line.starts_with(pre)) continue;
        const Section otherPrefix = kPairs[1 - pair][0];
        const std::string_view other = t.View(otherPrefix);
        if (!other.empty() && line.size() >= other.size() + post.size() && line.starts_with(other))
            return HeaderSlip{true, otherPrefix, postfix};
        return HeaderSlip{false, postfix, prefix};
    }
    return std::nullopt;
}

bool LoadTemplates(TemplateSet& templates, const char* path, bool clearFirst, LoadListener* listener) {
    // What follows from the slots is worked out once, when they are read.
    if (clearFirst) templates.ClearSlots();
    TextInput input;
    if (!input.Open(path)) {
        const int error = errno;
        templates.Derive();
        errno = error;
        return false;
    }

    char line[kPieceLength + 1];
    int open = kOutside;
    int lastOpened = kOutside;
    std::size_t lineNumber = 1;
    while (std::size_t stored = input.ReadPiece(line, kPieceLength)) {
        line[stored] = '\0';
        const std::size_t here = lineNumber;
        if (line[stored - 1] == '\n') ++lineNumber;
        const char* tag = SkipBlanks(line);
        if (open == kOutside) {
            open = S_OpenedSection(tag, lastOpened + 1);
            if (open != kOutside) lastOpened = open;
            if (listener == nullptr) continue;
            if (open == kOutside) {
                listener->LineIgnored(tag, here);
            } else {
                listener->SectionOpened(static_cast<Section>(open), here);
            }
            continue;
        }
        const Section section = static_cast<Section>(open);
        const SectionInfo& info = InfoOf(section);
        if (S_IsClosingLine(tag, info.name)) {
            if (info.lineFeedAtClose && !templates.AppendWhole(section, "\n", 1) && listener != nullptr) {
                listener->LineFeedDropped(section, templates.Length(section), here);
            }
            if (listener != nullptr) listener->SectionClosed(section, here);
            open = kOutside;
            continue;
        }
        if (listener != nullptr && tag[0] == '[') listener->TagAsContent(section, tag, here);
        std::size_t size = 0;
        const bool taken = templates.TakeContent(section, line, size);
        if (listener == nullptr) continue;
        if (taken) {
            listener->ContentTaken(section, size, here);
        } else {
            listener->LineDropped(section, size, templates.Length(section), here);
        }
    }
    // After a failed read the slots hold only part of the file: converting
    // with them would pass a fault off as success.
    const int readError = input.ReadFailed() ? (errno != 0 ? errno : EIO) : 0;
    input.Close();
    templates.Derive();
    if (listener != nullptr) {
        listener->ReadingEnded(open == kOutside ? std::nullopt : std::optional(static_cast<Section>(open)),
                               readError, lineNumber);
    }
    if (readError == 0) return true;
    errno = readError;
    return false;
}

}  // namespace movrel
