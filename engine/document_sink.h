// Where the documents of a conversion go when they are no files of their
// own (standard output): each one whole, in part order, as the bytes its
// file would hold.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace movrel {

// The first bytes of a document's body, held in an unnamed file while its
// part was translated: `size` bytes from the file's start.
struct SpilledBody {
    int descriptor = -1;
    std::uint64_t size = 0;
};

// Reads the spilled bytes whole, for a sink that keeps its documents in
// memory; the errno of a failure, else 0.
int ReadSpilled(const SpilledBody& spilled, std::string& bytes);

class DocumentSink {
  public:
    // Takes document `partNumber`: `head`, the `spilled` bytes, `body` and
    // `tail` one after another. The errno of a failure, else 0; after a
    // failure no further document is handed over.
    virtual int Take(unsigned partNumber, std::string_view head, const SpilledBody& spilled,
                     std::string_view body, std::string_view tail) = 0;

  protected:
    ~DocumentSink() = default;
};

// Writes every document to an open descriptor, one after another. A reader
// that went away ends the writing as for any filter: SIGPIPE, or EPIPE where
// that signal is ignored.
class DescriptorSink final : public DocumentSink {
  public:
    explicit DescriptorSink(int descriptor) : descriptor_(descriptor) {}
    int Take(unsigned partNumber, std::string_view head, const SpilledBody& spilled, std::string_view body,
             std::string_view tail) override;
    // The errno of the first write that failed, else 0.
    int Error() const { return error_; }

  private:
    int descriptor_;
    int error_ = 0;
};

}  // namespace movrel
