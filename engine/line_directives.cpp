#include "line_directives.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "conversion_state.h"
#include "inline_translation.h"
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

void CloseFrames(PartState& state, const TemplateSet& templates) {
    OpenFrames& frames = state.Frames;
    if (!frames.Pending) return;
    frames.Pending = false;
    AppendOutput(state, templates.DiskView(frames.PendingEnd));
    if (frames.OpenInline != 0) {
        NoteOpenInParagraph(state, templates, frames.OpenInline);
        frames.OpenInline = 0;
    }
}

void TranslateLine(PartState& state, const TemplatesInUse& inUse, std::size_t length) {
    const TemplateSet& templates = inUse.Set();
    Frame frame = kParagraphFrames[state.Alignment];
    if (state.HtmlMode || state.PreformatMode) {
        inUse.TranslateLineBody(state, state.OutputBuffer, templates.DiskView(frame.end), length);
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
    } else if (templates.Length(Section::ParagraphJoin) > 0) {
        S_JoinLine(state, inUse, frame, length);
        return;
    }
    AppendOutput(state, templates.DiskView(frame.begin));
    inUse.TranslateLineBody(state, state.OutputBuffer, templates.DiskView(frame.end), bodyLength);
}

}  // namespace movrel
