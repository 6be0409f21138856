#include "document_writer.h"

#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/sendfile.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <initializer_list>
#include <memory>
#include <new>
#include <string_view>
#include <utility>

#include "body_spill.h"
#include "conversion_state.h"
#include "document_record.h"
#include "document_sink.h"
#include "template_set.h"
#include "text_helpers.h"

namespace movrel {

namespace {

// The reason of a document that would replace the source being converted.
constexpr const char* kReplacesSource = "Is the source being converted";

// Writes all of `first`, `second` and `third` in order, with one call where
// the system takes them at once; the errno of a failure, or 0.
int S_WriteAll(int fd, std::string_view first, std::string_view second = {}, std::string_view third = {}) {
    iovec vectors[3];
    std::size_t count = 0;
    for (const std::string_view piece : {first, second, third}) {
        if (!piece.empty()) vectors[count++] = {const_cast<char*>(piece.data()), piece.size()};
    }
    iovec* next = vectors;
    while (count > 0) {
        const ssize_t wrote = ::writev(fd, next, static_cast<int>(count));
        if (wrote < 0 && errno == EINTR) continue;
        if (wrote <= 0) return wrote < 0 ? errno : EIO;
        // Past the pieces written whole, into the one written in part.
        auto left = static_cast<std::size_t>(wrote);
        while (count > 0 && left >= next->iov_len) {
            left -= next->iov_len;
            ++next;
            --count;
        }
        if (count > 0) {
            next->iov_base = static_cast<char*>(next->iov_base) + left;
            next->iov_len -= left;
        }
    }
    return 0;
}

// The links of a part to its neighbours, as the frame's "$previous" and
// "$next" write them: the text of Link.Previous or Link.Next with "$href"
// replaced, empty where there is no such part. `active` says which of the
// two placeholders the templates give, so a frame without those sections
// keeps the words as they are.
struct S_Links {
    std::string previous;
    std::string next;
    bool previousActive = false;
    bool nextActive = false;
};

// A document's file name as a relative link to it from a neighbour.
std::string S_Href(const std::string& document) {
    return LinkTo(std::filesystem::path(document).filename().string());
}

// `link` (Link.Previous or Link.Next) with each "$href" replaced by `href`.
std::string S_LinkText(std::string_view link, std::string_view href) {
    return ReplacedAll(link, "$href", href);
}

// The links of part `partNumber` of the documents `outputBase`; `lastPart`
// when no part follows it.
S_Links S_LinksOf(const TemplateSet& templates, const std::string& outputBase, unsigned partNumber,
                  const char* extension, bool lastPart) {
    S_Links links;
    const std::string_view previous = templates.DiskView(Section::LinkPrevious);
    const std::string_view next = templates.DiskView(Section::LinkNext);
    links.previousActive = !previous.empty();
    links.nextActive = !next.empty();
    if (links.previousActive && partNumber > 0)
        links.previous = S_LinkText(previous, S_Href(DocumentName(outputBase, partNumber - 1, extension)));
    if (links.nextActive && !lastPart)
        links.next = S_LinkText(next, S_Href(DocumentName(outputBase, partNumber + 1, extension)));
    return links;
}

// The links of a document that has no neighbours to link to.
S_Links S_NoLinks(const TemplateSet& templates) {
    S_Links links;
    links.previousActive = templates.Length(Section::LinkPrevious) > 0;
    links.nextActive = templates.Length(Section::LinkNext) > 0;
    return links;
}

// A frame template in its disk form with "$author", "$title", and where the
// templates give them "$previous" and "$next", replaced; the values are
// taken as they are and never scanned again.
std::string S_Frame(const TemplateSet& templates, Section section, std::string_view author,
                    std::string_view title, const S_Links& links) {
    std::string text;
    std::string_view frame = templates.DiskView(section);
    while (!frame.empty()) {
        const std::size_t dollar = frame.find('$');
        text.append(frame.substr(0, dollar));
        if (dollar == std::string_view::npos) break;
        frame.remove_prefix(dollar);
        if (frame.starts_with("$author")) {
            text.append(author);
            frame.remove_prefix(7);
        } else if (frame.starts_with("$title")) {
            text.append(title);
            frame.remove_prefix(6);
        } else if (links.previousActive && frame.starts_with("$previous")) {
            text.append(links.previous);
            frame.remove_prefix(9);
        } else if (links.nextActive && frame.starts_with("$next")) {
            text.append(links.next);
            frame.remove_prefix(5);
        } else {
            text += '$';
            frame.remove_prefix(1);
        }
    }
    return text;
}

// What goes before the body: the begin frame and a line break.
std::string S_Head(const TemplateSet& templates, std::string_view author, std::string_view title,
                   const S_Links& links) {
    return S_Frame(templates, Section::DocumentBegin, author, title, links) + "\r\n";
}

// What goes after the body: a line break and the end frame.
std::string S_Tail(const TemplateSet& templates, std::string_view author, std::string_view title,
                   const S_Links& links) {
    return "\r\n" + S_Frame(templates, Section::DocumentEnd, author, title, links);
}

// The names a written part settles: its Author, else the default one; its
// Title, else "Untitled". The two views give them before they are settled.
std::string_view S_AuthorToSettle(const ConversionState& state, const TemplateSet& templates) {
    if (state.Author[0] != '\0') return state.Author;
    const char* fallback = templates.Text(Section::AuthorDefault);
    return {fallback, strnlen(fallback, kNameCapacity)};
}

std::string_view S_TitleToSettle(const ConversionState& state) {
    return state.Title[0] != '\0' ? std::string_view(state.Title) : std::string_view("Untitled");
}

void S_SettleNames(ConversionState& state, const TemplateSet& templates) {
    if (state.Author[0] == '\0') SetName(state.Author, templates.Text(Section::AuthorDefault));
    if (state.Title[0] == '\0') SetName(state.Title, "Untitled");
}

// The folder part of `path` with its separator ("out/" of "out/a.htm"), empty
// for a bare name: what a temporary's name is put after.
std::string S_DirectoryOf(const std::string& path) {
    return std::filesystem::path(path).remove_filename().string();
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
// it. Never the set-user-id, set-group-id or sticky bits: whoever planted
// the document would have this process's program run with its rights.
// False, with the reason in `fault`, when the document may not be written.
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
    if (::chmod(temporary.c_str(), info.st_mode & 0777) != 0) {
        fault = std::strerror(errno);
        return false;
    }
    return true;
}

// A file that a document may stay: a regular one, without a set-id or sticky bit.
bool S_IsKeepable(const struct stat& info) {
    return S_ISREG(info.st_mode) && (info.st_mode & 07000) == 0;
}

// The document a new one would replace, open for a comparison of the new
// bytes with its own, so that a document which comes out as it is can stay
// the same file, with the modification time a write would give it (so
// `make` sees it new): no temporary, no rename, and so none of the flush
// that a rename over a file starts on ext4. Opened only where a
// replacement would keep all there is to keep: a regular file this process
// may write whose mode has no set-id or sticky bit (a replacement drops
// those); kept only where this process may set its times. The bytes are
// read a block at a time: the old document is never held whole.
class S_EarlierDocument {
  public:
    S_EarlierDocument() = default;
    S_EarlierDocument(const S_EarlierDocument&) = delete;
    S_EarlierDocument& operator=(const S_EarlierDocument&) = delete;
    ~S_EarlierDocument() {
        if (fd_ >= 0) ::close(fd_);
    }

