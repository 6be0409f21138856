// The plain-line loop of TranslatePart against the general line path alone
// (ReadSourceLine and TranslateLine for every line), over generated sources:
// the loop only takes lines faster, so body, warnings, state and the place
// reached in the input must come out the same, byte for byte, for every run
// scan and for templates whose markers share their first bytes.
#include <gtest/gtest.h>

#include <algorithm>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <iterator>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "conversion_state.h"
#include "general_part.h"
#include "inline_translation.h"
#include "line_directives.h"
#include "part_translation.h"
#include "source_checks.h"
#include "splitmix64.h"
#include "template_set.h"
#include "test_support.h"
#include "text_input.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::GeneralPart;
using testing::SplitMix64;
using namespace std::string_literals;

constexpr std::size_t kReadBlock = std::size_t{1} << 18;  // TextInput's block

// What a part leaves behind.
struct PartResult {
    PartEnd end = PartEnd::EndOfInput;
    std::string body;
    std::int64_t lineNumber = 0;
    std::string title;
    std::string author;
    bool html = false;
    bool preformat = false;
    std::int32_t alignment = 0;
    std::int64_t blankRun = 0;
    std::int64_t preformatOpenedAt = 0;
    std::int64_t htmlOpenedAt = 0;
    OpenFrames frames;
    std::int64_t position = 0;
    std::size_t hookCalls = 0;
};

// The parts of a whole source, one after the other, and its warnings.
struct RunResult {
    std::vector<PartResult> parts;
    std::size_t warningTotal = 0;
    std::vector<SourceWarning> kept;  // sorted
};

enum class Loop { Plain, General };

// Converts the file part by part, as a conversion does, until its input
// ends or the hook has run `stopAfter` times (0: never).
void Convert(Loop loop, const TemplateSet& t, TextInput& input, const fs::path& file, std::size_t stopAfter,
             RunResult& out) {
    PartState state;
    const TemplatesInUse templates(t);
    ASSERT_TRUE(input.Open(file.c_str()));
    ASSERT_TRUE(state.LineBuffer.Reserve(64));
    std::size_t calls = 0;
    for (;;) {
        testing::StartBody(state);
        const std::size_t before = calls;
        const auto hook = [&] { return ++calls == stopAfter; };
        const PartEnd end = loop == Loop::Plain ? TranslatePart(state, templates, input, hook)
                                                : GeneralPart(state, templates, input, hook);
        PartResult part;
        part.end = end;
        part.body.assign(state.OutputBuffer.View());
        part.lineNumber = state.LineNumber;
        part.title = state.Title;
        part.author = state.Author;
        part.html = state.HtmlMode;
        part.preformat = state.PreformatMode;
        part.alignment = state.Alignment;
        part.blankRun = state.BlankRun;
        part.preformatOpenedAt = state.PreformatOpenedAt;
        part.htmlOpenedAt = state.HtmlOpenedAt;
        part.frames = state.Frames;
        part.position = input.Position();
        part.hookCalls = calls - before;
        out.parts.push_back(std::move(part));
        if (end != PartEnd::Marker) break;
    }
    input.Close();
    out.warningTotal = state.Warnings.Total;
    out.kept = state.Warnings.Kept;
    std::sort(out.kept.begin(), out.kept.end(), [](const SourceWarning& a, const SourceWarning& b) {
        return std::tie(a.line, a.column, a.kind, a.byte, a.marker) <
               std::tie(b.line, b.column, b.kind, b.byte, b.marker);
    });
}

// Bytes as a message can show them.
std::string Shown(std::string_view bytes) {
    static constexpr char kHex[] = "0123456789abcdef";
    std::string text;
    for (const char c : bytes) {
        const auto u = static_cast<unsigned char>(c);
        if (c == '\n') {
            text += "\\n";
        } else if (c == '\r') {
            text += "\\r";
        } else if (c == '\t') {
            text += "\\t";
        } else if (c == '\\') {
            text += "\\\\";
        } else if (u < 32 || u > 126) {
            text += {'\\', 'x', kHex[u >> 4], kHex[u & 15]};
        } else {
            text += c;
        }
    }
    return text;
}

// Where two byte strings first differ, with some bytes around; empty when they do not.
std::string BytesDiffer(std::string_view plain, std::string_view general) {
    if (plain == general) return {};
    const std::size_t common = std::min(plain.size(), general.size());
    std::size_t at = 0;
    while (at < common && plain[at] == general[at]) ++at;
    if (at == common && plain.size() == general.size()) return {};
    const std::size_t from = at > 60 ? at - 60 : 0;
    const auto around = [&](std::string_view bytes) {
        return Shown(bytes.substr(std::min(from, bytes.size()), at - from)) + " [HERE] " +
               Shown(bytes.substr(std::min(at, bytes.size()), 60));
    };
    return "first difference at byte " + std::to_string(at) + " (plain loop " + std::to_string(plain.size()) +
           " bytes, general path " + std::to_string(general.size()) + ")\n  plain:   " + around(plain) +
           "\n  general: " + around(general);
}

