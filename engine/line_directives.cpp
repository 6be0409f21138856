#include "line_directives.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "conversion_state.h"
#include "inline_translation.h"
#include "list_items.h"
#include "open_frames.h"
#include "source_checks.h"
#include "template_set.h"
#include "text_helpers.h"

namespace movrel {

namespace {

// The depth of quotes as a quote marker line changes it: a closing one with
// none open is told.
void S_FollowQuotes(PartState& state, const TemplateSet& t, Section marker) {
    if (marker == Section::QuoteMarkerPrefix) {
        ++state.Frames.QuoteDepth;
    } else if (marker == Section::QuoteMarkerPostfix) {
        if (state.Frames.QuoteDepth == 0) {
            NoteMarkerMismatch(state, SourceWarningKind::CloserAlone, t.View(Section::QuoteMarkerPostfix),
                               t.View(Section::QuoteMarkerPrefix));
        } else {
            --state.Frames.QuoteDepth;
        }
    }
}

// A line framed as a paragraph whose header markers do not match.
void S_NoteHeaderSlip(PartState& state, const TemplateSet& t, std::string_view line) {
    if (line.empty() || (t.ByteClass(static_cast<unsigned char>(line.back())) & kLineTailByte) == 0) return;
    if (const std::optional<HeaderSlip> slip = FindHeaderSlip(t, line)) [[unlikely]] {
        NoteMarkerMismatch(state,
                           slip->closedByOther ? SourceWarningKind::HeaderClosedByOther
                                               : SourceWarningKind::HeaderPostfixAlone,
                           t.View(slip->marker), t.View(slip->other));
    }
}

// What a rule that consumes its line does: appends its text, sets the
// alignment, or takes the rest of the line after the keyword as a name.
void S_ApplyDirective(PartState& state, const TemplateSet& t, const LineRule& rule) {
    switch (rule.effect) {
        case LineEffect::Append:
            AppendOutput(state, t.DiskView(rule.frame.begin));
            S_FollowQuotes(state, t, rule.marker);
            break;
        case LineEffect::Align:
            state.Alignment = rule.alignment;
            break;
        case LineEffect::Title:
            SetName(state.Title, TrimBlanks(state.CurrentLine + rule.keyword.size()));
            state.TitleGiven = true;
            break;
        case LineEffect::Author:
            SetName(state.Author, TrimBlanks(state.CurrentLine + rule.keyword.size()));
            break;
        case LineEffect::Frame:
            break;
    }
}

// Cuts a header's markers off the line and trims what is left.
void S_CutHeader(PassState& state, const TemplateSet& t, std::size_t length, const LineRule& rule) {
    char* line = state.CurrentLine;
    line[length - t.Length(rule.postfix)] = '\0';
    state.CurrentLine = TrimBlanks(line + t.Length(rule.marker));
}

bool S_Joins(const TemplateSet& t) {
    return t.Length(Section::ParagraphJoin) > 0;
}

// The text of an item, or of a line that joins one (`joinsItem`), closed
// with List.Item.End, or left open for the next line where paragraphs are
// joined. A block left open in it ends the item where it closes.
void S_TranslateItemText(PartState& state, const TemplatesInUse& inUse, std::size_t length, bool joinsItem) {
    const TemplateSet& t = inUse.Set();
    AppendOutput(state, t.DiskView(joinsItem ? Section::ParagraphJoin : Section::ListItemBegin));
    state.Frames.PendingEnd = Section::ListItemEnd;
    inUse.TranslateLineBody(state, state.OutputBuffer, t.DiskView(Section::ListItemEnd), length, S_Joins(t));
    state.Frames.ItemInBlock = state.HtmlMode || state.PreformatMode;
}

// Lists for a line that is neither a directive nor a header: true when
// the line was an item of one or joined one. Any other line ends the list.
bool S_TranslateListLine(PartState& state, const TemplatesInUse& inUse, std::size_t length) {
    const TemplateSet& t = inUse.Set();
    if (const std::optional<ListItem> item = ListItemAt(t, {state.CurrentLine, length})) {
        OpenListFor(state, t, *item);
        state.CurrentLine += item->textAt;
        S_TranslateItemText(state, inUse, length - item->textAt, false);
        return true;
    }
    if (state.Frames.List == ListKind::None) return false;
    // An indented line right after an item joins it.
    const bool indented = state.CurrentLine != state.LineStart;
    if (indented && length > 0 && state.Frames.Pending && state.Frames.PendingEnd == Section::ListItemEnd) {
        S_TranslateItemText(state, inUse, length, true);
        return true;
    }
    CloseFrames(state, t);
    return false;
}

// An ordinary line where paragraphs are joined: it joins the paragraph
// open before it, or opens one, whose End a later line stores; an empty line
// ends the paragraph and gives nothing else.
void S_JoinLine(PartState& state, const TemplatesInUse& inUse, Frame frame, std::size_t length) {
    const TemplateSet& templates = inUse.Set();
    if (length == 0) {
        CloseFrames(state, templates);
        ++state.BlankRun;
        return;
    }
    AppendOutput(state, templates.DiskView(state.Frames.Pending ? Section::ParagraphJoin : frame.begin));
    state.Frames.PendingEnd = frame.end;
    inUse.TranslateLineBody(state, state.OutputBuffer, templates.DiskView(frame.end), length, true);
}

}  // namespace

void TranslateLine(PartState& state, const TemplatesInUse& inUse, std::size_t length) {
    const TemplateSet& templates = inUse.Set();
    Frame frame = kParagraphFrames[state.Alignment];
    if (state.HtmlMode || state.PreformatMode) {
        // A block opened in a list item ends the item where it closes.
        const Section closing = state.Frames.ItemInBlock ? Section::ListItemEnd : frame.end;
        inUse.TranslateLineBody(state, state.OutputBuffer, templates.DiskView(closing), length);
        if (!state.HtmlMode && !state.PreformatMode) state.Frames.ItemInBlock = false;
        return;
    }
    std::size_t bodyLength = length;
    bool header = false;
    // Most lines are prose, whose first byte begins no whole-line marker, and
    // empty lines, which equal none where no marker is empty.
    if (templates.ByteClass(static_cast<unsigned char>(*state.CurrentLine)) & kLineHeadByte) {
        if (const LineRule* rule = WholeLineRule(templates, {state.CurrentLine, length})) {
            if (rule->effect != LineEffect::Frame) {
                // A directive ends a paragraph of joined lines.
                CloseFrames(state, templates);
                S_ApplyDirective(state, templates, *rule);
                // A title or author goes into the document too.
                if (templates.DeclaresUtf8()) NoteInvalidUtf8(state, length);
                return;
            }
            S_CutHeader(state, templates, length, *rule);
            frame = rule->frame;
            bodyLength = std::strlen(state.CurrentLine);
            header = true;
        }
    }
    if (!header) S_NoteHeaderSlip(state, templates, {state.CurrentLine, length});
    if (header) {
        CloseFrames(state, templates);
    } else if (ListsOn(templates) && S_TranslateListLine(state, inUse, length)) {
        return;
    } else if (S_Joins(templates)) {
        S_JoinLine(state, inUse, frame, length);
        return;
    }
    AppendOutput(state, templates.DiskView(frame.begin));
    inUse.TranslateLineBody(state, state.OutputBuffer, templates.DiskView(frame.end), bodyLength);
}

}  // namespace movrel
