// Whole-line handling of one source line: quote and alignment markers,
// "$title" and "$author" lines, big headers and headers, and the framing of
// every other line as a paragraph of the current alignment.
#pragma once

#include <cstddef>
#include <string_view>

#include "open_frames.h"
#include "template_set.h"

namespace movrel {

struct PartState;
class TemplatesInUse;

// Translates the line at CurrentLine, `length` bytes and no end-of-part
// marker, into the part's body.
void TranslateLine(PartState& part, const TemplatesInUse& templates, std::size_t length);

}  // namespace movrel