std::string WarningText(const SourceWarning& w) {
    return "line " + std::to_string(w.line) + " column " + std::to_string(w.column) + " kind " +
           std::to_string(static_cast<int>(w.kind)) + " byte " + std::to_string(w.byte) + " marker \"" +
           Shown(w.marker) + "\"";
}

// The first difference between the two runs in words; empty when there is none.
std::string RunsDiffer(const RunResult& plain, const RunResult& general) {
    const std::size_t parts = std::min(plain.parts.size(), general.parts.size());
    for (std::size_t i = 0; i < parts; ++i) {
        const PartResult& p = plain.parts[i];
        const PartResult& g = general.parts[i];
        const std::string where = "part " + std::to_string(i) + ": ";
        if (std::string d = BytesDiffer(p.body, g.body); !d.empty()) return where + "body " + d;
        const auto field = [&](const char* name, auto a, auto b) -> std::string {
            if (a == b) return {};
            return where + name + " " + std::to_string(a) + " (plain loop) vs " + std::to_string(b) +
                   " (general path)";
        };
        for (std::string d :
             {field("end", static_cast<int>(p.end), static_cast<int>(g.end)),
              field("LineNumber", p.lineNumber, g.lineNumber), field("HtmlMode", p.html, g.html),
              field("PreformatMode", p.preformat, g.preformat), field("Alignment", p.alignment, g.alignment),
              field("BlankRun", p.blankRun, g.blankRun),
              field("PreformatOpenedAt", p.preformatOpenedAt, g.preformatOpenedAt),
              field("HtmlOpenedAt", p.htmlOpenedAt, g.htmlOpenedAt),
              field("QuoteDepth", p.frames.QuoteDepth, g.frames.QuoteDepth),
              field("paragraph pending", p.frames.Pending, g.frames.Pending),
              // The End means something only while a paragraph is pending.
              field("its End", p.frames.Pending ? static_cast<int>(p.frames.PendingEnd) : -1,
                    g.frames.Pending ? static_cast<int>(g.frames.PendingEnd) : -1),
              field("inline markers open in it", p.frames.OpenInline, g.frames.OpenInline),
              field("input position", p.position, g.position),
              field("lines handed to the hook", p.hookCalls, g.hookCalls)}) {
            if (!d.empty()) return d;
        }
        if (p.title != g.title)
            return where + "Title \"" + Shown(p.title) + "\" vs \"" + Shown(g.title) + "\"";
        if (p.author != g.author)
            return where + "Author \"" + Shown(p.author) + "\" vs \"" + Shown(g.author) + "\"";
    }
    if (plain.parts.size() != general.parts.size()) {
        return "parts: " + std::to_string(plain.parts.size()) + " (plain loop) vs " +
               std::to_string(general.parts.size()) + " (general path)";
    }
    if (plain.warningTotal != general.warningTotal) {
        return "warnings: " + std::to_string(plain.warningTotal) + " (plain loop) vs " +
               std::to_string(general.warningTotal) + " (general path)";
    }
    for (std::size_t i = 0; i < std::max(plain.kept.size(), general.kept.size()); ++i) {
        const std::string p = i < plain.kept.size() ? WarningText(plain.kept[i]) : "none";
        const std::string g = i < general.kept.size() ? WarningText(general.kept[i]) : "none";
        if (p != g) return "kept warning " + std::to_string(i) + ": " + p + " (plain loop) vs " + g;
    }
    return {};
}

// ---- Sources -----------------------------------------------------------------

