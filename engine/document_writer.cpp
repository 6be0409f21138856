#include "document_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <bit>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <memory>
#include <string_view>
#include <utility>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "conversion_state.h"
#include "document_record.h"
#include "template_set.h"

namespace movrel {

namespace {

constexpr std::size_t kWordSize = 8;

// The reason of a document that would replace the source being converted.
constexpr const char* kReplacesSource = "Is the source being converted";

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
            if (failed_) {
                error_ = wrote < 0 ? errno : EIO;
                break;
            }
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
                error_ = wrote < 0 ? errno : EIO;
                break;
            }
            p += wrote;
            used_ -= static_cast<std::size_t>(wrote);
        }
        used_ = 0;
        return !failed_;
    }

    // The errno of the write that failed.
    int Error() const { return error_; }

  private:
    static constexpr std::size_t kMinimumRoom = 4096;

    int fd_ = -1;
    char* block_;
    std::size_t used_ = 0;
    bool failed_ = false;
    int error_ = 0;
};

// Writes a frame template with "$author" and "$title" replaced; the values
// are written as they are and never scanned again.
template <class Out>
void S_WriteFrame(Out& out, std::string_view frame, std::string_view author, std::string_view title) {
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

struct S_TextSink {
    std::string& text;
    void Write(std::string_view bytes) { text.append(bytes); }
};

// The document's head in its LF form: the begin frame and the line feed after it.
std::string S_Head(const TemplateSet& templates, std::string_view author, std::string_view title) {
    std::string head;
    S_TextSink sink{head};
    S_WriteFrame(sink, templates.View(Section::DocumentBegin), author, title);
    head += '\n';
    return head;
}

std::string S_InCrLf(std::string_view text) {
    std::string disk;
    disk.reserve(text.size() + 16);
    for (const char c : text) {
        if (c == '\n') disk += '\r';
        disk += c;
    }
    return disk;
}

std::string S_DirectoryOf(const std::string& path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash + 1);
}

// What tells this run apart in the names of its temporaries: the process
// id, the process's start time (a reused id gets another), and the pid
// space it lives in (boot and pid namespace), outside of which the id says
// nothing. Empty fields where /proc cannot tell.
struct S_RunStamp {
    long pid = 0;
    unsigned long long startTime = 0;
    std::uint64_t space = 0;
};

bool S_ReadSmallFile(const char* path, char* text, std::size_t capacity) {
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    ssize_t got;
    do {
        got = ::read(fd, text, capacity - 1);
    } while (got < 0 && errno == EINTR);
    ::close(fd);
    if (got <= 0) return false;
    text[got] = '\0';
    return true;
}

// The start time (field 22 of /proc/PID/stat) of process `pid`; false when
// there is no such process or /proc cannot tell.
bool S_StartTimeOf(long pid, unsigned long long& startTime) {
    char path[64];
    std::snprintf(path, sizeof path, "/proc/%ld/stat", pid);
    char stat[1024];
    if (!S_ReadSmallFile(path, stat, sizeof stat)) return false;
    // The command name in parentheses may hold blanks and parentheses.
    const char* field = std::strrchr(stat, ')');
    if (field == nullptr) return false;
    for (int number = 2; number < 22; ++number) {
        field = std::strchr(field + 1, ' ');
        if (field == nullptr) return false;
    }
    char* end = nullptr;
    startTime = std::strtoull(field + 1, &end, 10);
    return end != field + 1;
}

std::uint64_t S_Fnv1a(std::uint64_t hash, std::string_view text) {
    for (const char c : text) hash = (hash ^ static_cast<unsigned char>(c)) * 0x100000001b3ULL;
    return hash;
}

S_RunStamp S_ReadRunStamp() {
    S_RunStamp stamp;
    stamp.pid = static_cast<long>(::getpid());
    if (!S_StartTimeOf(stamp.pid, stamp.startTime)) return stamp;
    char boot[64];
    char space[64];
    const ssize_t spaceLength = ::readlink("/proc/self/ns/pid", space, sizeof space);
    if (!S_ReadSmallFile("/proc/sys/kernel/random/boot_id", boot, sizeof boot) || spaceLength <= 0)
        return stamp;
    stamp.space = S_Fnv1a(S_Fnv1a(0xcbf29ce484222325ULL, boot),
                          std::string_view(space, static_cast<std::size_t>(spaceLength)));
    return stamp;
}

