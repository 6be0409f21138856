#include "line_directives.h"

#include <cstring>
#include <string_view>

#include "conversion_state.h"
#include "inline_translation.h"
#include "source_checks.h"
#include "template_set.h"
#include "text_helpers.h"

namespace movrel {

namespace {

// Consumes the line when it is a directive; true if it was one.
bool S_ApplyDirective(ConversionState& state, const TemplateSet& t, std::string_view line) {
    if (line == t.View(Section::QuoteMarkerPrefix)) {
        AppendOutput(state, t.DiskView(Section::QuoteBegin));
    } else if (line == t.View(Section::QuoteMarkerPostfix)) {
        AppendOutput(state, t.DiskView(Section::QuoteEnd));
    } else if (line == t.View(Section::ParagraphLeftMarker)) {
        state.Alignment = kAlignLeft;
    } else if (line == t.View(Section::ParagraphRightMarker)) {
        state.Alignment = kAlignRight;
    } else if (line == t.View(Section::ParagraphCenterMarker)) {
        state.Alignment = kAlignCenter;
    } else if (line.starts_with("$title")) {
        SetName(state.Title, TrimBlanks(state.CurrentLine + 6));
        state.TitleGiven = true;
    } else if (line.starts_with("$author")) {
        SetName(state.Author, TrimBlanks(state.CurrentLine + 7));
    } else {
        return false;
    }
    return true;
}

// Whether the line starts with `prefix` and ends with `postfix` (which may
// be empty) without the two sharing bytes.
bool S_IsHeader(const TemplateSet& t, std::string_view line, Section prefix, Section postfix) {
    const std::string_view pre = t.View(prefix);
    const std::string_view post = t.View(postfix);
    if (pre.empty() || line.size() < pre.size() + post.size()) return false;
    return line.starts_with(pre) && line.ends_with(post);
}

// When the line is such a header, cuts both off and trims what is left.
bool S_CutHeader(ConversionState& state, const TemplateSet& t, std::size_t length, Section prefix,
                 Section postfix) {
    char* line = state.CurrentLine;
    if (!S_IsHeader(t, {line, length}, prefix, postfix)) return false;
    line[length - t.Length(postfix)] = '\0';
    state.CurrentLine = TrimBlanks(line + t.Length(prefix));
    return true;
}

}  // namespace

bool TakenByLineRule(const TemplateSet& templates, std::string_view line) {
    for (const Section marker :
         {Section::QuoteMarkerPrefix, Section::QuoteMarkerPostfix, Section::ParagraphLeftMarker,
          Section::ParagraphRightMarker, Section::ParagraphCenterMarker}) {
        if (line == templates.View(marker)) return true;
    }
    if (line.starts_with("$title") || line.starts_with("$author")) return true;
    // An empty line starts with no header prefix, which is never empty.
    return S_IsHeader(templates, line, Section::BigHeaderMarkerPrefix, Section::BigHeaderMarkerPostfix) ||
           S_IsHeader(templates, line, Section::HeaderMarkerPrefix, Section::HeaderMarkerPostfix);
}

void TranslateLine(ConversionState& state, const TemplateSet& templates) {
    TranslateLine(state, templates, std::strlen(state.CurrentLine));
}

void TranslateLine(ConversionState& state, const TemplateSet& templates, std::size_t length) {
    Frame frame = kParagraphFrames[state.Alignment];
    if (state.HtmlMode || state.PreformatMode) {
        TranslateLineBody(state, templates, templates.DiskView(frame.end), length);
        return;
    }
    std::size_t bodyLength = length;
    // Most lines are prose, whose first byte begins no whole-line marker, and
    // empty lines, which equal none where no marker is empty.
    if (templates.ByteClass(static_cast<unsigned char>(*state.CurrentLine)) & kLineHeadByte) {
        if (S_ApplyDirective(state, templates, {state.CurrentLine, length})) {
            // A title or author goes into the document too.
            if (templates.DeclaresUtf8()) NoteInvalidUtf8(state, length);
            return;
        }
        // An empty line starts with no header prefix, which is never empty.
        const bool mayBeHeader = length > 0;
        if (mayBeHeader && S_CutHeader(state, templates, length, Section::BigHeaderMarkerPrefix,
                                       Section::BigHeaderMarkerPostfix)) {
            frame = {Section::BigHeaderBegin, Section::BigHeaderEnd};
            bodyLength = std::strlen(state.CurrentLine);
        } else if (mayBeHeader && S_CutHeader(state, templates, length, Section::HeaderMarkerPrefix,
                                              Section::HeaderMarkerPostfix)) {
            frame = {Section::HeaderBegin, Section::HeaderEnd};
            bodyLength = std::strlen(state.CurrentLine);
        }
    }
    AppendOutput(state, templates.DiskView(frame.begin));
    TranslateLineBody(state, templates, templates.DiskView(frame.end), bodyLength);
}

}  // namespace movrel
