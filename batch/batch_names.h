// The record of one batch: which source wrote which document, so that no
// source replaces a document another source of the same batch wrote. The
// window and the command line keep one per batch; converting a source again
// with the same record (as a watch does) may replace that source's own
// documents.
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
        std::string key;      // the source as S_FileKey knows it
        std::string asNamed;  // the source's path as the batch named it
    };

    std::unordered_map<std::string, Writer> writers_;  // by the document's S_FileKey
};

}  // namespace movrel
