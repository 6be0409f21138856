// What one batch knows of the documents its sources wrote, as the engine
// sees it: WriteDocument asks before it writes a document and tells once it
// has, so a source never replaces a document that another source of the
// same batch wrote. Only the converting thread writes documents, so it alone asks.
#pragma once

#include <string>

namespace movrel {

class DocumentRecord {
  public:
    // The source, as its batch named it, that already wrote `document` in
    // this batch when that is another source than `source`; empty otherwise.
    virtual std::string EarlierWriter(const std::string& document, const char* source) = 0;
    virtual void Wrote(const std::string& document, const char* source) = 0;

  protected:
    ~DocumentRecord() = default;
};

}  // namespace movrel
