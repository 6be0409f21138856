// Whole-line handling of one source line: quote and alignment markers,
// "$title" and "$author" lines, big headers and headers, and the framing of
// every other line as a paragraph of the current alignment.
#pragma once

#include <cstddef>

namespace movrel {

struct ConversionState;
class TemplateSet;

// Translates the line at CurrentLine, which is no end-of-part marker, into the body.
void TranslateLine(ConversionState& state, const TemplateSet& templates);

// The same for a CurrentLine whose text is known to be `length` bytes long.
void TranslateLine(ConversionState& state, const TemplateSet& templates, std::size_t length);

}  // namespace movrel