// Read once: it costs file reads, and a document is written in tens of microseconds.
const S_RunStamp& S_ThisRun() {
    static const S_RunStamp stamp = S_ReadRunStamp();
    return stamp;
}

constexpr std::string_view kTemporaryPrefix = ".movrel-";
constexpr std::string_view kTemporarySuffix = ".tmp";

// Creates a new, empty file in `directory` that nobody else has opened, named
// ".movrel-PID-START-SPACE-UNIQUE.tmp".
int S_CreateTemporary(const std::string& directory, std::string& name) {
    const S_RunStamp& run = S_ThisRun();
    for (int attempt = 0; attempt < 100; ++attempt) {
        timespec now{};
        clock_gettime(CLOCK_REALTIME, &now);
        const unsigned long unique =
            (static_cast<unsigned long>(now.tv_nsec) ^ (static_cast<unsigned long>(now.tv_sec) << 30)) +
            static_cast<unsigned long>(attempt);
        char suffix[96];
        std::snprintf(suffix, sizeof suffix, ".movrel-%ld-%llu-%016llx-%lx.tmp", run.pid, run.startTime,
                      static_cast<unsigned long long>(run.space), unique);
        name = directory + suffix;
        // Readable too: a streamed body is read back when its head changes length.
        const int fd = ::open(name.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
        if (fd >= 0 || errno != EEXIST) return fd;
    }
    return -1;
}

// Reads the digits at the front of `text` (decimal or lower-case hex) and
// the '-' or ".tmp" after them; false when `text` is not so made.
bool S_TakeNumber(std::string_view& text, int base, std::size_t maxDigits, std::string_view after,
                  unsigned long long& value) {
    std::size_t digits = 0;
    value = 0;
    while (digits < text.size() && digits <= maxDigits) {
        const char c = text[digits];
        const int digit =
            c >= '0' && c <= '9' ? c - '0' : (base == 16 && c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1);
        if (digit < 0) break;
        value = value * static_cast<unsigned>(base) + static_cast<unsigned>(digit);
        ++digits;
    }
    if (digits == 0 || digits > maxDigits || !text.substr(digits).starts_with(after)) return false;
    text.remove_prefix(digits + after.size());
    return true;
}

// Whether `name` is a temporary of our naming whose run is certainly over:
// it was made in this pid space, and its process is gone or its id now
// belongs to a process started at another time.
bool S_IsStaleTemporary(std::string_view name) {
    if (!name.starts_with(kTemporaryPrefix)) return false;
    name.remove_prefix(kTemporaryPrefix.size());
    unsigned long long pid, startTime, space, unique;
    if (!S_TakeNumber(name, 10, 10, "-", pid) || !S_TakeNumber(name, 10, 20, "-", startTime) ||
        !S_TakeNumber(name, 16, 16, "-", space) || !S_TakeNumber(name, 16, 16, kTemporarySuffix, unique) ||
        !name.empty()) {
        return false;
    }
    const S_RunStamp& run = S_ThisRun();
    if (run.space == 0 || space != run.space || pid == 0 || pid > static_cast<unsigned long long>(LONG_MAX))
        return false;
    unsigned long long runningSince = 0;
    if (S_StartTimeOf(static_cast<long>(pid), runningSince)) return runningSince != startTime;
    return ::kill(static_cast<pid_t>(pid), 0) != 0 && errno == ESRCH;
}

// Copies the permission bits, and where this process may, the owner and the
// group of the document `existing` to the file `temporary` that will replace
// it. False, with the reason in `fault`, when the document may not be written.
bool S_TakeOverDocument(const std::string& temporary, const std::string& existing, std::string& fault) {
    struct stat info {};
    if (::lstat(existing.c_str(), &info) != 0 || !S_ISREG(info.st_mode)) return true;
    if (::faccessat(AT_FDCWD, existing.c_str(), W_OK, AT_EACCESS) != 0) {
        fault = std::strerror(errno);
        return false;
    }
    // The owner first: a change of owner clears the set-id bits.
    if (::lchown(temporary.c_str(), info.st_uid, info.st_gid) != 0) {
        const int ignored = ::lchown(temporary.c_str(), static_cast<uid_t>(-1), info.st_gid);
        static_cast<void>(ignored);
    }
    if (::chmod(temporary.c_str(), info.st_mode & 07777) != 0) {
        fault = std::strerror(errno);
        return false;
    }
    return true;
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
    const std::string& Name() const { return name_; }
    bool Close() {
        const bool closed = ::close(fd_) == 0;
        fd_ = -1;
        return closed;
    }
    void Swap(S_Temporary& other) noexcept {
        std::swap(fd_, other.fd_);
        name_.swap(other.name_);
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

// Why `name` must not be written for `source` in the batch `record` keeps
// ("out/x.htm: already written for d1/x.txt in this batch"); empty when it may.
std::string S_RefusalByRecord(DocumentRecord* record, const std::string& name, const FileIdentity* source) {
    if (record == nullptr || source == nullptr || source->path == nullptr) return {};
    const std::string earlier = record->EarlierWriter(name, source->path);
    if (earlier.empty()) return {};
    return name + ": already written for " + earlier + " in this batch";
}

// Tells `record` that `name` was written for `source`.
void S_RecordWritten(DocumentRecord* record, const std::string& name, const FileIdentity* source) {
    if (record != nullptr && source != nullptr && source->path != nullptr) record->Wrote(name, source->path);
}

// Keeps why `name` was not written, unless an earlier fault of the file is told already.
bool S_Refused(ConversionState& state, const std::string& name, std::string_view words) {
    if (state.FaultReason.empty()) SetFaultReason(state, name, words);
    return false;
}

// Writes all of `bytes` at `offset`; the errno of a failure, or 0.
int S_WriteAt(int fd, std::string_view bytes, off_t offset) {
    while (!bytes.empty()) {
        const ssize_t wrote = ::pwrite(fd, bytes.data(), bytes.size(), offset);
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        bytes.remove_prefix(static_cast<std::size_t>(wrote));
        offset += wrote;
    }
    return 0;
}

}  // namespace

struct DocumentStream::Document {
    S_Temporary file;
    std::unique_ptr<char[]> block{new char[S_CrLfWriter::kBlockSize]};
    S_CrLfWriter out{block.get()};
    std::string head;  // as written, in its LF form
};

DocumentStream::DocumentStream() = default;
DocumentStream::~DocumentStream() = default;

void DocumentStream::Abandon() {
    document_.reset();
    declined_ = false;
}

void DocumentStream::Spill(ConversionState& state, const TemplateSet& templates, const std::string& name,
                           const FileIdentity* source) {
    if (declined_ || state.BodyInCrLf) return;
    if (document_ == nullptr) {
        if (S_IsSameFile(name, source) || !S_RefusalByRecord(state.Documents, name, source).empty()) {
            declined_ = true;
            return;
        }
        auto document = std::make_unique<Document>();
        if (!document->file.Create(S_DirectoryOf(name))) {
            declined_ = true;
            return;
        }
        // The names WriteDocument would settle, without settling them yet.
        const std::string_view author =
            state.Author[0] != '\0'
                ? std::string_view(state.Author)
                : std::string_view(templates.Text(Section::AuthorDefault),
                                   strnlen(templates.Text(Section::AuthorDefault), kNameCapacity));
        const std::string_view title = state.Title[0] != '\0' ? std::string_view(state.Title) : "Untitled";
        document->head = S_Head(templates, author, title);
        document->out.Attach(document->file.Descriptor());
        document->out.Write(document->head);
        document_ = std::move(document);
    }
    document_->out.Write(state.OutputBuffer.View());
    state.OutputBuffer.Clear();
}

namespace {

// Gives a streamed document the head `head` instead of the one written
// first: in place when both are as long on disk, else in a new file with
// the body copied after it. The errno of a failure, or 0.
int S_ReplaceHead(DocumentStream::Document& document, const std::string& head, const std::string& name) {
    const std::string disk = S_InCrLf(head);
    const std::size_t written = S_InCrLf(document.head).size();
    if (disk.size() == written) return S_WriteAt(document.file.Descriptor(), disk, 0);
    S_Temporary fresh;
    if (!fresh.Create(S_DirectoryOf(name))) return errno;
    const std::unique_ptr<char[]> block(new char[S_CrLfWriter::kBlockSize]);
    S_CrLfWriter out(block.get());
    out.Attach(fresh.Descriptor());
    out.WriteRaw(disk);
    char* const copy = document.block.get();
    for (auto offset = static_cast<off_t>(written);;) {
        const ssize_t got = ::pread(document.file.Descriptor(), copy, S_CrLfWriter::kBlockSize, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        out.WriteRaw({copy, static_cast<std::size_t>(got)});
        offset += got;
    }
    if (!out.Flush()) return out.Error();
    document.file.Swap(fresh);
    document.head = head;
    return 0;
}

// WriteDocument for a document whose first pieces are on disk already.
bool S_FinishStream(ConversionState& state, const TemplateSet& templates, const std::string& name,
                    const FileIdentity* source, DocumentStream::Document& document) {
    if (state.Author[0] == '\0') SetName(state.Author, templates.Text(Section::AuthorDefault));
    if (state.Title[0] == '\0') SetName(state.Title, "Untitled");
    S_CrLfWriter& out = document.out;
    out.Write(state.OutputBuffer.View());
    out.Write("\n");
    S_WriteFrame(out, templates.View(Section::DocumentEnd), state.Author, state.Title);
    if (!out.Flush()) return S_Refused(state, name, std::strerror(out.Error()));
    // A "$title" or "$author" line after the first piece.
    if (const std::string head = S_Head(templates, state.Author, state.Title); head != document.head) {
        if (const int error = S_ReplaceHead(document, head, name); error != 0)
            return S_Refused(state, name, std::strerror(error));
    }
    if (!document.file.Close()) return S_Refused(state, name, std::strerror(errno));
    std::string fault;
    if (!S_TakeOverDocument(document.file.Name(), name, fault)) return S_Refused(state, name, fault);
    if (!document.file.RenameTo(name)) return S_Refused(state, name, std::strerror(errno));
    S_RecordWritten(state.Documents, name, source);
    return true;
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
                   unsigned partNumber, const char* extension, const FileIdentity* source,
                   DocumentStream* stream) {
    std::unique_ptr<DocumentStream::Document> streamed;
    if (stream != nullptr) {
        streamed = std::move(stream->document_);
        stream->declined_ = false;
    }
    const std::string name = DocumentName(outputBase, partNumber, extension);
    if (S_IsSameFile(name, source)) return S_Refused(state, name, kReplacesSource);
    // A document an earlier source of the batch wrote is never replaced.
    if (std::string refusal = S_RefusalByRecord(state.Documents, name, source); !refusal.empty()) {
        if (state.FaultReason.empty()) state.FaultReason = std::move(refusal);
        return false;
    }
    if (streamed != nullptr) return S_FinishStream(state, templates, name, source, *streamed);
    const std::unique_ptr<char[]> block(new char[S_CrLfWriter::kBlockSize]);
    S_CrLfWriter out(block.get());
    S_Temporary file;
    if (!file.Create(S_DirectoryOf(name))) return S_Refused(state, name, std::strerror(errno));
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
    if (!out.Flush()) return S_Refused(state, name, std::strerror(out.Error()));
    if (!file.Close()) return S_Refused(state, name, std::strerror(errno));
    std::string fault;
    if (!S_TakeOverDocument(file.Name(), name, fault)) return S_Refused(state, name, fault);
    if (!file.RenameTo(name)) return S_Refused(state, name, std::strerror(errno));
    S_RecordWritten(state.Documents, name, source);
    return true;
}

void RemoveStaleTemporaries(const std::string& directory) {
    DIR* const listing = ::opendir(directory.empty() ? "." : directory.c_str());
    if (listing == nullptr) return;
    const int at = ::dirfd(listing);
    while (const dirent* entry = ::readdir(listing)) {
        if (entry->d_type != DT_REG && entry->d_type != DT_UNKNOWN) continue;
        if (!S_IsStaleTemporary(entry->d_name)) continue;
        struct stat info {};
        if (::fstatat(at, entry->d_name, &info, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(info.st_mode))
            ::unlinkat(at, entry->d_name, 0);
    }
    ::closedir(listing);
}

}  // namespace movrel