// Sources drawn from the texts that matter to a template set: its markers
// whole and cut short, escaped bytes, hyphens in every position, blanks of
// every kind, bytes above 127 valid and not, slips in markers, and the line
// kinds that leave the plain-line loop (directives, headers and their
// markers mismatched, end-of-part lines, blocks, CRs that end no CR LF pair,
// zero bytes).
class SourceMaker {
  public:
    SourceMaker(const TemplateSet& t, std::uint64_t seed) : rng_(seed) {
        for (const Section s : kInlineMarkers) AddMarker(t.View(s));
        AddMarker(t.View(Section::HtmlMarkerPostfix));
        for (const Section s :
             {Section::QuoteMarkerPrefix, Section::QuoteMarkerPostfix, Section::ParagraphLeftMarker,
              Section::ParagraphRightMarker, Section::ParagraphCenterMarker})
            lineMarkers_.emplace_back(t.View(s));
        for (const std::string& marker : lineMarkers_) AddSlip(marker);
        for (const Section s : {Section::BigHeaderMarkerPrefix, Section::BigHeaderMarkerPostfix,
                                Section::HeaderMarkerPrefix, Section::HeaderMarkerPostfix})
            AddSlip(std::string(t.View(s)));
        headers_.emplace_back(t.View(Section::BigHeaderMarkerPrefix),
                              t.View(Section::BigHeaderMarkerPostfix));
        headers_.emplace_back(t.View(Section::HeaderMarkerPrefix), t.View(Section::HeaderMarkerPostfix));
        eof_ = t.View(Section::EofMarker);
        blocks_.emplace_back(t.View(Section::PreformatMarkerPrefix), t.View(Section::PreformatMarkerPostfix));
        blocks_.emplace_back(t.View(Section::HtmlMarkerPrefix), t.View(Section::HtmlMarkerPostfix));
    }

    // A few dozen lines at most, in one of a few styles of line end.
    std::string Small() {
        windows_ = rng_.OneIn(5);
        std::string source;
        const std::size_t lines = rng_.Below(41);
        for (std::size_t i = 0; i < lines; ++i) source += Line();
        return Finished(std::move(source));
    }

    // At least `bytes` bytes, so that lines cross the end of the read block.
    std::string Large(std::size_t bytes) {
        windows_ = rng_.OneIn(3);
        std::string source;
        while (source.size() < bytes) source += Line();
        return Finished(std::move(source));
    }

    // Prose lines and one long line of words, exactly `size` bytes: the
    // plain-line loop takes them all and stops only where the block ends.
    std::string Filler(std::size_t size) {
        std::string source;
        while (source.size() < 2000) source += Prose(rng_.Below(100)) + "\n";
        std::string pad;
        const std::string_view words = "lorem ipsum dolor sit amet, \"consectetur\" & elit - sed do. ";
        while (pad.size() + source.size() < size) pad += words;
        pad.resize(size - source.size() - 1, 'f');
        return source + pad + "\n";
    }

  private:
    void AddMarker(std::string_view marker) {
        if (marker.empty()) return;
        markers_.emplace_back(marker);
        cut_.emplace_back(marker.substr(0, marker.size() - 1));
        AddSlip(std::string(marker));
    }

    // A marker with a slip of the pen: the case of its second byte changed,
    // or two bytes inside it swapped.
    void AddSlip(std::string marker) {
        if (marker.size() < 4) return;
        if (marker.size() % 2 == 0) {
            std::swap(marker[1], marker[2]);
        } else {
            marker[1] = static_cast<char>(marker[1] ^ 0x20);
        }
        cut_.push_back(std::move(marker));
    }

    std::string Word() {
        static constexpr const char* kWords[] = {
            "a", "the", "word", "text", "lorem", "ipsum", "x", "line", "prose", "caf", "1.5", "e.g.", "$",
            "=", "/", "[", "]", "!", "_a", "*b", "<x>", "a&b", "\"q\"", "well-known",
            // links, and what nearly is one
            "http://x.org/a-b?c=1&d=\"2\"", "(www.example.com)", "a.b@example.org", "ftp://", "x@y", "www.",
            "https://x.org.", "(http://y.org/(z))", "wWw.x.org"};
        return rng_.Pick(kWords);
    }

    std::string Piece() {
        static constexpr const char* kBytes[] = {
            "\"", "&", "<", ">", "-", " - ", "x-y", "-.", ".-", "--", " -", "- ", ".", "  ", "\t", " \t ",
            // bytes above 127: valid UTF-8, then not (a lone byte, a cut
            // sequence, an overlong form, a surrogate, past U+10FFFF)
            "\xc3\xa9", "\xe2\x80\x94", "\xf0\x9f\x98\x80", "\x96", "\xc3", "\xff", "\xc0\xaf",
            "\xed\xa0\x80", "\xf4\x90\x80\x80", "\xe2\x80", "\x7f", "\x01", "$title", "$author"};
        switch (rng_.Below(10)) {
            case 0:
            case 1:
                if (!markers_.empty()) return markers_[rng_.Below(markers_.size())];
                [[fallthrough]];
            case 2:
                if (!cut_.empty() && rng_.OneIn(2)) return cut_[rng_.Below(cut_.size())];
                return rng_.Pick(kBytes);
            case 3:
            case 4:
                return rng_.Pick(kBytes);
            case 5:
                return rng_.OneIn(4) ? eof_ : std::string(1 + rng_.Below(30), 'w');
            default:
                return Word();
        }
    }

