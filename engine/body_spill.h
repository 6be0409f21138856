// Where the body of a part for a sink (standard output) goes while the part
// is still being translated: an unnamed temporary file, so that a part of any
// length is held in memory a piece at a time, as a part for a file of its
// own is.
#pragma once

#include <cstdint>

#include "document_sink.h"

namespace movrel {

class ByteBuffer;

class BodySpill {
  public:
    BodySpill() = default;
    BodySpill(const BodySpill&) = delete;
    BodySpill& operator=(const BodySpill&) = delete;
    ~BodySpill();

    // Moves `body` to the end of the file and empties it. Where no file can
    // be had, the body stays whole in memory, as it was before spilling; a
    // write that fails drops the rest, and Error() tells why.
    void Take(ByteBuffer& body);
    // The bytes spilled so far, for the sink.
    SpilledBody Spilled() const { return {descriptor_, size_}; }
    // The errno of a write that failed, else 0.
    int Error() const { return error_; }
    // Empty again, for the next part; the file is kept for it.
    void Clear();

  private:
    int descriptor_ = -1;
    std::uint64_t size_ = 0;
    int error_ = 0;
    bool declined_ = false;  // no file could be had: bodies stay in memory
};

}  // namespace movrel
