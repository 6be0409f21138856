// Puts one finished document part on disk: the frame with "$author" and
// "$title" replaced, around the body. Line feeds reach the disk as CR LF.
#pragma once

#include <sys/types.h>
#include <cstdint>
#include <string>
#include <string_view>

namespace movrel {

class DocumentRecord;
struct ConversionState;
class TemplateSet;

// The source being converted: the file a document must never replace, and
// its path as the batch names it, by which the batch's record knows it.
struct FileIdentity {
    dev_t device = 0;
    ino_t inode = 0;
    const char* path = nullptr;
};

// The document's path: the whole output base, the part number unless it is 0, the extension.
std::string DocumentName(const std::string& outputBase, unsigned partNumber, const char* extension);

// Writes the part to a new file beside the document and renames it over the
// document only once complete, so a failure leaves an earlier document as it
// was; a replaced document's permissions (and owner and group, where the
// process may set them) carry over, and one this process may not write is
// not replaced. False when the part could not be written whole, or when the
// document would be `source` itself, or when the batch's record
// (state.Documents) tells that another of its sources wrote it; FaultReason
// then names the document and why, unless it names an earlier fault. Author
// and Title are settled (Author.Default, "Untitled") only once the file could
// be created.
bool WriteDocument(ConversionState& state, const TemplateSet& templates, const std::string& outputBase,
                   unsigned partNumber, const char* extension, const FileIdentity* source = nullptr);

// The same in steps, for a part written before its name or its frame's
// values are certain: a draft under a temporary name beside the document,
// which is then named, or given a new frame around the same body, or dropped.
struct DraftDocument {
    std::string temporary;  // empty when there is no draft
    std::string author;     // the values its frame was written with
    std::string title;
    std::uint64_t headBytes = 0;  // bytes on disk before the body
    std::uint64_t tailBytes = 0;  // bytes on disk after it
    std::string fault;            // the system's words for the failure of the last step
};

// Writes the part as a draft beside `name`, settling Author and Title as
// WriteDocument does; false (and no draft left) when it could not be written whole.
bool WriteDraft(ConversionState& state, const TemplateSet& templates, const std::string& name,
                DraftDocument& draft);

// Renames the draft over `name`; false, and the draft removed, when that fails
// or `name` is `source` itself.
bool NameDraft(DraftDocument& draft, const std::string& name, const FileIdentity* source);

// Replaces the draft by one whose frame holds `author` and `title`; false,
// and no draft left, when that fails.
bool ReframeDraft(DraftDocument& draft, const TemplateSet& templates, std::string_view author,
                  std::string_view title);

void DropDraft(DraftDocument& draft);

// Why `name` must not be written for `source` in the batch `record` keeps
// ("out/x.htm: already written for d1/x.txt in this batch"); empty when it may.
std::string RefusalByRecord(DocumentRecord* record, const std::string& name, const FileIdentity* source);

// Tells `record` that `name` was written for `source`.
void RecordWritten(DocumentRecord* record, const std::string& name, const FileIdentity* source);

// Removes from `directory` the temporaries of our naming that runs since
// ended left behind (killed before they could remove them); a temporary of
// a process that may still run is kept. Once per directory and batch: it
// reads the whole directory.
void RemoveStaleTemporaries(const std::string& directory);

}  // namespace movrel
