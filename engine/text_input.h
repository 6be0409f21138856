// Reads a file in large blocks the way text mode presents it: every CR byte
// is dropped, and the first byte 26 (Ctrl-Z) ends the input. The end-of-file
// indicator is set only by a read that finds no more data.
#pragma once

#include <sys/types.h>
#include <bit>
#include <cerrno>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "byte_buffer.h"
#include "text_helpers.h"

namespace movrel {

class TextInput {
  public:
    TextInput() = default;
    TextInput(const TextInput&) = delete;
    TextInput& operator=(const TextInput&) = delete;
    ~TextInput();

    // Opens `path` for reading; false when it cannot be opened or is no
    // regular file, with errno telling why (EISDIR for a directory,
    // kNotRegularFile for any other file that is no regular one).
    // The read block is kept from one file to the next.
    bool Open(const char* path);
    // Reads the file that `owner` has open from byte `offset` on, which must
    // begin a line, through the same descriptor; `owner` stays open meanwhile.
    // Readers of one file may read side by side on different threads.
    bool OpenShared(const TextInput& owner, std::int64_t offset);
    // Reads the descriptor `fd` (standard input, a pipe) from where it
    // stands, with plain reads, as the data comes: it may not be seekable
    // and its length may be unknown (FileSize() 0 then). The descriptor
    // stays open when this input closes.
    bool OpenDescriptor(int fd);
    // Reads `text`, which must stay as it is until this input closes, as a
    // file of its bytes would be read.
    bool OpenText(std::string_view text);
    // While a descriptor input waits for data, `asks(context)` is asked now
    // and then whether to give up waiting; yes ends the read as a signal does
    // (Interrupted()).
    struct StopCheck {
        bool (*asks)(void* context) = nullptr;
        void* context = nullptr;
    };
    void StopWaitingWhen(StopCheck check) { stopCheck_ = check; }
    // Reads on from byte `offset` of the open file, which must begin a line,
    // as if the file had just been opened there; with `endOfFile`, as after a
    // read there that found no more data.
    void MoveTo(std::int64_t offset, bool endOfFile = false);
    void Close();

    // Length of the file as the file system gives it when opened.
    std::int64_t FileSize() const { return fileSize_; }
    dev_t Device() const { return device_; }
    int Descriptor() const { return fd_; }
    ino_t Inode() const { return inode_; }

    bool EndOfFile() const { return endOfFile_; }
    bool ReadFailed() const { return readFailed_; }
    // A read of a descriptor input ended by a signal before data came.
    bool Interrupted() const { return readFailed_ && error_ == EINTR; }
    // The system's words for why Open or a read failed.
    const char* ErrorText() const;

    // Bytes of the file consumed so far, dropped CRs included.
    std::int64_t Position() const { return blockOffset_ + static_cast<std::int64_t>(begin_); }

    // Stores up to `max` characters, stopping after a line feed, which is kept.
    // Returns how many were stored; 0 only when no more data could be read.
    std::size_t ReadPiece(char* out, std::size_t max);

    // Appends the next line to `line`, without its line feed and its CRs,
    // and stops early once `line` has run out of memory. True when no zero
    // byte was among the bytes appended.
    bool ReadLine(ByteBuffer& line);

    // The next line without its line feed and its CRs, as a text ended by a
    // zero byte. A line within the read block is handed out in place (the
    // zero byte over its line feed, its CRs squeezed out), valid until the
    // next read; any other line is gathered in `spill`. `length` gets the
    // length, `zeroFree` whether no zero byte was among the line's bytes.
    // Null when `spill` ran out of memory.
    // Most lines lie in the block before its next zero byte and end in a
    // line feed, or a CR LF pair, with no other CR: those are handed out
    // inline, without a call.
    char* NextLine(ByteBuffer& spill, std::size_t& length, bool& zeroFree) {
        if (begin_ < zeroFreeEnd_) {
            char* const start = block_ + begin_;
            const char* const end = block_ + zeroFreeEnd_;
            char* const hit = FindLineEnd(start, end);
            const bool crLf = hit != nullptr && *hit == '\r' && hit + 1 < end && hit[1] == '\n';
            if (hit != nullptr && (*hit == '\n' || crLf)) {
                length = static_cast<std::size_t>(hit - start);
                zeroFree = true;
                *hit = '\0';
                begin_ += length + (crLf ? 2 : 1);
                return start;
            }
        }
        return NextLineSlow(spill, length, zeroFree);
    }

    // The bytes from the next line on that NextLine would hand out in place:
    // up to the block's next zero byte (or its end), none of them read yet.
    // A line loop may take whole lines from them itself, then Skip them.
    // At least kReadAhead bytes may be read past ReadyEnd, so that a vector
    // scan or copy need not stop short at a line's end.
    char* ReadyBegin() { return block_ + begin_; }
    const char* ReadyEnd() const { return block_ + (zeroFreeEnd_ > begin_ ? zeroFreeEnd_ : begin_); }
    void Skip(std::size_t count) { begin_ += count; }
    static constexpr std::size_t kReadAhead = 64;

  private:
    // The first line feed or CR in [p, end), or null. Most lines are a few
    // dozen bytes, which sixteen-byte rounds inline find sooner than a call.
    static char* FindLineEnd(char* p, const char* end) {
#if defined(__SSE2__)
        const __m128i lineFeeds = _mm_set1_epi8('\n');
        const __m128i crs = _mm_set1_epi8('\r');
        while (end - p >= 16) {
            const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p));
            const __m128i hits = _mm_or_si128(_mm_cmpeq_epi8(bytes, lineFeeds), _mm_cmpeq_epi8(bytes, crs));
            const auto mask = static_cast<unsigned>(_mm_movemask_epi8(hits));
            if (mask != 0) return p + std::countr_zero(mask);
            p += 16;
        }
#endif
        for (; p < end; ++p) {
            if (*p == '\n' || *p == '\r') return p;
        }
        return nullptr;
    }
    // NextLine for any other line.
    char* NextLineSlow(ByteBuffer& spill, std::size_t& length, bool& zeroFree);
    bool AllocateBlock();
    bool Failed(int error);  // closes, keeps `error` and returns false
    bool Refill();
    std::size_t NextInBlock(char byte, std::size_t& cached);

    static constexpr std::size_t kUnknown = static_cast<std::size_t>(-1);

    static constexpr std::size_t kBlockSize = 1 << 18;

    int fd_ = -1;
    bool ownsFd_ = false;
    const char* text_ = nullptr;  // OpenText's bytes, read in place of a descriptor's
    bool sequential_ = false;     // read with read(), never at an offset
    StopCheck stopCheck_;
    char* block_ = nullptr;
    std::size_t begin_ = 0;
    std::size_t end_ = 0;
    std::int64_t blockOffset_ = 0;
    std::int64_t fileSize_ = 0;
    dev_t device_ = 0;
    ino_t inode_ = 0;
    // Offset of the next zero byte at or after begin_ (end_ when the block
    // holds none), so lines without one are not searched for it.
    std::size_t nextZero_ = kUnknown;
    // Offset up to which the block is known to hold no zero byte.
    std::size_t zeroFreeEnd_ = 0;
    bool endOfText_ = false;  // a Ctrl-Z was met: nothing after it is read
    bool endOfFile_ = false;
    bool readFailed_ = false;
    int error_ = 0;  // errno of the failure, or kNotRegularFile
};

}  // namespace movrel
