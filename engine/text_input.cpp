#include "text_input.h"

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/asan_interface.h>
#endif

#if defined(__x86_64__)
#include <immintrin.h>
#endif

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdlib>
#include <cstring>

namespace movrel {

namespace {

constexpr char kCtrlZ = 26;

// The first line feed in [p, end), or null.
char* S_FindLineFeed(char* p, const char* end) {
    return static_cast<char*>(std::memchr(p, '\n', static_cast<std::size_t>(end - p)));
}

// Copies `count` bytes to `line`, leaving out every CR.
void S_AppendWithoutCr(ByteBuffer& line, const char* bytes, std::size_t count) {
    while (count > 0) {
        const void* cr = std::memchr(bytes, '\r', count);
        const std::size_t run = cr ? static_cast<const char*>(cr) - bytes : count;
        line.Append(bytes, run);
        if (!cr) return;
        bytes += run + 1;
        count -= run + 1;
    }
}

// Moves the bytes of [text, text + count) that are no CR to its front and
// returns how many there are.
std::size_t S_SqueezeOutCr(char* text, std::size_t count) {
    char* to = text;
    for (std::size_t i = 0; i < count; ++i) {
        if (text[i] != '\r') *to++ = text[i];
    }
    return static_cast<std::size_t>(to - text);
}

ssize_t S_ReadAt(int fd, char* block, std::size_t size, std::int64_t offset) {
    ssize_t got;
    do {
        got = ::pread(fd, block, size, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

// What a read of `size` bytes at `offset` of a file holding the `length`
// bytes of `text` gives.
ssize_t S_CopyAt(const char* text, std::int64_t length, char* block, std::size_t size, std::int64_t offset) {
    const std::int64_t left = length > offset ? length - offset : 0;
    const auto count =
        static_cast<std::size_t>(std::min<std::int64_t>(left, static_cast<std::int64_t>(size)));
    if (count > 0) std::memcpy(block, text + offset, count);
    return static_cast<ssize_t>(count);
}

// How long a wait for data goes before the stop check is asked again.
constexpr int kWaitCheckMilliseconds = 100;

// A read that waits for data, also on a descriptor set non-blocking by
// whoever shares it. The stop check is asked when a signal ends the wait and
// now and then while nothing comes; only its yes ends the read (as EINTR), so
// a stop asked for while nothing comes (also by a signal that came just
// before the wait) is not held up by a writer that never writes, and a
// signal that asks for no stop is no read fault.
ssize_t S_ReadWaiting(int fd, char* block, std::size_t size, const TextInput::StopCheck& stop) {
    const auto stopAsked = [&stop] {
        if (stop.asks == nullptr || !stop.asks(stop.context)) return false;
        errno = EINTR;
        return true;
    };
    for (;;) {
        pollfd ready{fd, POLLIN, 0};
        const int polled = ::poll(&ready, 1, stop.asks != nullptr ? kWaitCheckMilliseconds : -1);
        if (polled < 0 && errno != EINTR) return -1;
        if (polled <= 0) {
            if (stopAsked() || (polled < 0 && stop.asks == nullptr)) return -1;
            continue;
        }
        const ssize_t got = ::read(fd, block, size);
        if (got >= 0) return got;
        if (errno == EINTR && (stopAsked() || stop.asks == nullptr)) return -1;
        if (errno != EINTR && errno != EAGAIN && errno != EWOULDBLOCK) return -1;
    }
}

// The first zero byte or Ctrl-Z of [p, p + count), or `count`: one pass for
// the two looks every block needs (where its text ends, and the first zero
// byte, before which its lines are handed out in place), four vectors a
// turn. A byte x is either where min(x, x ^ 26) is zero.
#if defined(__x86_64__)
// Zero where the byte at `at` is a zero byte or a Ctrl-Z.
[[gnu::target("avx2"), gnu::always_inline]] inline __m256i S_ZeroOrCtrlZ(const char* at, __m256i ctrlZ) {
    const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
    return _mm256_min_epu8(bytes, _mm256_xor_si256(bytes, ctrlZ));
}

[[gnu::target("avx2")]] std::size_t S_FirstZeroOrCtrlZAvx2(const char* p, std::size_t count) {
    const __m256i ctrlZ = _mm256_set1_epi8(kCtrlZ);
    const __m256i zero = _mm256_setzero_si256();
    std::size_t i = 0;
    for (; count - i >= 128; i += 128) {
        const __m256i low = _mm256_min_epu8(S_ZeroOrCtrlZ(p + i, ctrlZ), S_ZeroOrCtrlZ(p + i + 32, ctrlZ));
        const __m256i high =
            _mm256_min_epu8(S_ZeroOrCtrlZ(p + i + 64, ctrlZ), S_ZeroOrCtrlZ(p + i + 96, ctrlZ));
        if (_mm256_movemask_epi8(_mm256_cmpeq_epi8(_mm256_min_epu8(low, high), zero)) != 0) break;
    }
    for (; count - i >= 32; i += 32) {
        const auto hits =
            static_cast<unsigned>(_mm256_movemask_epi8(_mm256_cmpeq_epi8(S_ZeroOrCtrlZ(p + i, ctrlZ), zero)));
        if (hits != 0) return i + static_cast<std::size_t>(std::countr_zero(hits));
    }
    for (; i < count; ++i) {
        if (p[i] == '\0' || p[i] == kCtrlZ) return i;
    }
    return count;
}
#endif

std::size_t S_FirstZeroOrCtrlZ(const char* p, std::size_t count) {
#if defined(__x86_64__)
    if (__builtin_cpu_supports("avx2")) return S_FirstZeroOrCtrlZAvx2(p, count);
#endif
    const void* const zero = std::memchr(p, '\0', count);
    const std::size_t to =
        zero != nullptr ? static_cast<std::size_t>(static_cast<const char*>(zero) - p) : count;
    const void* const ctrlZ = std::memchr(p, kCtrlZ, to);
    return ctrlZ != nullptr ? static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - p) : to;
}

// Under AddressSanitizer the bytes of a block past what may be read
// (the data and kReadAhead bytes after it) are poisoned, so that a read
// beyond the promise fails a test instead of reading stale bytes, which
// lie within the allocation and would pass unseen.
void S_PoisonPast(char* block, std::size_t readable, std::size_t size) {
#if defined(__SANITIZE_ADDRESS__)
    ASAN_UNPOISON_MEMORY_REGION(block, size);
    if (readable < size) ASAN_POISON_MEMORY_REGION(block + readable, size - readable);
#else
    (void)block, (void)readable, (void)size;
#endif
}

}  // namespace

TextInput::~TextInput() {
    Close();
    if (block_ != nullptr) S_PoisonPast(block_, kBlockSize + kReadAhead, kBlockSize + kReadAhead);
    std::free(block_);
}

bool TextInput::Open(const char* path) {
    Close();
    // Only regular files: a FIFO would wait for a writer (already in open,
    // hence O_NONBLOCK, which reads of a regular file ignore) and a device may
    // never end.
    fd_ = ::open(path, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd_ < 0) return Failed(errno);
    ownsFd_ = true;
    struct stat info {};
    if (::fstat(fd_, &info) != 0) return Failed(errno);
    if (S_ISDIR(info.st_mode)) return Failed(EISDIR);
    if (!S_ISREG(info.st_mode)) return Failed(kNotRegularFile);
    if (!AllocateBlock()) return Failed(ENOMEM);
    fileSize_ = static_cast<std::int64_t>(info.st_size);
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

bool TextInput::OpenShared(const TextInput& owner, std::int64_t offset) {
    Close();
    if (owner.fd_ < 0) return Failed(EBADF);
    if (!AllocateBlock()) return Failed(ENOMEM);
    fd_ = owner.fd_;
    fileSize_ = owner.fileSize_;
    device_ = owner.device_;
    inode_ = owner.inode_;
    blockOffset_ = offset;
    return true;
}

bool TextInput::OpenDescriptor(int fd) {
    Close();
    struct stat info {};
    if (::fstat(fd, &info) != 0) return Failed(errno);
    if (S_ISDIR(info.st_mode)) return Failed(EISDIR);
    if (!AllocateBlock()) return Failed(ENOMEM);
    fd_ = fd;
    sequential_ = true;
    // A file given as standard input is read from where its offset stands.
    if (S_ISREG(info.st_mode)) {
        const off_t at = ::lseek(fd, 0, SEEK_CUR);
        fileSize_ = at >= 0 && at <= info.st_size ? static_cast<std::int64_t>(info.st_size - at) : 0;
    }
    device_ = info.st_dev;
    inode_ = info.st_ino;
    return true;
}

bool TextInput::OpenText(std::string_view text) {
    Close();
    if (!AllocateBlock()) return Failed(ENOMEM);
    // Never null, so an empty text is read too.
    text_ = text.data() != nullptr ? text.data() : "";
    fileSize_ = static_cast<std::int64_t>(text.size());
    return true;
}

void TextInput::MoveTo(std::int64_t offset, bool endOfFile) {
    begin_ = end_ = 0;
    nextZero_ = kUnknown;
    zeroFreeEnd_ = 0;
    blockOffset_ = offset;
    endOfText_ = readFailed_ = false;
    endOfFile_ = endOfFile;
    error_ = 0;
}

bool TextInput::Failed(int error) {
    Close();
    error_ = error;
    errno = error;
    return false;
}

const char* TextInput::ErrorText() const {
    return ReasonOf(error_);
}

void TextInput::Close() {
    if (fd_ >= 0 && ownsFd_) ::close(fd_);
    fd_ = -1;
    ownsFd_ = false;
    text_ = nullptr;
    sequential_ = false;
    stopCheck_ = {};
    begin_ = end_ = 0;
    nextZero_ = kUnknown;
    zeroFreeEnd_ = 0;
    blockOffset_ = fileSize_ = 0;
    endOfText_ = endOfFile_ = readFailed_ = false;
    error_ = 0;
}

bool TextInput::AllocateBlock() {
    if (block_ == nullptr) block_ = static_cast<char*>(std::malloc(kBlockSize + kReadAhead));
    if (block_ != nullptr) {
        std::memset(block_, 0, kReadAhead);  // an empty block may be read ahead of too
        S_PoisonPast(block_, kReadAhead, kBlockSize + kReadAhead);
    }
    return block_ != nullptr;
}

bool TextInput::Refill() {
    blockOffset_ += static_cast<std::int64_t>(end_);
    begin_ = end_ = 0;
    nextZero_ = kUnknown;
    zeroFreeEnd_ = 0;
    if ((fd_ < 0 && text_ == nullptr) || endOfText_) {
        endOfFile_ = true;
        return false;
    }
    S_PoisonPast(block_, kBlockSize + kReadAhead, kBlockSize + kReadAhead);
    const ssize_t got = text_ != nullptr ? S_CopyAt(text_, fileSize_, block_, kBlockSize, blockOffset_)
                        : sequential_    ? S_ReadWaiting(fd_, block_, kBlockSize, stopCheck_)
                                         : S_ReadAt(fd_, block_, kBlockSize, blockOffset_);
    if (got <= 0) S_PoisonPast(block_, kReadAhead, kBlockSize + kReadAhead);
    if (got < 0) {
        readFailed_ = true;
        error_ = errno;
        endOfFile_ = true;
        return false;
    }
    if (got == 0) {
        endOfFile_ = true;
        return false;
    }
    end_ = static_cast<std::size_t>(got);
    // What is read past the data is never used, but is set, as a checker of
    // memory would have it.
    std::memset(block_ + end_, 0, kReadAhead);
    // Where the text ends and the block's first zero byte, in one look
    // while none comes before the Ctrl-Z, as is most often so.
    nextZero_ = S_FirstZeroOrCtrlZ(block_, end_);
    if (nextZero_ < end_ && block_[nextZero_] == kCtrlZ) {
        end_ = nextZero_;
        endOfText_ = true;
    } else if (nextZero_ < end_) {
        if (const void* z = std::memchr(block_ + nextZero_, kCtrlZ, end_ - nextZero_)) {
            end_ = static_cast<std::size_t>(static_cast<const char*>(z) - block_);
            endOfText_ = true;
        }
    }
    S_PoisonPast(block_, end_ + kReadAhead, kBlockSize + kReadAhead);
    return end_ > 0 || Refill();
}

std::size_t TextInput::ReadPiece(char* out, std::size_t max) {
    std::size_t stored = 0;
    while (stored < max) {
        if (begin_ == end_ && !Refill()) break;
        // As many bytes as could all be stored, up to a line feed; dropped
        // CRs leave room for more in the next round.
        char* const start = block_ + begin_;
        const std::size_t take = std::min(end_ - begin_, max - stored);
        const char* const lf = S_FindLineFeed(start, start + take);
        const std::size_t span = lf ? static_cast<std::size_t>(lf - start) + 1 : take;
        CopyBytes(out + stored, start, span);
        stored += std::memchr(start, '\r', span) != nullptr ? S_SqueezeOutCr(out + stored, span) : span;
        begin_ += span;
        if (lf) break;
    }
    return stored;
}

std::size_t TextInput::NextInBlock(char byte, std::size_t& cached) {
    if (cached == kUnknown || cached < begin_) {
        const void* hit = std::memchr(block_ + begin_, byte, end_ - begin_);
        cached = hit ? static_cast<std::size_t>(static_cast<const char*>(hit) - block_) : end_;
    }
    return cached;
}

bool TextInput::ReadLine(ByteBuffer& line) {
    bool zeroFree = true;
    for (;;) {
        if (begin_ == end_ && !Refill()) return zeroFree;
        const char* start = block_ + begin_;
        const std::size_t available = end_ - begin_;
        const void* lf = std::memchr(start, '\n', available);
        const std::size_t run = lf ? static_cast<const char*>(lf) - start : available;
        // The line's text ends at its first zero byte. A stream keeps
        // nothing after it, so that a line of zero bytes without end (a
        // device piped in) takes no memory; a file's line, whose end lies
        // within its size, is held whole as before and runs out of memory
        // where it is too long.
        const std::size_t zero = NextInBlock('\0', nextZero_);
        const bool zeroInRun = zero < begin_ + run;
        if (!sequential_ || zeroFree)
            S_AppendWithoutCr(line, start, sequential_ && zeroInRun ? zero - begin_ + 1 : run);
        if (zeroInRun) zeroFree = false;
        // A line that memory cannot hold is not read on to its end, which
        // may lie terabytes on.
        if (line.Failed()) return zeroFree;
        if (lf) {
            begin_ += run + 1;
            return zeroFree;
        }
        begin_ = end_;
    }
}

char* TextInput::NextLineSlow(ByteBuffer& spill, std::size_t& length, bool& zeroFree) {
    if (begin_ < end_) {
        char* const start = block_ + begin_;
        if (const char* lf = S_FindLineFeed(start, block_ + end_)) {
            const std::size_t run = static_cast<std::size_t>(lf - start);
            zeroFree = NextInBlock('\0', nextZero_) >= begin_ + run;
            zeroFreeEnd_ = nextZero_;
            // Looked for in the line alone: a block of LF lines would
            // otherwise be searched to its end for a CR.
            const char* const cr = static_cast<const char*>(std::memchr(start, '\r', run));
            if (cr == nullptr) {
                length = run;
            } else if (cr == lf - 1) {
                length = run - 1;  // a CR LF line end, the line's only CR
            } else {
                length = S_SqueezeOutCr(start, run);
            }
            start[length] = '\0';
            begin_ += run + 1;
            return start;
        }
    }
    spill.Clear();
    zeroFree = ReadLine(spill);
    spill.AppendByte('\0');
    if (spill.Failed()) return nullptr;
    length = spill.Length() - 1;
    return spill.Data();
}

}  // namespace movrel
