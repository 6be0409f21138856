// A growable block of bytes that is never zero-filled: a buffer reserved for a
// whole file costs address space, not memory, until it is written to.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string_view>

namespace movrel {

// Copies up to 32 bytes by two overlapping moves, without a call or a
// loop: most appends are a few bytes (a template, an entity, a short run).
inline void CopyShort(char* to, const char* from, std::size_t count) {
    if (count >= 16) {
        char head[16], tail[16];
        std::memcpy(head, from, 16);
        std::memcpy(tail, from + count - 16, 16);
        std::memcpy(to, head, 16);
        std::memcpy(to + count - 16, tail, 16);
    } else if (count >= 8) {
        std::uint64_t head, tail;
        std::memcpy(&head, from, 8);
        std::memcpy(&tail, from + count - 8, 8);
        std::memcpy(to, &head, 8);
        std::memcpy(to + count - 8, &tail, 8);
    } else if (count >= 4) {
        std::uint32_t head, tail;
        std::memcpy(&head, from, 4);
        std::memcpy(&tail, from + count - 4, 4);
        std::memcpy(to, &head, 4);
        std::memcpy(to + count - 4, &tail, 4);
    } else if (count > 0) {
        to[0] = from[0];
        to[count / 2] = from[count / 2];
        to[count - 1] = from[count - 1];
    }
}

// Copies `count` bytes, a short count without a call.
inline void CopyBytes(char* to, const char* from, std::size_t count) {
    if (count <= 32) {
        CopyShort(to, from, count);
    } else {
        std::memcpy(to, from, count);
    }
}

class ByteBuffer {
  public:
    ByteBuffer() = default;
    ByteBuffer(const ByteBuffer&) = delete;
    ByteBuffer& operator=(const ByteBuffer&) = delete;
    ~ByteBuffer() { Release(); }

    // Makes room for at least `capacity` bytes; false when memory is short.
    bool Reserve(std::size_t capacity);
    // The same for room that is only nice to have: a failure leaves the
    // buffer as it was, not failed.
    bool TryReserve(std::size_t capacity);
    // From now on blocks of 1 MiB and more are pages mapped for this buffer
    // alone: they cost memory only where written and give all of it back when
    // released, whichever thread releases them, where the heap would keep
    // them for reuse. For buffers that come and go in numbers.
    void MapLargeBlocks() { mapLargeBlocks_ = true; }
    void Release();
    void Clear() { length_ = 0; }
    // Exchanges the blocks and all that goes with them, without copying a byte.
    void Swap(ByteBuffer& other) noexcept;

    // Appends whole, or marks the buffer failed and leaves it unchanged.
    void Append(const char* bytes, std::size_t count) {
        if (count > capacity_ - length_ && !Grow(count)) return;
        CopyBytes(data_ + length_, bytes, count);
        length_ += count;
    }
    void Append(std::string_view text) { Append(text.data(), text.size()); }
    void AppendByte(char byte) {
        if (length_ == capacity_ && !Grow(1)) return;
        data_[length_++] = byte;
    }

    // For writers that store bytes themselves: MakeRoom guarantees `count`
    // bytes behind End() (false, and the buffer failed, when memory is short),
    // and SetEnd takes what was stored up to `end`, which lies within them.
    bool MakeRoom(std::size_t count) { return count <= capacity_ - length_ || Grow(count); }
    char* End() { return data_ + length_; }
    char* Limit() { return data_ + capacity_; }
    void SetEnd(const char* end) { length_ = static_cast<std::size_t>(end - data_); }

    char* Data() { return data_; }
    const char* Data() const { return data_; }
    std::size_t Length() const { return length_; }
    std::size_t Capacity() const { return capacity_; }
    std::string_view View() const { return {data_, length_}; }

    // True once an append could not get memory; cleared by Release.
    bool Failed() const { return failed_; }

  private:
    bool Grow(std::size_t extra);

    char* data_ = nullptr;
    std::size_t length_ = 0;
    std::size_t capacity_ = 0;
    bool failed_ = false;
    bool mapLargeBlocks_ = false;
    bool mapped_ = false;  // data_ is a mapping of its own, not from the heap
};

}  // namespace movrel
