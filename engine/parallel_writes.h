// Writes the documents of one source on a few threads of their own, for a
// source whose bodies are translated ahead: copying tens of megabytes into
// the page cache one document after another would leave the converting
// thread little time for anything else.
#pragma once

#include <memory>
#include <string>

namespace movrel {

struct ConversionState;
struct FileIdentity;
class TemplateSet;

class DocumentWriters {
  public:
    // `templates` and `source` stay as they are until it is destroyed.
    DocumentWriters(ConversionState& state, const TemplateSet& templates, const std::string& outputBase,
                    const char* extension, const FileIdentity* source);
    // Waits for every write and stops the writers; no temporary stays.
    ~DocumentWriters();
    DocumentWriters(const DocumentWriters&) = delete;
    DocumentWriters& operator=(const DocumentWriters&) = delete;

    // Writes the part in the state as WriteDocument would, Author and Title
    // settled here and now. A body already in CR LF form may be written
    // later on a writer thread: the state then gets an empty body block in
    // its place. What the writes tell the state (FaultReason, the batch
    // record) reaches it in source order, as on one thread. False when a
    // write whose outcome reached the state in this call failed.
    bool Write(unsigned partNumber);
    // Waits for the writes under way and tells the state how they went;
    // false when one of them failed.
    bool Finish();

    struct Pool;  // the unit's own

  private:
    std::unique_ptr<Pool> pool_;
};

}  // namespace movrel