    // Prose of about `length` bytes; words are parted by blanks.
    std::string Prose(std::size_t length) {
        std::string text;
        while (text.size() < length) {
            text += Piece();
            if (rng_.Below(3) != 0) text += ' ';
        }
        return text;
    }

    // A long run without a blank, past the wrap column.
    std::string Unbroken(std::size_t length) {
        std::string text;
        while (text.size() < length) {
            std::string piece = Piece();
            std::erase_if(piece, [](char c) { return c == ' ' || c == '\t'; });
            text += piece;
        }
        return text;
    }

    std::string Blanks() {
        static constexpr const char* kBlanks[] = {"", " ", "  ", "\t", " \t", "\x0b", "\x1f ", "\x01"};
        return rng_.Pick(kBlanks);
    }

    std::string End() {
        const std::size_t draw = rng_.Below(50);
        if (draw == 0) return "\r\r\n";  // a CR before the CR LF
        if (draw == 1) return "\r\n\r";  // and one after it
        if (windows_ || draw < 6) return "\r\n";
        return "\n";
    }

    std::string LineMarker() {
        std::string marker = lineMarkers_[rng_.Below(lineMarkers_.size())];
        if (rng_.OneIn(5)) marker += "x";  // text after a marker makes it prose
        return marker;
    }

    std::string Header() {
        const auto& [prefix, postfix] = headers_[rng_.Below(headers_.size())];
        if (prefix.empty()) return Prose(10);
        std::string text = (rng_.OneIn(8) ? std::string() : prefix) + Blanks() + Prose(rng_.Below(40));
        // Now and then the postfix of the other header.
        const std::string& close = rng_.OneIn(6) ? headers_[rng_.Below(headers_.size())].second : postfix;
        if (!rng_.OneIn(4)) text += Blanks() + close;
        return text;
    }

    // A preformatted or raw-HTML block opened mid-line, with lines of any
    // kind in it, closed mid-line or left open.
    std::string Block() {
        const auto& [open, close] = blocks_[rng_.Below(blocks_.size())];
        std::string text = Blanks() + Prose(rng_.Below(20)) + open + Blanks() + Prose(rng_.Below(80)) + End();
        const std::size_t lines = rng_.Below(6);
        for (std::size_t i = 0; i < lines; ++i) text += Text() + End();
        if (!rng_.OneIn(6)) text += Blanks() + Prose(rng_.Below(20)) + close + Prose(rng_.Below(80));
        return text;
    }

    // A line's bytes without its end.
    std::string Text() {
        switch (rng_.Below(40)) {
            case 0:
            case 1:
            case 2:
                return "";
            case 3:
                return Blanks() + Blanks();
            case 4:
            case 5:
                return Blanks() + Prose(rng_.Below(60)) + Blanks();
            case 6:
            case 7:
                return Prose(65 + rng_.Below(250));
            case 8:
                return Unbroken(65 + rng_.Below(150));
            case 9:
                return rng_.OneIn(20) ? Prose(1000 + rng_.Below(5000)) : Prose(rng_.Below(40));
            case 10:
                return Blanks() + (rng_.OneIn(2) ? "$title" : "$author") + Blanks() + Prose(rng_.Below(30));
            case 11:
            case 12:
                return Blanks() + LineMarker() + Blanks();
            case 13:
                return Header();
            case 14:
                return rng_.OneIn(3) ? Blanks() + eof_ + Blanks() : eof_ + " x";
            case 15:
                return Blanks() + Prose(rng_.Below(20)) + "\r" + Prose(rng_.Below(20));  // a lone CR
            case 17:
            case 18:
                return Item();
            case 19:
                return "  " + Prose(rng_.Below(50));  // joins an item before it
            case 16:
                // Lines that begin with a byte a whole-line marker may begin with.
                if (!lineMarkers_[0].empty())
                    return lineMarkers_[rng_.Below(lineMarkers_.size())].substr(0, 1) + "z";
                return "$x";
            default:
                return Prose(rng_.Below(64));
        }
    }

    // A line that may be an item of a list, or nearly one.
    std::string Item() {
        static constexpr const char* kMarks[] = {"- ",  "* ", "1. ",          "12) ",  "007. ", "-",
                                                 "*\t", "3.", "1234567890. ", "2024 ", "4)x",   "-- "};
        return Blanks() + rng_.Pick(kMarks) + Prose(rng_.Below(60));
    }

    std::string Line() {
        if (rng_.OneIn(25)) return Block() + End();
        return Text() + End();
    }

