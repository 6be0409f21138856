// Puts one finished document part on disk: the frame with "$author" and
// "$title" (and the links to the other parts) replaced, around the body.
// Bodies and frames are in their disk form already (every line break CR
// LF), so they are written as they lie.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>

namespace movrel {

struct ConversionState;
class BodySpill;
class DocumentRecord;
class DocumentSink;
class TemplateSet;

// The source being converted: the file a document must never replace, and
// its path as the batch names it, by which the batch's record (`record`:
// who wrote which document; null outside a batch, where every document may
// be replaced) knows it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    const char* path = nullptr;
    DocumentRecord* record = nullptr;
};

// A document whose body goes to its file while its part is still being
// translated, so a one-document source of any size is held in memory only
// a piece at a time. The head is written with the names known when the
// first piece goes; WriteDocument puts it right when a later line set
// another "$title" or "$author". Until WriteDocument takes it, the file is
// a temporary, removed when the stream goes (a stopped or failed part).
class DocumentStream {
  public:
    // Bodies of this size and more go to the file.
    static constexpr std::size_t kPieceSize = std::size_t{1} << 20;

    DocumentStream();
    ~DocumentStream();
    DocumentStream(const DocumentStream&) = delete;
    DocumentStream& operator=(const DocumentStream&) = delete;

    // Writes the body translated so far to the document
    // `name` and empties it. A document that WriteDocument would refuse, or
    // whose file cannot be created, is not streamed: its body stays whole
    // and WriteDocument tells why, as without a stream. A write that fails
    // drops the rest and fails WriteDocument with its reason.
    void Spill(ConversionState& state, const TemplateSet& templates, const std::string& name,
               const FileIdentity* source);
    // Drops the file written so far, as for a part that is not written.
    void Abandon();

    struct Document;

  private:
    friend bool WriteDocument(ConversionState&, const TemplateSet&, const std::string&, unsigned, const char*,
                              const FileIdentity*, DocumentStream*, bool);
    std::unique_ptr<Document> document_;
    bool declined_ = false;  // this document is written whole by WriteDocument
};

// The document's path: the whole output base, the part number unless it is 0, the extension.
std::string DocumentName(const std::string& outputBase, unsigned partNumber, const char* extension);

// Writes the part to a new file beside the document and renames it over the
// document only once complete, so a failure leaves an earlier document as it
// was; a replaced document's permissions (and owner and group, where the
// process may set them) carry over, and one this process may not write is
// not replaced. A document that would come out byte for byte as it is stays
// the same file and gets a new modification time instead, where that keeps
// all a replacement would (no set-id bit, times this process may set).
// False when the part could not be written whole, or when the
// document would be `source` itself, or when the batch's record
// (source->record) tells that another of its sources wrote it; FaultReason
// then names the document and why, unless it names an earlier fault. Author
// and Title are settled (Author.Default, "Untitled") only once the file could
// be created. Throws std::bad_alloc when memory is short, and then leaves no
// file behind. With a `stream` that holds the part's first pieces, the rest
// of the body goes after them; the stream is empty afterwards either way.
// Where the templates give Link.Previous and Link.Next, the frame's
// "$previous" and "$next" link to the parts before and after it: none before
// part 0, none after a `lastPart`.
bool WriteDocument(ConversionState& state, const TemplateSet& templates, const std::string& outputBase,
                   unsigned partNumber, const char* extension, const FileIdentity* source = nullptr,
                   DocumentStream* stream = nullptr, bool lastPart = true);

// Writes `bytes` as the file `name` the way a document is replaced: into a
// new temporary beside it, renamed over it once whole, with a replaced
// file's permissions carried over and one this process may not write left
// alone. For what a batch writes besides documents (its index). False, with
// the path and why in `fault`, when it could not be written whole.
bool WriteFileWhole(const std::string& name, std::string_view bytes, std::string& fault);

// Removes from `directory` the temporaries of our naming that runs since
// ended left behind (killed before they could remove them); a temporary of
// a process that may still run is kept. Once per directory and batch: it
// reads the whole directory.
void RemoveStaleTemporaries(const std::string& directory);

// Hands the part to `sink` as WriteDocument would write it to its file,
// Author and Title settled the same way, with the first bytes of its body
// from `spill` where the part went there. False when the sink or the spill
// failed; FaultReason then names `name` and why, unless it names an earlier
// fault.
bool WriteDocumentTo(ConversionState& state, const TemplateSet& templates, DocumentSink& sink,
                     unsigned partNumber, const std::string& name, const BodySpill* spill = nullptr);

}  // namespace movrel
