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
    } else if (line.starts_with("$author")) {
        SetName(state.Author, TrimBlanks(state.CurrentLine + 7));
    } else {
        return false;
    }
    return true;
}

// When the line starts with `prefix` and ends with `postfix` (which may be
// empty) without the two sharing bytes, cuts both off and trims what is left.
bool S_CutHeader(ConversionState& state, const TemplateSet& t, std::size_t length, Section prefix,
                 Section postfix) {
    const std::string_view pre = t.View(prefix);
    const std::string_view post = t.View(postfix);
    char* line = state.CurrentLine;
    const std::string_view text(line, length);
    if (pre.empty() || length < pre.size() + post.size()) return false;
    if (!text.starts_with(pre) || !text.ends_with(post)) return false;
    line[length - post.size()] = '\0';
    state.CurrentLine = TrimBlanks(line + pre.size());
    return true;
}

}  // namespace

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
