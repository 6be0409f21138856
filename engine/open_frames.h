// What the lines of a part leave open for later lines to close (OpenFrames):
// a paragraph of joined lines or a list item whose End is still to come, and
// the list around items. The line pass and the whole-line rules both close
// and open them.
#pragma once

#include "list_items.h"

namespace movrel {

struct PartState;
class TemplateSet;

// Stores the End of the paragraph or item left open, and tells what is
// still open in it.
void StorePendingEnd(PartState& part, const TemplateSet& templates);

// Before a list item: the End of the item before it, or a list of the
// item's kind opened, in place of any other that was.
void OpenListFor(PartState& part, const TemplateSet& templates, const ListItem& item);

// Stores what a paragraph of joined lines that is still open lacks, its
// End, and tells what is left open in it, and ends the list open: at the end
// of a part, and before a line that is no part of them.
void CloseFrames(PartState& part, const TemplateSet& templates);

}  // namespace movrel