    // A source's last touches: a zero byte, a Ctrl-Z near the end, no line feed after the last line.
    std::string Finished(std::string source) {
        if (!source.empty() && rng_.OneIn(20)) source.insert(rng_.Below(source.size()), 1, '\0');
        if (!source.empty() && rng_.OneIn(15)) {
            const std::size_t back = std::min(source.size(), rng_.Below(40));
            source.insert(source.size() - back, rng_.OneIn(2) ? "\x1a" : "\x1atext after the end\n");
        }
        if (rng_.OneIn(4)) {
            while (!source.empty() && (source.back() == '\n' || source.back() == '\r')) source.pop_back();
        }
        return source;
    }

    SplitMix64 rng_;
    bool windows_ = false;
    std::vector<std::string> markers_;
    std::vector<std::string> cut_;
    std::vector<std::string> lineMarkers_;
    std::vector<std::pair<std::string, std::string>> headers_;
    std::vector<std::pair<std::string, std::string>> blocks_;
    std::string eof_;
};

// ---- Template sets -------------------------------------------------------------

TemplateSet Frames() {
    return testing::MakeTemplates({
        {Section::ParagraphLeftBegin, "<p>"},
        {Section::ParagraphLeftEnd, "</p>\n"},
        {Section::ParagraphRightBegin, "<r>"},
        {Section::ParagraphRightEnd, "</r>\n"},
        {Section::ParagraphCenterBegin, "<c>"},
        {Section::ParagraphCenterEnd, "</c>\n"},
        {Section::BigHeaderBegin, "<h1>"},
        {Section::BigHeaderEnd, "</h1>\n"},
        {Section::HeaderBegin, "<h2>"},
        {Section::HeaderEnd, "</h2>\n"},
        {Section::QuoteBegin, "<q>"},
        {Section::QuoteEnd, "</q>"},
        {Section::BoldBegin, "<b>"},
        {Section::BoldEnd, "</b>"},
        {Section::ItalicBegin, "<i>"},
        {Section::ItalicEnd, "</i>"},
        {Section::UnderlineBegin, "<u>"},
        {Section::UnderlineEnd, "</u>"},
        {Section::PreformatBegin, "<pre>"},
        {Section::PreformatEnd, "</pre>"},
    });
}

// Markers that begin with the same bytes as each other, as the escaped
// bytes and as the whole-line markers.
TemplateSet SharedBytes() {
    TemplateSet t = Frames();
    for (const auto& [section, text] : testing::SlotValues{
             {Section::BoldMarkerPrefix, "*"},
             {Section::BoldMarkerPostfix, "*/"},
             {Section::ItalicMarkerPrefix, "_"},
             {Section::ItalicMarkerPostfix, "_/"},
             {Section::UnderlineMarkerPrefix, "*_"},
             {Section::UnderlineMarkerPostfix, "_*"},
             {Section::BigHeaderMarkerPrefix, "==="},
             {Section::BigHeaderMarkerPostfix, "==="},
             {Section::HeaderMarkerPrefix, "=="},
             {Section::HeaderMarkerPostfix, "=="},
             {Section::ParagraphLeftMarker, ".left"},
             {Section::ParagraphRightMarker, ".right"},
             {Section::ParagraphCenterMarker, ".center"},
             {Section::PreformatMarkerPrefix, ".pre"},
             {Section::PreformatMarkerPostfix, "./pre"},
             {Section::HtmlMarkerPrefix, "<!"},
             {Section::HtmlMarkerPostfix, "!>"},
             {Section::QuoteMarkerPrefix, ">>"},
             {Section::QuoteMarkerPostfix, "<<"},
             {Section::EofMarker, "----"},
             {Section::Dash, "&ndash;"},
             {Section::PreformatDash, "~"},
         })
        t.Set(section, text);
    return t;
}

// Every empty line is an alignment marker; no dash text, no UTF-8 check.
TemplateSet EmptyRightMarker() {
    TemplateSet t = SharedBytes();
    t.Set(Section::ParagraphRightMarker, "");
    t.Set(Section::Dash, "");
    t.Set(Section::PreformatDash, "");
    return t;
}

// Every empty line ends a part; markers of bytes above 127 in a UTF-8 frame.
TemplateSet EmptyEofMarker() {
    TemplateSet t = SharedBytes();
    t.Set(Section::EofMarker, "");
    t.Set(Section::Dash, "");
    t.Set(Section::DocumentBegin, "<meta charset=\"utf-8\">\n");
    t.Set(Section::ItalicMarkerPrefix, "\xc2\xab");
    t.Set(Section::ItalicMarkerPostfix, "\xc2\xbb");
    return t;
}

