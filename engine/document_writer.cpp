#include "document_writer.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion_state.h"
#include "template_set.h"

namespace movrel {

namespace {

constexpr std::size_t kWordSize = 8;

// Copies `count` bytes to `out` with a CR before every LF and returns the
// end of what it wrote; `out` has room for twice `count` and a word. Sixteen
// bytes a round are stored whole and only the part before a line feed is
// kept, which the room allows: what is written never passes twice what is read.
char* S_CopyWithCrLf(const char* in, std::size_t count, char* out) {
#if defined(__SSE2__)
    const __m128i lf = _mm_set1_epi8('\n');
    while (count >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lf)));
        if (mask == 0) {
            in += 16;
            out += 16;
            count -= 16;
            continue;
        }
        const auto run = static_cast<std::size_t>(std::countr_zero(mask));
        out += run;
        *out++ = '\r';
        *out++ = '\n';
        in += run + 1;
        count -= run + 1;
    }
#endif
    while (count > 0) {
        const void* lf = std::memchr(in, '\n', count);
        const std::size_t run = lf ? static_cast<std::size_t>(static_cast<const char*>(lf) - in) : count;
        std::memcpy(out, in, run);
        out += run;
        if (lf == nullptr) break;
        *out++ = '\r';
        *out++ = '\n';
        in += run + 1;
        count -= run + 1;
    }
    return out;
}

// Writes through one block, turning every line feed into CR LF. The block is
// the caller's, on the heap: a document may be written on a thread whose
// stack is small.
class S_CrLfWriter {
  public:
    static constexpr std::size_t kBlockSize = 1 << 16;

    explicit S_CrLfWriter(char* block) : block_(block) {}
    void Attach(int fd) { fd_ = fd; }

    void Write(std::string_view text) {
        const char* bytes = text.data();
        std::size_t count = text.size();
        while (count > 0 && !failed_) {
            if (kBlockSize - used_ < kMinimumRoom && !Flush()) return;
            // Each byte may become two, and a word store reaches a word past the end.
            const std::size_t take = std::min(count, (kBlockSize - used_ - kWordSize) / 2);
            used_ = static_cast<std::size_t>(S_CopyWithCrLf(bytes, take, block_ + used_) - block_);
            bytes += take;
            count -= take;
        }
    }

    // Bytes already in their disk form, written from where they lie.
    void WriteRaw(std::string_view bytes) {
        if (!Flush()) return;
        const char* p = bytes.data();
        std::size_t count = bytes.size();
        while (!failed_ && count > 0) {
            const ssize_t wrote = ::write(fd_, p, count);
            if (wrote < 0 && errno == EINTR) continue;
            failed_ = wrote <= 0;
            if (failed_) break;
            p += wrote;
            count -= static_cast<std::size_t>(wrote);
        }
    }

    bool Flush() {
        const char* p = block_;
        while (!failed_ && used_ > 0) {
            const ssize_t wrote = ::write(fd_, p, used_);
            if (wrote < 0 && errno == EINTR) continue;
            if (wrote <= 0) {
                failed_ = true;
                break;
            }
            p += wrote;
            used_ -= static_cast<std::size_t>(wrote);
        }
        used_ = 0;
        return !failed_;
    }

  private:
    static constexpr std::size_t kMinimumRoom = 4096;

    int fd_ = -1;
    char* block_;
    std::size_t used_ = 0;
    bool failed_ = false;
};

// Writes a frame template with "$author" and "$title" replaced; the values
// are written as they are and never scanned again.
void S_WriteFrame(S_CrLfWriter& out, std::string_view frame, std::string_view author,
                  std::string_view title) {
    while (!frame.empty()) {
        const std::size_t dollar = frame.find('$');
        out.Write(frame.substr(0, dollar));
        if (dollar == std::string_view::npos) return;
        frame.remove_prefix(dollar);
        if (frame.starts_with("$author")) {
            out.Write(author);
            frame.remove_prefix(7);
        } else if (frame.starts_with("$title")) {
            out.Write(title);
            frame.remove_prefix(6);
        } else {
            out.Write("$");
            frame.remove_prefix(1);
        }
    }
}

