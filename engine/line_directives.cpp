#include "line_directives.h"

#include <cstring>
#include <optional>
#include <string_view>

#include "conversion_state.h"
#include "inline_translation.h"
#include "list_items.h"
#include "source_checks.h"
#include "template_set.h"
#include "text_helpers.h"

namespace movrel {

namespace {

enum class Directive { None, QuoteBegin, QuoteEnd, Left, Right, Center, Title, Author };

Directive S_DirectiveOf(const TemplateSet& t, std::string_view line) {
    if (line == t.View(Section::QuoteMarkerPrefix)) return Directive::QuoteBegin;
    if (line == t.View(Section::QuoteMarkerPostfix)) return Directive::QuoteEnd;
    if (line == t.View(Section::ParagraphLeftMarker)) return Directive::Left;
    if (line == t.View(Section::ParagraphRightMarker)) return Directive::Right;
    if (line == t.View(Section::ParagraphCenterMarker)) return Directive::Center;
    if (line.starts_with("$title")) return Directive::Title;
    if (line.starts_with("$author")) return Directive::Author;
    return Directive::None;
}

// Consumes the line when it is a directive; true if it was one. A
// directive ends a paragraph of joined lines.
bool S_ApplyDirective(PartState& state, const TemplateSet& t, std::string_view line) {
    const Directive directive = S_DirectiveOf(t, line);
    if (directive == Directive::None) return false;
    CloseFrames(state, t);
    switch (directive) {
        case Directive::QuoteBegin:
            AppendOutput(state, t.DiskView(Section::QuoteBegin));
            ++state.Frames.QuoteDepth;
            break;
        case Directive::QuoteEnd:
            AppendOutput(state, t.DiskView(Section::QuoteEnd));
            if (state.Frames.QuoteDepth == 0) {
                NoteMarkerMismatch(state, SourceWarningKind::CloserAlone, line,
                                   t.View(Section::QuoteMarkerPrefix));
            } else {
                --state.Frames.QuoteDepth;
            }
            break;
        case Directive::Left:
            state.Alignment = kAlignLeft;
            break;
        case Directive::Right:
            state.Alignment = kAlignRight;
            break;
        case Directive::Center:
            state.Alignment = kAlignCenter;
            break;
        case Directive::Title:
            SetName(state.Title, TrimBlanks(state.CurrentLine + 6));
            break;
        case Directive::Author:
            SetName(state.Author, TrimBlanks(state.CurrentLine + 7));
            break;
        case Directive::None:
            break;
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

// Header markers that do not match on a line that is no header: a postfix
// at its end without its prefix at its start, or with the other header's
// prefix there.
struct HeaderSlip {
    SourceWarningKind kind;
    Section marker;
    Section other;
};

std::optional<HeaderSlip> S_FindHeaderSlip(const TemplateSet& t, std::string_view line) {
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
            return HeaderSlip{SourceWarningKind::HeaderClosedByOther, otherPrefix, postfix};
        return HeaderSlip{SourceWarningKind::HeaderPostfixAlone, postfix, prefix};
    }
    return std::nullopt;
}

// Whether the line's last byte may end a header postfix.
bool S_MayEndWithPostfix(const TemplateSet& t, std::string_view line) {
    return !line.empty() && (t.ByteClass(static_cast<unsigned char>(line.back())) & kLineTailByte) != 0;
}

// When the line is such a header, cuts both off and trims what is left.
bool S_CutHeader(PassState& state, const TemplateSet& t, std::size_t length, Section prefix,
                 Section postfix) {
    char* line = state.CurrentLine;
    if (!S_IsHeader(t, {line, length}, prefix, postfix)) return false;
    line[length - t.Length(postfix)] = '\0';
    state.CurrentLine = TrimBlanks(line + t.Length(prefix));
    return true;
}

bool S_Joins(const TemplateSet& t) {
    return t.Length(Section::ParagraphJoin) > 0;
}

// Stores the End of the paragraph or item left open, and tells what is
// still open in it.
void S_StorePendingEnd(PartState& state, const TemplateSet& templates) {
    OpenFrames& frames = state.Frames;
    if (!frames.Pending) return;
    frames.Pending = false;
    AppendOutput(state, templates.DiskView(frames.PendingEnd));
    if (frames.OpenInline != 0) {
        NoteOpenInParagraph(state, templates, frames.OpenInline);
        frames.OpenInline = 0;
    }
}

// `text` with the number of the list's first item for every "$start" in
// it, without leading zeros.
void S_AppendWithStart(PartState& state, std::string_view text, std::string_view number) {
    while (number.size() > 1 && number[0] == '0') number.remove_prefix(1);
    for (std::size_t at; (at = text.find("$start")) != std::string_view::npos;) {
        AppendOutput(state, text.substr(0, at));
        AppendOutput(state, number);
        text.remove_prefix(at + 6);
    }
    AppendOutput(state, text);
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

void OpenListFor(PartState& state, const TemplateSet& t, const ListItem& item) {
    if (state.Frames.List == item.kind) {
        S_StorePendingEnd(state, t);
        return;
    }
    CloseFrames(state, t);
    state.Frames.List = item.kind;
    if (item.kind == ListKind::Bullet) {
        AppendOutput(state, t.DiskView(Section::ListBulletBegin));
    } else {
        S_AppendWithStart(state, t.DiskView(Section::ListNumberBegin), item.number);
    }
}

void CloseFrames(PartState& state, const TemplateSet& templates) {
    S_StorePendingEnd(state, templates);
    OpenFrames& frames = state.Frames;
    if (frames.List == ListKind::None) return;
    AppendOutput(state, templates.DiskView(frames.List == ListKind::Bullet ? Section::ListBulletEnd
                                                                           : Section::ListNumberEnd));
    frames.List = ListKind::None;
    frames.ItemInBlock = false;
}

bool TakenByLineRule(const TemplateSet& templates, std::string_view line) {
    for (const Section marker :
         {Section::QuoteMarkerPrefix, Section::QuoteMarkerPostfix, Section::ParagraphLeftMarker,
          Section::ParagraphRightMarker, Section::ParagraphCenterMarker}) {
        if (line == templates.View(marker)) return true;
    }
    if (line.starts_with("$title") || line.starts_with("$author")) return true;
    // An empty line starts with no header prefix, which is never empty.
    if (S_IsHeader(templates, line, Section::BigHeaderMarkerPrefix, Section::BigHeaderMarkerPostfix) ||
        S_IsHeader(templates, line, Section::HeaderMarkerPrefix, Section::HeaderMarkerPostfix))
        return true;
    // A line to warn about goes the general way, which warns.
    return S_MayEndWithPostfix(templates, line) && S_FindHeaderSlip(templates, line).has_value();
}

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
            header = true;
        } else if (mayBeHeader && S_CutHeader(state, templates, length, Section::HeaderMarkerPrefix,
                                              Section::HeaderMarkerPostfix)) {
            frame = {Section::HeaderBegin, Section::HeaderEnd};
            bodyLength = std::strlen(state.CurrentLine);
            header = true;
        }
    }
    if (const std::string_view line(state.CurrentLine, length);
        !header && S_MayEndWithPostfix(templates, line)) {
        if (const std::optional<HeaderSlip> slip = S_FindHeaderSlip(templates, line)) [[unlikely]]
            NoteMarkerMismatch(state, slip->kind, templates.View(slip->marker), templates.View(slip->other));
    }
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
