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
// sources, as they are two list lines. The current directory is the one
// the batch began in: it is taken once, for the batch's first relative path.
#pragma once

#include <string>
#include <string_view>
#include <unordered_map>

#include "engine.h"

namespace movrel {

// `path` made absolute against `directory` (absolute, as the current
// directory is) and lexically normal, as std::filesystem::absolute and
// lexically_normal make it; a relative path with no `directory` to go by,
// and an empty one, stay as they are.
std::string PathKey(std::string_view path, std::string_view directory);

class BatchNames final : public DocumentRecord {
  public:
    std::string EarlierWriter(const std::string& document, const char* source) override;
    void Wrote(const std::string& document, const char* source) override;

    // Forgets every document and the current directory: a new batch starts
    // afresh.
    void Clear();

    // Forgets the documents `source` wrote, before it is converted again
    // after sources that came later in the batch (a watch's next round).
    void ForgetWritesOf(const std::string& source);

  private:
    // The current directory as the batch found it first; empty where it
    // could not be told, so that relative paths stay as they are.
    const std::string& Directory();
    std::string Key(std::string_view path);

    struct Writer {
        std::string key;      // the source's PathKey
        std::string asNamed;  // the source's path as the batch named it
    };

    std::unordered_map<std::string, Writer> writers_;  // by the document's PathKey
    std::string directory_;
    bool plainDirectory_ = false;  // lexically normal already
    bool directoryTaken_ = false;
};

}  // namespace movrel
