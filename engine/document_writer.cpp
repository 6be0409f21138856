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
#include "document_record.h"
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
    const __m128i lineFeeds = _mm_set1_epi8('\n');
    while (count >= 16) {
        const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(in));
        _mm_storeu_si128(reinterpret_cast<__m128i*>(out), bytes);
        const auto mask = static_cast<unsigned>(_mm_movemask_epi8(_mm_cmpeq_epi8(bytes, lineFeeds)));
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

// Writes through one block on the stack, turning every line feed into CR LF:
// no allocation, and no fresh pages to fault in for every document.
class S_CrLfWriter {
  public:
    explicit S_CrLfWriter(int fd) : fd_(fd) {}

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

    // Bytes that are already CR LF text, passed on unchanged.
    void WriteRaw(const char* bytes, std::size_t count) {
        while (count > 0 && !failed_) {
            if (used_ == kBlockSize && !Flush()) return;
            const std::size_t take = std::min(count, kBlockSize - used_);
            std::memcpy(block_ + used_, bytes, take);
            used_ += take;
            bytes += take;
            count -= take;
        }
    }

    // Bytes that reached the file or wait in the block.
    std::uint64_t Offset() const { return flushed_ + used_; }

    bool Flush() {
        flushed_ += used_;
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
    static constexpr std::size_t kBlockSize = 1 << 16;
    static constexpr std::size_t kMinimumRoom = 4096;

    int fd_;
    char block_[kBlockSize];
    std::size_t used_ = 0;
    std::uint64_t flushed_ = 0;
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

// Gives the draft its name; a draft that cannot have it is removed.
bool S_RenameDraft(DraftDocument& draft, const std::string& name) {
    const bool named = ::rename(draft.temporary.c_str(), name.c_str()) == 0;
    if (named) {
        draft.temporary.clear();
    } else {
        DropDraft(draft);
    }
    return named;
}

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

bool WriteDraft(ConversionState& state, const TemplateSet& templates, const std::string& name,
                DraftDocument& draft) {
    draft = {};
    const int fd = S_CreateTemporary(S_DirectoryOf(name), draft.temporary);
    if (fd < 0) {
        draft.temporary.clear();
        return false;
    }
    if (state.Author[0] == '\0') SetName(state.Author, templates.Text(Section::AuthorDefault));
    if (state.Title[0] == '\0') SetName(state.Title, "Untitled");
    draft.author = state.Author;
    draft.title = state.Title;

    bool written;
    {
        S_CrLfWriter out(fd);
        S_WriteFrame(out, templates.View(Section::DocumentBegin), draft.author, draft.title);
        out.Write("\n");
        draft.headBytes = out.Offset();
        out.Write(state.OutputBuffer.View());
        const std::uint64_t bodyEnd = out.Offset();
        out.Write("\n");
        S_WriteFrame(out, templates.View(Section::DocumentEnd), draft.author, draft.title);
        draft.tailBytes = out.Offset() - bodyEnd;
        written = out.Flush();
    }
    written = (::close(fd) == 0) && written;
    if (!written) DropDraft(draft);
    return written;
}

bool NameDraft(DraftDocument& draft, const std::string& name, const FileIdentity* source) {
    if (!S_IsSameFile(name, source)) return S_RenameDraft(draft, name);
    DropDraft(draft);
    return false;
}

bool ReframeDraft(DraftDocument& draft, const TemplateSet& templates, std::string_view author,
                  std::string_view title) {
    DraftDocument fresh;
    const int in = ::open(draft.temporary.c_str(), O_RDONLY | O_CLOEXEC);
    const int fd = in < 0 ? -1 : S_CreateTemporary(S_DirectoryOf(draft.temporary), fresh.temporary);
    bool written = fd >= 0;
    if (written) {
        struct stat info {};
        written = ::fstat(in, &info) == 0 &&
                  static_cast<std::uint64_t>(info.st_size) >= draft.headBytes + draft.tailBytes;
        S_CrLfWriter out(fd);
        fresh.author = author;
        fresh.title = title;
        S_WriteFrame(out, templates.View(Section::DocumentBegin), fresh.author, fresh.title);
        out.Write("\n");
        fresh.headBytes = out.Offset();
        // The body as it lies in the draft, already in CR LF.
        std::uint64_t at = draft.headBytes;
        const std::uint64_t end = written ? static_cast<std::uint64_t>(info.st_size) - draft.tailBytes : at;
        char block[1 << 16];
        while (written && at < end) {
            const ssize_t got =
                ::pread(in, block, std::min<std::uint64_t>(sizeof block, end - at), static_cast<off_t>(at));
            if (got < 0 && errno == EINTR) continue;
            written = got > 0;
            if (written) out.WriteRaw(block, static_cast<std::size_t>(got));
            at += written ? static_cast<std::uint64_t>(got) : 0;
        }
        const std::uint64_t bodyEnd = out.Offset();
        out.Write("\n");
        S_WriteFrame(out, templates.View(Section::DocumentEnd), fresh.author, fresh.title);
        fresh.tailBytes = out.Offset() - bodyEnd;
        written = out.Flush() && written;
        written = (::close(fd) == 0) && written;
    }
    if (in >= 0) ::close(in);
    DropDraft(draft);
    if (!written) {
        DropDraft(fresh);
        return false;
    }
    draft = std::move(fresh);
    return true;
}

void DropDraft(DraftDocument& draft) {
    if (!draft.temporary.empty()) ::unlink(draft.temporary.c_str());
    draft.temporary.clear();
}

std::string RefusalByRecord(DocumentRecord* record, const std::string& name, const FileIdentity* source) {
    if (record == nullptr || source == nullptr || source->path == nullptr) return {};
    const std::string earlier = record->EarlierWriter(name, source->path);
    if (earlier.empty()) return {};
    return name + ": already written for " + earlier + " in this batch";
}

void RecordWritten(DocumentRecord* record, const std::string& name, const FileIdentity* source) {
    if (record != nullptr && source != nullptr && source->path != nullptr) record->Wrote(name, source->path);
}

bool WriteDocument(ConversionState& state, const TemplateSet& templates, const std::string& outputBase,
                   unsigned partNumber, const char* extension, const FileIdentity* source) {
    const std::string name = DocumentName(outputBase, partNumber, extension);
    if (S_IsSameFile(name, source)) return false;
    // A document an earlier source of the batch wrote is never replaced.
    if (std::string refusal = RefusalByRecord(state.Documents, name, source); !refusal.empty()) {
        if (state.FaultReason.empty()) state.FaultReason = std::move(refusal);
        return false;
    }
    DraftDocument draft;
    const bool written = WriteDraft(state, templates, name, draft) && S_RenameDraft(draft, name);
    if (written) RecordWritten(state.Documents, name, source);
    return written;
}

}  // namespace movrel
