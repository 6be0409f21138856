// The character pass over one source line: inline markers become their
// templates, four characters are escaped, free-standing hyphens become dashes,
// long output lines break at a blank, and the line is closed.
#pragma once

#include <cstddef>
#include <string_view>

namespace movrel {

struct ConversionState;
class TemplateSet;

// Translates the text at CurrentLine into the body and closes the line with
// `closing`, or with a line feed while a raw-HTML or preformatted block is open.
void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing);

// The same for a CurrentLine whose text is known to be `length` bytes long.
void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing,
                       std::size_t length);

}  // namespace movrel
