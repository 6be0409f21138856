// The record of one batch: which source wrote which document, so that no
// source replaces a document another source of the same batch wrote. The
// window and the command line keep one per batch; converting a source again
// with the same record (as a watch does) may replace that source's own
// documents.
//
// A source and a document are each known by their path, made absolute and
// lexically normal: what the list line or the output base names, not the
// file or folder found there now. So "d/p.txt" and "./d/p.txt" are one
// source; a file saved anew, a folder removed and made again, moved aside
// for a new one or a symlinked folder re-pointed all keep the source and its
// documents; an output folder made again keeps its documents with the
// sources that wrote them. Two paths through different links are two
// sources, as they are two list lines.
#pragma once

#include <string>
#include <unordered_map>

#include "document_record.h"

namespace movrel {

class BatchNames final : public DocumentRecord {
  public:
    std::string EarlierWriter(const std::string& document, const char* source) override;
    void Wrote(const std::string& document, const char* source) override;

    // Forgets every document: a new batch starts afresh.
    void Clear();

    // Forgets the documents `source` wrote, before it is converted again
    // after sources that came later in the batch (a watch's next round).
    void ForgetWritesOf(const std::string& source);

  private:
    struct Writer {
        std::string key;      // the source as S_PathKey knows it
        std::string asNamed;  // the source's path as the batch named it
    };

    std::unordered_map<std::string, Writer> writers_;  // by the document's S_PathKey
};

}  // namespace movrel
