#include "byte_buffer.h"

#include <cstdlib>
#include <limits>

namespace movrel {

bool ByteBuffer::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = std::realloc(data_, capacity);
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    return true;
}

void ByteBuffer::Release() {
    std::free(data_);
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    failed_ = false;
}

bool ByteBuffer::Grow(std::size_t extra) {
    if (failed_) return false;
    constexpr std::size_t kMax = std::numeric_limits<std::size_t>::max();
    if (extra > kMax - length_) {
        failed_ = true;
        return false;
    }
    const std::size_t needed = length_ + extra;
    // Doubling keeps appends amortised constant; a first block of 4 KiB keeps
    // tiny buffers from reallocating byte by byte.
    std::size_t wanted = capacity_ < 4096 ? 4096 : capacity_;
    while (wanted < needed) wanted = wanted > kMax / 2 ? needed : wanted * 2;
    return Reserve(wanted);
}

}  // namespace movrel