// Whole-line and header markers in braces, which no inline marker begins
// with: a slip in one is looked for at every brace.
TemplateSet BracedLines() {
    TemplateSet t = Frames();
    for (const auto& [section, text] : testing::SlotValues{
             {Section::BoldMarkerPrefix, "**"},
             {Section::BoldMarkerPostfix, "*/"},
             {Section::QuoteMarkerPrefix, "{quote}"},
             {Section::QuoteMarkerPostfix, "{/quote}"},
             {Section::ParagraphLeftMarker, "{left}"},
             {Section::ParagraphRightMarker, "{right}"},
             {Section::ParagraphCenterMarker, "{center}"},
             {Section::BigHeaderMarkerPrefix, "{chapter}"},
             {Section::BigHeaderMarkerPostfix, "{/chapter}"},
             {Section::HeaderMarkerPrefix, "{section}"},
             {Section::HeaderMarkerPostfix, "{/section}"},
             {Section::EofMarker, "{next}"},
         })
        t.Set(section, text);
    return t;
}

// Paragraphs joined by a blank, with markers that share their first bytes.
TemplateSet JoinedSharedBytes() {
    TemplateSet t = SharedBytes();
    t.Set(Section::ParagraphJoin, " ");
    return t;
}

// And with links: "_" and "*" may stand before a link's first byte, and
// "_" is one of an e-mail address.
TemplateSet LinkedSharedBytes() {
    TemplateSet t = SharedBytes();
    t.Set(Section::Link, "<a href=\"$url\">$text</a>");
    return t;
}

// Markers of plain prose: a header is a line that begins with "*" (no
// postfix), which begins the end-of-part line too; one-byte italic
// punctuation; alignment and quote lines that begin with a full stop.
TemplateSet ProseMarkers() {
    TemplateSet t = Frames();
    for (const auto& [section, text] : testing::SlotValues{
             {Section::BoldMarkerPrefix, "{"},
             {Section::BoldMarkerPostfix, "}"},
             {Section::ItalicMarkerPrefix, "`"},
             {Section::ItalicMarkerPostfix, "'"},
             {Section::BigHeaderMarkerPrefix, "=="},
             {Section::BigHeaderMarkerPostfix, "=="},
             {Section::HeaderMarkerPrefix, "*"},
             {Section::ParagraphLeftMarker, ".left"},
             {Section::QuoteMarkerPrefix, ".quote"},
             {Section::QuoteMarkerPostfix, "./quote"},
             {Section::EofMarker, "* * *"},
             {Section::Dash, "&ndash;"},
         })
        t.Set(section, text);
    return t;
}

// The same with paragraphs joined, which a header line ends.
TemplateSet JoinedProseMarkers() {
    TemplateSet t = ProseMarkers();
    t.Set(Section::ParagraphJoin, "\n");
    return t;
}

// And with lists, whose bullet "* " also begins a header line: the header
// wins, and ends the list.
TemplateSet ListedProseMarkers() {
    TemplateSet t = JoinedProseMarkers();
    for (const auto& [section, text] : testing::SlotValues{
             {Section::ListBulletBegin, "<ul>\n"},
             {Section::ListBulletEnd, "</ul>\n"},
             {Section::ListNumberBegin, "<ol start=\"$start\">\n"},
             {Section::ListNumberEnd, "</ol>\n"},
             {Section::ListItemBegin, "<li>"},
             {Section::ListItemEnd, "</li>\n"},
         })
        t.Set(section, text);
    return t;
}

// Headers without postfixes: a big header's prefix of two bytes, which a
// line of its first byte alone does not begin, and a header's of one byte,
// which directives that come before it in the rules begin with too.
TemplateSet FullStopHeaders() {
    TemplateSet t = ProseMarkers();
    t.Set(Section::BigHeaderMarkerPrefix, "**");
    t.Set(Section::BigHeaderMarkerPostfix, "");
    t.Set(Section::HeaderMarkerPrefix, ".");
    return t;
}

TemplateSet DefaultTemplates() {
    TemplateSet t;
    EXPECT_TRUE(LoadTemplates(t, MOVREL_EXAMPLES_DIR "/movreld.txt", true));
    return t;
}

struct TemplateCase {
    const char* name;
    TemplateSet (*make)();
    std::size_t largeSource;  // bytes of the one large source
    std::size_t rotation;     // which place around the block's end each edge line takes
};

void PrintTo(const TemplateCase& c, std::ostream* os) {
    *os << c.name;
}

const char* ScanName(RunScan scan) {
    constexpr const char* kNames[] = {"Table", "Sse2", "Ssse3", "Avx2"};
    return kNames[static_cast<int>(scan)];
}

