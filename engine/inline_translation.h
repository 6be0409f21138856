// The character pass over one source line: inline markers become their
// templates, four characters are escaped, free-standing hyphens become dashes,
// long output lines break at a blank, and the line is closed.
#pragma once

#include <string_view>

namespace movrel {

struct ConversionState;
class TemplateSet;

// Translates the text at CurrentLine into the body and closes the line with
// `closing`, or with a line feed while a raw-HTML or preformatted block is open.
void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing);

}  // namespace movrel