    // Opens the document `name` when it may be kept and, with `size` not
    // negative, is of that size (a changed document seldom keeps its size,
    // and then nothing is opened or read).
    bool Open(const std::string& name, off_t size = -1) {
        struct stat info {};
        if (::lstat(name.c_str(), &info) != 0 || !S_IsKeepable(info) || (size >= 0 && info.st_size != size) ||
            ::faccessat(AT_FDCWD, name.c_str(), W_OK, AT_EACCESS) != 0) {
            return false;
        }
        fd_ = ::open(name.c_str(), O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
        struct stat opened {};
        if (fd_ < 0 || ::fstat(fd_, &opened) != 0 || opened.st_dev != info.st_dev ||
            opened.st_ino != info.st_ino || !S_IsKeepable(opened)) {
            Drop();
            return false;
        }
        size_ = opened.st_size;
        return true;
    }
    bool IsOpen() const { return fd_ >= 0; }

    // Whether the document holds `pieces`, one after the other, at `offset`;
    // false once it did not.
    bool Holds(off_t offset, std::initializer_list<std::string_view> pieces) {
        if (fd_ < 0) return false;
        for (std::string_view piece : pieces) {
            if (offset > size_ || static_cast<std::size_t>(size_ - offset) < piece.size()) return Drop();
            while (!piece.empty()) {
                // Without memory to compare, the document is written as any is.
                if (block_ == nullptr) block_.reset(new (std::nothrow) char[kBlock]);
                if (block_ == nullptr) return Drop();
                const ssize_t got = ::pread(fd_, block_.get(), std::min(piece.size(), kBlock), offset);
                if (got < 0 && errno == EINTR) continue;
                if (got <= 0 || std::memcmp(block_.get(), piece.data(), static_cast<std::size_t>(got)) != 0)
                    return Drop();
                piece.remove_prefix(static_cast<std::size_t>(got));
                offset += got;
            }
        }
        return true;
    }

    // Keeps the document when it holds `size` bytes, all of them compared,
    // and gives it a new modification time; false, and nothing changed,
    // when it cannot be kept.
    bool Keep(off_t size) {
        struct stat info {};
        if (fd_ < 0 || size != size_ || ::fstat(fd_, &info) != 0 || info.st_size != size ||
            !S_IsKeepable(info))
            return Drop();
        // The modification time alone, as a write sets it; the access time stays.
        const timespec times[2] = {{0, UTIME_OMIT}, {0, UTIME_NOW}};
        if (::futimens(fd_, times) != 0) return Drop();
        Drop();
        return true;
    }

  private:
    static constexpr std::size_t kBlock = std::size_t{1} << 16;

    bool Drop() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
        return false;
    }