// ---- The comparison ------------------------------------------------------------

struct Source {
    std::string label;
    std::string bytes;
    std::size_t stopAfter = 0;
};

std::vector<Source> Sources(const TemplateSet& t, const TemplateCase& c) {
    std::vector<Source> sources;
    for (std::uint64_t seed = 1; seed <= 200; ++seed) {
        SourceMaker maker(t, seed);
        // Some conversions are stopped by the hook partway.
        sources.push_back(
            {"small seed " + std::to_string(seed), maker.Small(), seed % 9 == 0 ? seed % 23 : 0});
    }
    {
        SourceMaker maker(t, c.largeSource);
        sources.push_back({"large seed " + std::to_string(c.largeSource), maker.Large(c.largeSource)});
    }
    // Lines whose telling bytes fall on the end of the read block and just around it.
    const std::string eof(t.View(Section::EofMarker));
    const std::string pre(t.View(Section::PreformatMarkerPrefix));
    const std::pair<std::string, std::size_t> kEdges[] = {
        {"text\r\nnext\n", 4},  // CR LF parted
        {"text\nnext\n", 4},
        {"\n\n", 0},
        {"  " + eof + "  \nafter\n", 2},
        {"caf\xc3\xa9 au lait\n", 3},
        {"ab\0cd\n"s, 2},
        {"ab\rcd\r\n", 2},
        {"x " + pre + " y\nin block\n" + std::string(t.View(Section::PreformatMarkerPostfix)) + "\n", 2},
        {"end\x1a"
         "after\n",
         3},
        {"$title The Title\n", 0},
    };
    // The anchor byte at the block's last byte, before it or after it; each
    // template set puts each edge at another place.
    constexpr int kShifts[] = {0, -1, 1, 2};
    std::uint64_t seed = 2001;
    for (const auto& [edge, anchor] : kEdges) {
        const int shift = kShifts[(seed + c.rotation) % std::size(kShifts)];
        SourceMaker maker(t, seed);
        const std::size_t filler = kReadBlock - 1 - anchor + static_cast<std::size_t>(shift);
        Source source{"block-edge seed " + std::to_string(seed) + " edge \"" + Shown(edge) + "\" shift " +
                          std::to_string(shift),
                      maker.Filler(filler) + edge};
        source.bytes += maker.Small();
        sources.push_back(std::move(source));
        ++seed;
    }
    return sources;
}

class PlainLines : public ::testing::TestWithParam<TemplateCase> {};

TEST_P(PlainLines, GiveWhatTheGeneralPathGives) {
    testing::ScratchDirectory dir;
    TemplateSet t = GetParam().make();
    const std::vector<Source> sources = Sources(t, GetParam());
    const fs::path file = dir.Path() / "source.txt";
    TextInput input;  // its block is kept from one file to the next, as in a batch
    int failures = 0;
    for (const Source& source : sources) {
        testing::WriteFile(file, source.bytes);
        // The scans give the same bytes (run_scan_test), so the general path
        // through the table scan is the reference for every scan's plain loop.
        t.LimitRunScan(RunScan::Table);
        RunResult reference;
        Convert(Loop::General, t, input, file, source.stopAfter, reference);
        for (const RunScan scan : kRunScans) {
            if (!RunScanServes(scan, t)) continue;
            t.LimitRunScan(scan);
            ASSERT_EQ(TemplatesInUse(t).Scan(), scan);
            RunResult plain;
            Convert(Loop::Plain, t, input, file, source.stopAfter, plain);
            std::string d = RunsDiffer(plain, reference);
            if (d.empty()) continue;
            // Against the general path of the same scan, to tell a fault of
            // the plain loop from one of the scan.
            if (scan != RunScan::Table) {
                RunResult general;
                Convert(Loop::General, t, input, file, source.stopAfter, general);
                if (const std::string own = RunsDiffer(general, reference); !own.empty()) {
                    d = "the general path of this scan differs from that of the table scan (as plain loop vs "
                        "general path): " +
                        own;
                } else {
                    d = RunsDiffer(plain, general);
                }
            }
            ADD_FAILURE() << GetParam().name << ", scan " << ScanName(scan) << ", " << source.label << " ("
                          << source.bytes.size() << " bytes"
                          << (source.stopAfter != 0
                                  ? ", stopped after line " + std::to_string(source.stopAfter)
                                  : std::string())
                          << "): " << d;
            if (++failures == 5) return;
        }
    }
}

