/*
 * Writes the closing and opening texts of paragraphs, items and lists to the part's output, guided
 * by the state in PartState::Frames. Both OpenListFor and CloseFrames go through StorePendingEnd
 * first, so an item's End comes before the end of its list.
 */
#include "open_frames.h"

#include <string_view>

#include "conversion_state.h"
#include "source_checks.h"
#include "template_set.h"

namespace movrel {

namespace {

// `text` with the number of the list's first item for every "$start" in
// it, without leading zeros.
void S_AppendWithStart(PartState& state, std::string_view text, std::string_view number) {
    while (number.size() > 1 && number[0] == '0') number.remove_prefix(1);
    // Only the text after each "$start" is searched again, so the inserted number is never
    // scanned. A number "007" is written as "7", and "000" as "0".
    for (std::size_t at; (at = text.find("$start")) != std::string_view::npos;) {
        AppendOutput(state, text.substr(0, at));
        AppendOutput(state, number);
        text.remove_prefix(at + 6);
    }
    AppendOutput(state, text);
}

}  // namespace

// Clearing Pending makes a second call harmless: the End is written once, however many callers ask
// for it.
void StorePendingEnd(PartState& state, const TemplateSet& templates) {
    OpenFrames& frames = state.Frames;
    if (!frames.Pending) return;
    frames.Pending = false;
    AppendOutput(state, templates.DiskView(frames.PendingEnd));
    if (frames.OpenInline != 0) {
        NoteOpenInParagraph(state, templates, frames.OpenInline);
        frames.OpenInline = 0;
    }
}

void OpenListFor(PartState& state, const TemplateSet& t, const ListItem& item) {
    // The list goes on, so its Begin is not written again and the item's own number is not used
    // here.
    if (state.Frames.List == item.kind) {
        StorePendingEnd(state, t);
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
    StorePendingEnd(state, templates);
    OpenFrames& frames = state.Frames;
    // With no list open, ItemInBlock is left as it was.
    if (frames.List == ListKind::None) return;
    AppendOutput(state, templates.DiskView(frames.List == ListKind::Bullet ? Section::ListBulletEnd
                                                                           : Section::ListNumberEnd));
    frames.List = ListKind::None;
    frames.ItemInBlock = false;
}

}  // namespace movrel