std::string S_DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// Creates a new, empty file in `directory` that nobody else has opened.
int S_CreateTemporary(const std::string& directory, std::string& name) {
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        char suffix[64];
        std::snprintf(suffix, sizeof suffix, ".movrel-%ld-%lx-%d.tmp", static_cast<long>(getpid()),
                      static_cast<unsigned long>(now.tv_nsec) ^ static_cast<unsigned long>(now.tv_sec),
                      attempt);
        name = directory + suffix;
        const int fd = ::open(name.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// The new file a document is written to before it takes the document's
// name; removed on every way out unless it got that name.
class S_Temporary {
  public:
    S_Temporary() = default;
    S_Temporary(const S_Temporary&) = delete;
    S_Temporary& operator=(const S_Temporary&) = delete;
    ~S_Temporary() {
        if (fd_ >= 0) ::close(fd_);
        if (!name_.empty()) ::unlink(name_.c_str());
    }

    bool Create(const std::string& directory) {
        fd_ = S_CreateTemporary(directory, name_);
        if (fd_ < 0) name_.clear();
        return fd_ >= 0;
    }
    int Descriptor() const { return fd_; }
    bool Close() {
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }
    bool RenameTo(const std::string& name) {
        if (::rename(name_.c_str(), name.c_str()) != 0) return false;
        name_.clear();
        return true;
    }

  private:
    int fd_ = -1;
    std::string name_;
};

bool S_IsSameFile(const std::string& path, const FileIdentity* source) {
    struct stat info {};
    return source != nullptr && ::stat(path.c_str(), &info) == 0 && info.st_dev == source->device &&
           info.st_ino == source->inode;
}

}  // namespace

std::string DocumentName(const std::string& outputBase, unsigned partNumber, const char* extension) {
    std::string name = outputBase;
    if (partNumber != 0) name += std::to_string(partNumber);
    name += extension;
    return name;
}

void PrepareBodyForDisk(ConversionState& state) {
    ByteBuffer& body = state.OutputBuffer;
    if (state.BodyInCrLf) return;
    const std::size_t length = body.Length();
    const auto lineFeeds = static_cast<std::size_t>(std::count(body.Data(), body.Data() + length, '\n'));
    if (lineFeeds > body.Capacity() - length && !body.TryReserve(length + lineFeeds)) return;
    // In place, from the end: every byte moves by the CRs still to come before it.
    char* const data = body.Data();
    std::size_t from = length;
    std::size_t to = length + lineFeeds;
    while (from > 0) {
        const void* lf = memrchr(data, '\n', from);
        const std::size_t lineStart =
            lf == nullptr ? 0 : static_cast<std::size_t>(static_cast<const char*>(lf) - data) + 1;
        const std::size_t run = from - lineStart;
        to -= run;
        std::memmove(data + to, data + lineStart, run);
        if (lf == nullptr) break;
        data[--to] = '\n';
        data[--to] = '\r';
        from = lineStart - 1;
    }
    body.SetEnd(data + length + lineFeeds);
    state.BodyInCrLf = true;
}

bool WriteDocument(ConversionState& state, const TemplateSet& templates, const std::string& outputBase,
                   unsigned partNumber, const char* extension, const FileIdentity* source) {
    const std::string name = DocumentName(outputBase, partNumber, extension);
    if (S_IsSameFile(name, source)) return false;
    const std::unique_ptr<char[]> block(new char[S_CrLfWriter::kBlockSize]);
    S_CrLfWriter out(block.get());
    S_Temporary file;
    if (!file.Create(S_DirectoryOf(name))) return false;
    if (state.Author[0] == '\0') SetName(state.Author, templates.Text(Section::AuthorDefault));
    if (state.Title[0] == '\0') SetName(state.Title, "Untitled");

    out.Attach(file.Descriptor());
    S_WriteFrame(out, templates.View(Section::DocumentBegin), state.Author, state.Title);
    out.Write("\n");
    if (state.BodyInCrLf) {
        out.WriteRaw(state.OutputBuffer.View());
    } else {
        out.Write(state.OutputBuffer.View());
    }
    out.Write("\n");
    S_WriteFrame(out, templates.View(Section::DocumentEnd), state.Author, state.Title);
    const bool written = out.Flush();
    return file.Close() && written && file.RenameTo(name);
}

}  // namespace movrel