// The hook after a line is passed over only while all of HookIdle holds,
// and the line's position is noted either way. Lines of the general path
// always run it, so the positions it runs at are compared with a run
// without `idle`, which runs it after every line.
TEST(PlainLineHook, IsPassedOverOnlyWhileIdle) {
    testing::ScratchDirectory dir;
    const TemplateSet t = DefaultTemplates();
    const fs::path file = dir.Path() / "source.txt";
    std::string source;
    for (int i = 0; i < 10; ++i) source += "line " + std::to_string(i) + "\n";  // 7 bytes each
    testing::WriteFile(file, source);
    const TemplatesInUse templates(t);
    // The positions after which the hook ran, and where the noted position
    // ended. It must stand after the line before whenever the hook runs,
    // whether that line's hook ran or the loop noted it instead.
    std::int64_t bytesRead = 0;
    const auto run = [&](HookIdle* idle) {
        PartState state;
        TextInput input;
        EXPECT_TRUE(input.Open(file.c_str()));
        testing::StartBody(state);
        bytesRead = 0;
        if (idle != nullptr) idle->bytesRead = &bytesRead;
        std::vector<std::int64_t> positions;
        const auto hook = [&] {
            // Line n ends at 7 n; the empty line after the last ends where it does.
            const std::int64_t before = std::min<std::int64_t>(7 * (state.LineNumber - 1), 70);
            EXPECT_EQ(bytesRead, before) << "after line " << state.LineNumber;
            positions.push_back(input.Position());
            bytesRead = input.Position();
            return false;
        };
        EXPECT_EQ(TranslatePart(state, templates, input, hook, idle), PartEnd::EndOfInput);
        EXPECT_EQ(bytesRead, 70);
        return positions;
    };
    const std::vector<std::int64_t> everyLine = run(nullptr);
    ASSERT_EQ(everyLine.size(), 11u);  // the last line feed ends an empty line

    constexpr std::int64_t kAll = 1000;
    struct Case {
        const char* name;
        std::int64_t from;
        std::uint64_t span;
        std::size_t bodyBelow;
        std::sig_atomic_t signal;
        // The hook runs after every line that ends in [runsFrom, runsTo).
        std::int64_t runsFrom;
        std::int64_t runsTo;
    };
    const Case kCases[] = {
        {"idle throughout", 0, kAll, 1 << 20, 0, 0, 0},
        {"the position leaves the span", 0, 35, 1 << 20, 0, 35, kAll},
        {"the span begins later", 30, kAll, 1 << 20, 0, 0, 30},
        {"the body reached its piece", 0, kAll, 1, 0, 0, kAll},
        {"a stop was signalled", 0, kAll, 1 << 20, SIGTERM, 0, kAll},
    };
    for (const Case& c : kCases) {
        const volatile std::sig_atomic_t signal = c.signal;
        HookIdle idle;
        idle.from = c.from;
        idle.span = c.span;
        idle.bodyBelow = c.bodyBelow;
        idle.signal = &signal;
        const std::vector<std::int64_t> positions = run(&idle);
        const auto mustRun = [&](std::int64_t p) { return p >= c.runsFrom && p < c.runsTo; };
        std::vector<std::int64_t> expected;
        std::copy_if(everyLine.begin(), everyLine.end(), std::back_inserter(expected), mustRun);
        std::vector<std::int64_t> ran;
        std::copy_if(positions.begin(), positions.end(), std::back_inserter(ran), mustRun);
        EXPECT_EQ(ran, expected) << c.name;
        // Where idle holds for some lines, fewer run it.
        if (c.runsFrom > 0 || c.runsTo < kAll) {
            EXPECT_LT(positions.size(), everyLine.size()) << c.name;
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Templates, PlainLines,
                         ::testing::Values(TemplateCase{"Default", DefaultTemplates, 450000, 0},
                                           TemplateCase{"SharedBytes", SharedBytes, 300000, 1},
                                           TemplateCase{"EmptyRightMarker", EmptyRightMarker, 320000, 2},
                                           TemplateCase{"EmptyEofMarker", EmptyEofMarker, 340000, 3},
                                           TemplateCase{"BracedLines", BracedLines, 310000, 1},
                                           TemplateCase{"JoinedSharedBytes", JoinedSharedBytes, 330000, 2},
                                           TemplateCase{"LinkedSharedBytes", LinkedSharedBytes, 310000, 3},
                                           TemplateCase{"ProseMarkers", ProseMarkers, 300000, 3},
                                           TemplateCase{"FullStopHeaders", FullStopHeaders, 290000, 1},
                                           TemplateCase{"JoinedProseMarkers", JoinedProseMarkers, 320000, 0},
                                           TemplateCase{"ListedProseMarkers", ListedProseMarkers, 310000, 2}),
                         [](const auto& test) { return std::string(test.param.name); });

}  // namespace
}  // namespace movrel
