// Whole-line handling of one source line: quote and alignment markers,
// "$title" and "$author" lines, big headers and headers, and the framing of
// every other line as a paragraph of the current alignment.
#pragma once

#include <cstddef>
#include <string_view>

#include "list_items.h"
#include "template_set.h"

namespace movrel {

struct PartState;
class TemplatesInUse;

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

// Whether a whole-line rule takes the trimmed `line` outside the blocks: a
// directive or a header, which TranslateLine does not frame as a paragraph,
// or a line whose header markers do not match, which it warns about.
bool TakenByLineRule(const TemplateSet& templates, std::string_view line);

// Before a list item: the End of the item before it, or a list of the
// item's kind opened, in place of any other that was.
void OpenListFor(PartState& part, const TemplateSet& templates, const ListItem& item);

// Stores what a paragraph of joined lines that is still open lacks, its
// End, and tells what is left open in it: at the end of a part, and before
// a line that is no part of it.
void CloseFrames(PartState& part, const TemplateSet& templates);

// Translates the line at CurrentLine, `length` bytes and no end-of-part
// marker, into the part's body.
void TranslateLine(PartState& part, const TemplatesInUse& templates, std::size_t length);

}  // namespace movrel
