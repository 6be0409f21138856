// Puts one finished document part on disk: the frame with "$author" and
// "$title" replaced, around the body. Line feeds reach the disk as CR LF.
#pragma once

#include <sys/types.h>
#include <string>

namespace movrel {

struct ConversionState;
class TemplateSet;

// The file a document must never replace (the source being converted).
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
};

// The document's path: the whole output base, the part number unless it is 0, the extension.
std::string DocumentName(const std::string& outputBase, unsigned partNumber, const char* extension);

// Writes the part to a new file beside the document and renames it over the
// document only once complete, so a failure leaves an earlier document as it
// was. False when the part could not be written whole, or when the document
// would be `source` itself. Author and Title are settled (Author.Default,
// "Untitled") only once the file could be created. Throws std::bad_alloc
// when memory is short, and then leaves no file behind.
bool WriteDocument(ConversionState& state, const TemplateSet& templates, const std::string& outputBase,
                   unsigned partNumber, const char* extension, const FileIdentity* source = nullptr);

// Turns the body's line feeds into the CR LF pairs WriteDocument would write
// and sets BodyInCrLf, so the body goes to disk as it stands; when memory is
// short the body stays as it was.
void PrepareBodyForDisk(ConversionState& state);

}  // namespace movrel