    int fd_ = -1;
    off_t size_ = 0;
    std::unique_ptr<char[]> block_;
};

// Leaves the document `name` as it is when it holds exactly `head`, `body`
// and `tail` already, with a new modification time.
bool S_KeepUnchanged(const std::string& name, std::string_view head, std::string_view body,
                     std::string_view tail) {
    const auto size = static_cast<off_t>(head.size() + body.size() + tail.size());
    S_EarlierDocument earlier;
    return earlier.Open(name, size) && earlier.Holds(0, {head, body, tail}) && earlier.Keep(size);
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

// What stood at a document's name when looked at: a look is taken only
// where the source is known.
enum class S_AtName { NotLooked, Nothing, Source, Other };

S_AtName S_LookAtName(const std::string& path, const FileIdentity* source) {
    if (source == nullptr) return S_AtName::NotLooked;
    struct stat info {};
    if (::stat(path.c_str(), &info) != 0) return errno == ENOENT ? S_AtName::Nothing : S_AtName::NotLooked;
    return info.st_dev == source->device && info.st_ino == source->inode ? S_AtName::Source : S_AtName::Other;
}

bool S_IsSameFile(const std::string& path, const FileIdentity* source) {
    return S_LookAtName(path, source) == S_AtName::Source;
}

// Why `name` must not be written for `source` in the batch `record` keeps
// ("out/x.htm: already written for d1/x.txt in this batch"); empty when it may.
std::string S_RefusalByRecord(const std::string& name, const FileIdentity* source) {
    if (source == nullptr || source->record == nullptr || source->path == nullptr) return {};
    const std::string earlier = source->record->EarlierWriter(name, source->path);
    if (earlier.empty()) return {};
    return name + ": already written for " + earlier + " in this batch";
}

// Tells the batch's record that `name` was written for `source`.
void S_RecordWritten(const std::string& name, const FileIdentity* source) {
    if (source != nullptr && source->record != nullptr && source->path != nullptr)
        source->record->Wrote(name, source->path);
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
    std::string head;  // as written
    int error = 0;     // of the first write that failed; the rest is dropped
    off_t length = 0;  // of what was written, or would have been
    // Open while its body holds what was written: its head is compared last,
    // with the names the whole part settled.
    S_EarlierDocument earlier;

    void WriteHead() {
        error = S_WriteAll(file.Descriptor(), head);
        length = static_cast<off_t>(head.size());
    }
    // Writes the pieces after those before and compares them with the
    // earlier document's bytes there.
    void Write(std::string_view first, std::string_view second = {}) {
        if (error == 0) error = S_WriteAll(file.Descriptor(), first, second);
        if (earlier.IsOpen()) earlier.Holds(length, {first, second});
        length += static_cast<off_t>(first.size() + second.size());
    }
};

DocumentStream::DocumentStream() = default;
DocumentStream::~DocumentStream() = default;

void DocumentStream::Abandon() {
    document_.reset();
    declined_ = false;
}

void DocumentStream::Spill(ConversionState& state, const TemplateSet& templates, const std::string& name,
                           const FileIdentity* source) {
    if (declined_) return;
    if (document_ == nullptr) {
        if (S_IsSameFile(name, source) || !S_RefusalByRecord(name, source).empty()) {
            declined_ = true;
            return;
        }
        auto document = std::make_unique<Document>();
        if (!document->file.Create(S_DirectoryOf(name))) {
            declined_ = true;
            return;
        }
        // The names WriteDocument would settle, without settling them yet.
        const std::string_view author = S_AuthorToSettle(state, templates);
        const std::string_view title = S_TitleToSettle(state);
        // Without its links yet: WriteDocument puts the head right where they change it.
        document->head = S_Head(templates, author, title, S_NoLinks(templates));
        document->earlier.Open(name);
        document->WriteHead();
        document_ = std::move(document);
    }
    document_->Write(state.OutputBuffer.View());
    state.OutputBuffer.Clear();
}

namespace {

// Gives a streamed document the head `head` instead of the one written
// first: in place when both are as long, else in a new file with the body
// copied after it. The errno of a failure, or 0.
int S_ReplaceHead(DocumentStream::Document& document, const std::string& head, const std::string& name) {
    if (head.size() == document.head.size()) return S_WriteAt(document.file.Descriptor(), head, 0);
    S_Temporary fresh;
    if (!fresh.Create(S_DirectoryOf(name))) return errno;
    if (const int error = S_WriteAll(fresh.Descriptor(), head); error != 0) return error;
    constexpr std::size_t kCopyBlock = std::size_t{1} << 16;
    const std::unique_ptr<char[]> block(new char[kCopyBlock]);
    for (auto offset = static_cast<off_t>(document.head.size());;) {
        const ssize_t got = ::pread(document.file.Descriptor(), block.get(), kCopyBlock, offset);
        if (got < 0 && errno == EINTR) continue;
        if (got < 0) return errno;
        if (got == 0) break;
        const int error = S_WriteAll(fresh.Descriptor(), {block.get(), static_cast<std::size_t>(got)});
        if (error != 0) return error;
        offset += got;
    }
    document.file.Swap(fresh);
    document.head = head;
    return 0;
}

// WriteDocument for a document whose first pieces are on disk already.
bool S_FinishStream(ConversionState& state, const TemplateSet& templates, const std::string& name,
                    const FileIdentity* source, const S_Links& links, DocumentStream::Document& document) {
    S_SettleNames(state, templates);
    document.Write(state.OutputBuffer.View(), S_Tail(templates, state.Author, state.Title, links));
    // A "$title" or "$author" line after the first piece, or links in the head.
    const std::string head = S_Head(templates, state.Author, state.Title, links);
    // The body was compared where a head of the first one's length ends.
    // The temporary goes with the stream: only the earlier document's times change.
    if (head.size() == document.head.size() && document.earlier.Holds(0, {head}) &&
        document.earlier.Keep(document.length)) {
        S_RecordWritten(name, source);
        return true;
    }
    if (document.error != 0) return S_Refused(state, name, std::strerror(document.error));
    if (head != document.head) {
        if (const int error = S_ReplaceHead(document, head, name); error != 0)
            return S_Refused(state, name, std::strerror(error));
    }
    if (!document.file.Close()) return S_Refused(state, name, std::strerror(errno));
    std::string fault;
    if (!S_TakeOverDocument(document.file.Name(), name, fault)) return S_Refused(state, name, fault);
    if (!document.file.RenameTo(name)) return S_Refused(state, name, std::strerror(errno));
    S_RecordWritten(name, source);
    return true;
}

// What became of a part written to a file that had no name yet.
enum class S_Linked {
    Done,
    WayClosed,  // a file system without nameless files, no /proc: nothing written
    NameTaken,  // another file took the name meanwhile: it was left alone
    Failed,     // the part could not be written; errno says why
};

// For a name that held nothing a moment ago: the part is written to a file
// that has no name yet, which gets the document's name once it is whole.
// That is what a temporary and its rename do, with one entry fewer for the
// directory to make and remove, and a run that dies leaves nothing behind.
// A link never replaces a file, so a name taken meanwhile is left alone.
S_Linked S_LinkNewDocument(ConversionState& state, const TemplateSet& templates, const std::string& name,
                           const S_Links& links) {
#if defined(O_TMPFILE)
    const std::string directory = S_DirectoryOf(name);
    const int fd =
        ::open(directory.empty() ? "." : directory.c_str(), O_TMPFILE | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0) return S_Linked::WayClosed;
    // The names the part settles once it is written.
    const std::string_view author = S_AuthorToSettle(state, templates);
    const std::string_view title = S_TitleToSettle(state);
    char path[48];
    std::snprintf(path, sizeof path, "/proc/self/fd/%d", fd);
    const int error = S_WriteAll(fd, S_Head(templates, author, title, links), state.OutputBuffer.View(),
                                 S_Tail(templates, author, title, links));
    const bool linked =
        error == 0 && ::linkat(AT_FDCWD, path, AT_FDCWD, name.c_str(), AT_SYMLINK_FOLLOW) == 0;
    const int linkError = linked || error != 0 ? 0 : errno;
    // A close that fails may have lost bytes: the document is not written.
    if (::close(fd) != 0 && error == 0) {
        const int closeError = errno;
        if (linked) ::unlink(name.c_str());
        errno = closeError;
        return S_Linked::Failed;
    }
    if (error != 0) {
        errno = error;
        return S_Linked::Failed;
    }
    if (!linked) return linkError == EEXIST ? S_Linked::NameTaken : S_Linked::WayClosed;
    S_SettleNames(state, templates);
    return S_Linked::Done;
#else
    static_cast<void>(state);
    static_cast<void>(templates);
    static_cast<void>(name);
    static_cast<void>(links);
    return S_Linked::WayClosed;
#endif
}

}  // namespace

std::string DocumentName(const std::string& outputBase, unsigned partNumber, const char* extension) {
    std::string name = outputBase;
    if (partNumber != 0) name += std::to_string(partNumber);
    name += extension;
    return name;
}

bool WriteDocument(ConversionState& state, const TemplateSet& templates, const std::string& outputBase,
                   unsigned partNumber, const char* extension, const FileIdentity* source,
                   DocumentStream* stream, bool lastPart) {
    std::unique_ptr<DocumentStream::Document> streamed;
    if (stream != nullptr) {
        streamed = std::move(stream->document_);
        stream->declined_ = false;
    }
    const std::string name = DocumentName(outputBase, partNumber, extension);
    S_AtName atName = S_LookAtName(name, source);
    if (atName == S_AtName::Source) return S_Refused(state, name, kReplacesSource);
    // A document an earlier source of the batch wrote is never replaced.
    if (std::string refusal = S_RefusalByRecord(name, source); !refusal.empty()) {
        if (state.FaultReason.empty()) state.FaultReason = std::move(refusal);
        return false;
    }
    const S_Links links = S_LinksOf(templates, outputBase, partNumber, extension, lastPart);
    if (streamed != nullptr) return S_FinishStream(state, templates, name, source, links, *streamed);
    if (atName == S_AtName::Nothing) {
        switch (S_LinkNewDocument(state, templates, name, links)) {
            case S_Linked::Done:
                S_RecordWritten(name, source);
                return true;
            case S_Linked::Failed:
                return S_Refused(state, name, std::strerror(errno));
            case S_Linked::NameTaken:
                // Replaced as any document is, once it is known what is there now.
                atName = S_LookAtName(name, source);
                if (atName == S_AtName::Source) return S_Refused(state, name, kReplacesSource);
                break;
            case S_Linked::WayClosed:
                break;
        }
    }
    // The names the part settles once it is written.
    const std::string_view author = S_AuthorToSettle(state, templates);
    const std::string_view title = S_TitleToSettle(state);
    const std::string head = S_Head(templates, author, title, links);
    const std::string tail = S_Tail(templates, author, title, links);
    if (atName != S_AtName::Nothing && S_KeepUnchanged(name, head, state.OutputBuffer.View(), tail)) {
        S_SettleNames(state, templates);
        S_RecordWritten(name, source);
        return true;
    }
    S_Temporary file;
    if (!file.Create(S_DirectoryOf(name))) return S_Refused(state, name, std::strerror(errno));
    S_SettleNames(state, templates);
    const int error = S_WriteAll(file.Descriptor(), head, state.OutputBuffer.View(), tail);
    if (error != 0) return S_Refused(state, name, std::strerror(error));
    if (!file.Close()) return S_Refused(state, name, std::strerror(errno));
    std::string fault;
    // A name that held nothing a moment ago has no permissions to carry over
    // (as a link to nothing has none).
    if (atName != S_AtName::Nothing && !S_TakeOverDocument(file.Name(), name, fault))
        return S_Refused(state, name, fault);
    if (!file.RenameTo(name)) return S_Refused(state, name, std::strerror(errno));
    S_RecordWritten(name, source);
    return true;
}

bool WriteFileWhole(const std::string& name, std::string_view bytes, std::string& fault) {
    S_Temporary file;
    int error = file.Create(S_DirectoryOf(name)) ? S_WriteAll(file.Descriptor(), bytes) : errno;
    if (error == 0 && !file.Close()) error = errno;
    if (error == 0 && !S_TakeOverDocument(file.Name(), name, fault)) {
        fault = name + ": " + fault;
        return false;
    }
    if (error == 0 && !file.RenameTo(name)) error = errno;
    if (error == 0) return true;
    fault = name + ": " + std::strerror(error);
    return false;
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

namespace {

// Copies the spilled bytes to `fd` where it stands, by the kernel where it
// can (any descriptor but one opened for appending), else through a block
// of our own; the errno of a failure, or 0.
int S_CopySpilled(int fd, const SpilledBody& spilled) {
    off_t from = 0;
    const auto size = static_cast<off_t>(spilled.size);
    while (from < size) {
        const ssize_t sent = ::sendfile(fd, spilled.descriptor, &from, static_cast<std::size_t>(size - from));
        if (sent < 0 && errno == EINTR) continue;
        if (sent < 0 && (errno == EINVAL || errno == ENOSYS) && from == 0) break;
        if (sent <= 0) return sent < 0 ? errno : EIO;
    }
    if (from == size) return 0;
    constexpr std::size_t kBlock = std::size_t{1} << 16;
    const std::unique_ptr<char[]> block(new (std::nothrow) char[kBlock]);
    if (block == nullptr) return ENOMEM;
    while (from < size) {
        const ssize_t got =
            ::pread(spilled.descriptor, block.get(),
                    std::min<std::size_t>(kBlock, static_cast<std::size_t>(size - from)), from);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;
        if (const int error = S_WriteAll(fd, {block.get(), static_cast<std::size_t>(got)}); error != 0)
            return error;
        from += got;
    }
    return 0;
}

}  // namespace

int ReadSpilled(const SpilledBody& spilled, std::string& bytes) {
    bytes.resize(static_cast<std::size_t>(spilled.size));
    std::size_t have = 0;
    while (have < bytes.size()) {
        const ssize_t got =
            ::pread(spilled.descriptor, bytes.data() + have, bytes.size() - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) return got < 0 ? errno : EIO;
        have += static_cast<std::size_t>(got);
    }
    return 0;
}

int DescriptorSink::Take(unsigned, std::string_view head, const SpilledBody& spilled, std::string_view body,
                         std::string_view tail) {
    if (error_ != 0) return error_;
    if (spilled.size == 0) {
        error_ = S_WriteAll(descriptor_, head, body, tail);
    } else if ((error_ = S_WriteAll(descriptor_, head)) == 0 &&
               (error_ = S_CopySpilled(descriptor_, spilled)) == 0) {
        error_ = S_WriteAll(descriptor_, body, tail);
    }
    return error_;
}

bool WriteDocumentTo(ConversionState& state, const TemplateSet& templates, DocumentSink& sink,
                     unsigned partNumber, const std::string& name, const BodySpill* spill) {
    if (spill != nullptr && spill->Error() != 0) return S_Refused(state, name, std::strerror(spill->Error()));
    S_SettleNames(state, templates);
    const SpilledBody spilled = spill != nullptr ? spill->Spilled() : SpilledBody{};
    // Documents one after another in a stream have no files to link to.
    const S_Links links = S_NoLinks(templates);
    const int error =
        sink.Take(partNumber, S_Head(templates, state.Author, state.Title, links), spilled,
                  state.OutputBuffer.View(), S_Tail(templates, state.Author, state.Title, links));
    return error == 0 || S_Refused(state, name, std::strerror(error));
}

}  // namespace movrel
