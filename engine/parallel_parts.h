// Converts the document parts of one large source side by side. Every part
// starts from the same state (no block open, left alignment), so a part can
// be translated as soon as its first line is known: the calling thread finds
// the lines that are likely end-of-part markers, workers translate the parts
// that follow them, and only a part that begins where the part before it
// really ended is kept. Its bytes are those a conversion on one thread writes.
#pragma once

#include <string>

namespace movrel {

struct ConversionState;
struct FileIdentity;
class TemplateSet;
class TextInput;

// True when converting `input` side by side is expected to pay off.
bool WorthConvertingInParallel(const TemplateSet& templates, const TextInput& input);

// Converts what `input` holds from its start and leaves the result in
// StatusText, as ConvertFile does. The calling thread serves ProcessMessages
// and StopRequested meanwhile; Title and Author carry over as they would.
// False, with nothing done, when no thread could be started.
bool ConvertPartsInParallel(ConversionState& state, const TemplateSet& templates, TextInput& input,
                            const char* sourcePath, const std::string& outputBase, const char* extension,
                            const FileIdentity& source);

}  // namespace movrel
