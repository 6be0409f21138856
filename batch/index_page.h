// The index page of a batch (movrel-cli --index): every document of the
// batch in list order, with its title and a relative link, folders of a
// tree kept as nested lists, framed by the template file's Index sections
// or a plain frame where they are absent.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "batch_run.h"

namespace movrel {

class TemplateSet;

inline constexpr const char* kIndexName = "index.htm";

// One document as the index lists it.
struct IndexEntry {
    std::string source;    // the list line that wrote it
    std::string document;  // its path below the output folder: "blog/index.htm"
    std::string title;     // as the document's frame has it
};

// Whether `name` may name an index: a plain file name in the output folder,
// neither hidden nor a path.
bool IsIndexName(std::string_view name);

// The documents of a batch in list order, each once: a document listed
// already (a watch's next round, a source named twice) keeps its place and
// takes the new title.
class IndexList {
  public:
    // Adds the documents of `outcome`, by their paths below the output folder `directory`.
    void Add(const SourceOutcome& outcome, std::string_view directory);
    // The same for the documents and titles the list line `source` wrote.
    void Add(const std::string& source, const std::vector<std::string>& documents,
             const std::vector<std::string>& titles, std::string_view directory);
    const std::vector<IndexEntry>& Entries() const { return entries_; }
    void Clear();

  private:
    std::vector<IndexEntry> entries_;
    std::unordered_map<std::string, std::size_t> places_;  // by document
};

// The page, with CR LF line ends as documents have them. Index.Begin and
// Index.End frame it as they stand; each document is Index.Item with "$href"
// (the link, percent-encoded) and "$title"; each folder it enters is
// Index.Folder.Begin with "$folder" (its name, escaped) and each it leaves
// Index.Folder.End. `templates` may be null (the template file could not be
// read): the plain frame then serves.
std::string IndexPage(const TemplateSet* templates, const std::vector<IndexEntry>& entries);

// Why the index `name` must not be written into `directory`: a document of
// the batch has its name, or it is a source of the batch (one of that
// name). Empty when it may.
std::string IndexRefusal(std::string_view directory, std::string_view name,
                         const std::vector<IndexEntry>& entries, const std::vector<std::string>& sources);

// The index's path: `name` in the output folder `directory`.
std::string IndexPath(std::string_view directory, std::string_view name);

}  // namespace movrel
