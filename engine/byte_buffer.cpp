/*
 * Gets, grows and gives back the one block behind a buffer, either heap memory or an anonymous
 * mapping. An append without room goes through Grow, which picks a size, to Reserve, which picks
 * the kind of block. mapped_ must always match data_, since it decides between munmap and free. A
 * failed growth keeps the old block and its bytes and sets failed_, which stops Grow until
 * Release.
 */
#include "byte_buffer.h"

#include <sys/mman.h>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <utility>

namespace movrel {

namespace {

constexpr std::size_t kMapThreshold = std::size_t{1} << 20;
constexpr std::size_t kPageSize = 4096;

// Zero means that rounding up would overflow; 5000 gives 8192, and 8192 stays as it is.
std::size_t S_PageRounded(std::size_t size) {
    return size > std::numeric_limits<std::size_t>::max() - (kPageSize - 1)
               ? 0
               : (size + kPageSize - 1) & ~(kPageSize - 1);
}

void* S_NewMapping(std::size_t size) {
    void* block = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return block == MAP_FAILED ? nullptr : block;
}

// Moves the pages to a larger mapping without copying them. The thread
// sanitizer cannot follow mremap, so under it the bytes are copied instead.
void* S_GrowMapping(void* block, std::size_t size, std::size_t grownSize) {
#if defined(__SANITIZE_THREAD__)
    void* grown = S_NewMapping(grownSize);
    if (grown != nullptr) {
        std::memcpy(grown, block, size);
        ::munmap(block, size);
    }
    return grown;
#else
    void* grown = ::mremap(block, size, grownSize, MREMAP_MAYMOVE);
    return grown == MAP_FAILED ? nullptr : grown;
#endif
}

}  // namespace

bool ByteBuffer::Reserve(std::size_t capacity) {
    if (capacity <= capacity_) return true;
    void* grown = nullptr;
    // Once mapped, a buffer stays mapped: its capacity is past the threshold and the option is
    // never turned off, so realloc below never gets a mapping.
    const bool map = mapLargeBlocks_ && capacity >= kMapThreshold;
    if (!map) {
        grown = std::realloc(data_, capacity);
    } else if (const std::size_t size = S_PageRounded(capacity); size != 0) {
        grown = mapped_ ? S_GrowMapping(data_, capacity_, size) : S_NewMapping(size);
        if (grown != nullptr && !mapped_) {
            if (length_ > 0) std::memcpy(grown, data_, length_);
            std::free(data_);
        }
        // The rounded size is what munmap and mremap need later, and the bytes up to the page end
        // become usable room.
        capacity = size;
    }
    if (grown == nullptr) {
        failed_ = true;
        return false;
    }
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
    mapped_ = map;
    return true;
}

bool ByteBuffer::TryReserve(std::size_t capacity) {
    const bool failedBefore = failed_;
    const bool reserved = Reserve(capacity);
    // Reserve may have set the flag; an earlier failure must survive, a new one must not show.
    failed_ = failedBefore;
    return reserved;
}

void ByteBuffer::Release() {
    if (mapped_) {
        ::munmap(data_, capacity_);
    } else {
        std::free(data_);
    }
    data_ = nullptr;
    length_ = 0;
    capacity_ = 0;
    failed_ = false;
    mapped_ = false;
}

void ByteBuffer::Swap(ByteBuffer& other) noexcept {
    std::swap(data_, other.data_);
    std::swap(length_, other.length_);
    std::swap(capacity_, other.capacity_);
    std::swap(failed_, other.failed_);
    std::swap(mapLargeBlocks_, other.mapLargeBlocks_);
    std::swap(mapped_, other.mapped_);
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
    // With 4096 bytes held, 4000 used and 10000 to add, 14000 are needed and the doubling stops at
    // 16384.
    return Reserve(wanted);
}

}  // namespace movrel
