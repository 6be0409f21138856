#include "parallel_parts.h"

#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>
#include <string_view>
#include <thread>
#include <vector>

#include "conversion_state.h"
#include "document_writer.h"
#include "part_search.h"
#include "part_translation.h"
#include "template_set.h"
#include "text_input.h"

namespace movrel {

namespace {

// Below this size starting threads costs more than it saves.
constexpr std::int64_t kMinimumSourceSize = std::int64_t{2} << 20;
// Source bytes of the parts being translated ahead of the next one in source
// order, work that a wrong guess of a part's start would waste; the next one
// itself may be of any size.
constexpr std::int64_t kSourceBytesAhead = std::int64_t{8} << 20;
// A part smaller than this is translated only in its turn: side by side,
// small documents gain nothing and their files contend for the directory.
constexpr std::int64_t kMinimumPartAhead = std::int64_t{64} << 10;
constexpr unsigned kMaxWorkers = 8;
// Likely part starts found but not yet translated; the search waits beyond.
constexpr std::size_t kMaxChunksAhead = 64;
constexpr std::size_t kScanBlockSize = 1 << 20;
constexpr std::size_t kBodyReservation = 1 << 20;
constexpr std::size_t kKeptBodyBytes = std::size_t{8} << 20;
constexpr std::size_t kLineReservation = 1 << 16;
constexpr auto kServeInterval = std::chrono::milliseconds(10);
// A part's own Title and Author start as this, so the values its "$title" and
// "$author" lines set can be told apart: a trimmed name never begins with a blank.
constexpr char kUnset = '\x01';

// Translated: the body is held. Drafted: the part was written under a
// temporary name ahead of knowing its place, and its body let go. Writable
// and Nameable: it is a document part, to be written, or its draft named.
// One block of the source at `offset`, without moving any reader of it.
ssize_t S_ReadAt(const TextInput& input, char* block, std::int64_t offset) {
    ssize_t got;
    do {
        got = ::pread(input.Descriptor(), block, kScanBlockSize, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

enum class Phase { Waiting, Running, Translated, Drafting, Drafted, Writable, Nameable, Writing, Done };

// The lines from `start` up to and including the next end-of-part marker
// line (or the end of the source), translated as one document part.
struct Chunk {
    explicit Chunk(std::int64_t at) : start(at) {}
    const std::int64_t start;
    std::int64_t size = -1;  // source bytes up to the next chunk's start; -1 while unknown
    std::int64_t bytesCounted = 0;
    Phase phase = Phase::Waiting;
    std::atomic<bool> cancel{false};
    bool discarded = false;  // it began inside another part: its result is dropped
    ConversionState* part = nullptr;
    PartEnd end = PartEnd::EndOfInput;
    std::int64_t endOffset = 0;
    bool endOfFile = false;  // the read of its last line found the end of the source
    // The names its "$title" and "$author" lines set, then those of its document.
    bool setsTitle = false;
    bool setsAuthor = false;
    char title[kNameCapacity + 1] = {};
    char author[kNameCapacity + 1] = {};
    DraftDocument draft;
    bool draftFailed = false;
    const char* readFault = nullptr;  // the system's words for a failed read
    unsigned partIndex = 0;
};

class S_Pipeline {
  public:
    S_Pipeline(ConversionState& state, const TemplateSet& templates, TextInput& input, const char* sourcePath,
               const std::string& outputBase, const char* extension, const FileIdentity& source)
        : state_(state),
          templates_(templates),
          input_(input),
          sourcePath_(sourcePath),
          base_(outputBase),
          extension_(extension),
          source_(source),
          fileSize_(input.FileSize()) {
        std::memcpy(title_, state.Title, sizeof title_);
        std::memcpy(author_, state.Author, sizeof author_);
        chunks_.push_back(std::make_unique<Chunk>(0));
    }

    // False when not one worker could be started; nothing was done then.
    bool Run() {
        std::vector<std::thread> workers;
        const unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 2u, kMaxWorkers);
        maxChunksInFlight_ = 3 * wanted;
        for (unsigned i = 0; i < wanted; ++i) {
            try {
                workers.emplace_back(&S_Pipeline::Work, this);
            } catch (...) {
                break;
            }
        }
        if (workers.empty()) return false;
        Scan();
        WaitForTheEnd();
        for (std::thread& worker : workers) worker.join();
        Finish();
        return true;
    }

  private:
    // ---- the calling thread -------------------------------------------

    // Finds lines that are, as far as their bytes tell, an end-of-part
    // marker standing alone, and offers the offset after each as the start
    // of a part. A miss only costs time: the part that really ends there is
    // then started when it is known.
    void Scan() {
        const std::string_view marker = templates_.View(Section::EofMarker);
        // Without a marker there is nothing to look for: parts are then started
        // as they become known.
        std::unique_ptr<char[]> block(marker.empty() ? nullptr : new (std::nothrow) char[kScanBlockSize]);
        std::int64_t offset = 0;
        std::vector<std::int64_t> found;
        while (block != nullptr) {
            ServeCaller();
            {
                std::unique_lock lock(mutex_);
                progress_.wait_for(lock, kServeInterval,
                                   [&] { return finished_ || chunks_.size() - frontier_ < kMaxChunksAhead; });
                if (finished_) break;
                if (chunks_.size() - frontier_ >= kMaxChunksAhead) continue;
            }
            const ssize_t got = S_ReadAt(input_, block.get(), offset);
            if (got <= 0) break;
            std::size_t length = static_cast<std::size_t>(got);
            // Text ends at the first Ctrl-Z; nothing after it is a line.
            const void* ctrlZ = std::memchr(block.get(), 26, length);
            if (ctrlZ != nullptr)
                length = static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - block.get());
            found.clear();
            FindMarkerLines({block.get(), length}, marker, offset, found);
            {
                std::lock_guard lock(mutex_);
                for (const std::int64_t start : found) AddChunk(start);
            }
            work_.notify_one();
            if (ctrlZ != nullptr) break;
            // The next block starts at this one's last line feed, so a marker
            // line that crosses the border is still found.
            const void* lastLf = memrchr(block.get(), '\n', length);
            const std::size_t step =
                lastLf != nullptr && lastLf != block.get()
                    ? static_cast<std::size_t>(static_cast<const char*>(lastLf) - block.get())
                    : length;
            offset += static_cast<std::int64_t>(step);
        }
        std::lock_guard lock(mutex_);
        scanDone_ = true;
        if (!chunks_.empty() && chunks_.back()->size < 0) {
            chunks_.back()->size = std::max<std::int64_t>(fileSize_ - chunks_.back()->start, 0);
        }
        work_.notify_one();
    }

    void WaitForTheEnd() {
        std::unique_lock lock(mutex_);
        while (!(finished_ && busy_ == 0 && toWrite_.empty())) {
            progress_.wait_for(lock, kServeInterval);
            lock.unlock();
            ServeCaller();
            lock.lock();
        }
        quit_ = true;
        work_.notify_all();
    }

    // What the conversion on one thread does after every line: progress,
    // the front end's messages, and a stop it asks for.
    void ServeCaller() {
        {
            std::lock_guard lock(mutex_);
            S_SetProgress(state_, doneOffset_, fileSize_);
        }
        if (state_.ProcessMessages != nullptr) state_.ProcessMessages(state_.ProcessMessagesContext);
        if (state_.StopRequested) {
            std::lock_guard lock(mutex_);
            if (!stop_) {
                stop_ = true;
                Resolve();
                work_.notify_all();
            }
        }
    }

    static void S_SetProgress(ConversionState& state, std::int64_t offset, std::int64_t fileSize) {
        state.BytesRead = offset;
        state.ProgressPercent =
            fileSize > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(offset * 100 / fileSize, 100))
                         : 100;
    }

    void Finish() {
        // An empty name is settled by the first document created after it was set.
        if (title_[0] == '\0' && titleSettledBy_ >= titleSetBy_) SetName(title_, "Untitled");
        if (author_[0] == '\0' && authorSettledBy_ >= authorSetBy_) {
            SetName(author_, templates_.Text(Section::AuthorDefault));
        }
        std::memcpy(state_.Title, title_, sizeof title_);
        std::memcpy(state_.Author, author_, sizeof author_);
        S_SetProgress(state_, doneOffset_, fileSize_);
        const bool writeFailed = writeFailed_;
        if (writeFailed) state_.FaultReason = writeFault_;
        switch (finalEnd_) {
            case PartEnd::EndOfInput:
                if (writeFailed) {
                    SetStatus(state_, "Fault: Writing ", base_);
                } else if (partCount_ == 1) {
                    SetStatus(state_, "Ok");
                } else {
                    SetStatus(state_, "Ok (split to " + std::to_string(partCount_) + " files)");
                }
                break;
            case PartEnd::ReadFault:
                SetStatus(state_, "Fault: Reading ", sourcePath_);
                SetFaultReason(state_, sourcePath_, finalReadFault_ != nullptr ? finalReadFault_ : "");
                break;
            case PartEnd::MemoryFault:
                SetStatus(state_, "Fault: Memory allocation");
                SetFaultReason(state_, sourcePath_, ENOMEM);
                break;
            case PartEnd::Marker:
            case PartEnd::Stopped:
                // The part in hand is dropped; a writing fault of this file stays its result.
                state_.StopRequested = false;
                SetStatus(state_, writeFailed ? "Fault: Writing " : "Stopped", writeFailed ? base_ : "");
                break;
        }
    }

    // ---- the workers --------------------------------------------------

    void Work() {
        TextInput input;  // its read block serves every part this worker reads
        std::unique_lock lock(mutex_);
        for (;;) {
            Chunk* job = nullptr;
            work_.wait(lock, [&] { return quit_ || (job = PickJob()) != nullptr; });
            if (job == nullptr) return;
            ++busy_;
            // The job is taken below, before the lock is let go; any further
            // one is passed on to the next idle worker, one at a time.
            const auto passOn = [&] {
                if (PickJob() != nullptr) work_.notify_one();
            };
            if (job->phase == Phase::Writable || job->phase == Phase::Nameable) {
                const bool drafted = job->phase == Phase::Nameable;
                job->phase = Phase::Writing;
                toWrite_.pop_front();
                passOn();
                if (!drafted) job->part->FaultReason.clear();
                lock.unlock();
                std::string reason;
                bool ok;
                if (drafted) {
                    ok = NameDrafted(*job, reason);
                } else {
                    ok = WriteDocument(*job->part, templates_, base_, job->partIndex, extension_, &source_);
                    reason = std::move(job->part->FaultReason);
                }
                lock.lock();
                if (!ok)
                    NoteWriteFault(*job, reason.empty() && drafted ? DraftFault(*job) : std::move(reason));
                Retire(*job);
            } else {
                job->phase = Phase::Running;
                job->part = AcquirePart();
                job->bytesCounted = std::max<std::int64_t>(job->size, 0);
                bytesAhead_ += job->bytesCounted;
                ++chunksInFlight_;
                passOn();
                lock.unlock();
                Translate(*job, input);
                lock.lock();
                job->phase = Phase::Translated;
                if (job->discarded) {
                    Retire(*job);
                } else {
                    Resolve();
                }
                if (job->phase == Phase::Translated) Draft(*job, lock);
            }
            --busy_;
            Prune();
            progress_.notify_all();
        }
    }

    void Translate(Chunk& chunk, TextInput& input) {
        ConversionState& part = *chunk.part;
        if (!input.OpenShared(input_, chunk.start)) {
            chunk.end = PartEnd::MemoryFault;
            chunk.endOffset = chunk.start;
            return;
        }
        StartPart(part);
        part.Title[0] = kUnset;
        part.Title[1] = '\0';
        part.Author[0] = kUnset;
        part.Author[1] = '\0';
        chunk.end = TranslatePart(part, templates_, input,
                                  [&chunk] { return chunk.cancel.load(std::memory_order_relaxed); });
        chunk.endOffset = input.Position();
        chunk.endOfFile = input.EndOfFile();
        if (chunk.end == PartEnd::ReadFault) chunk.readFault = input.ErrorText();
        input.Close();
        part.CurrentLine = nullptr;
        chunk.setsTitle = part.Title[0] != kUnset;
        chunk.setsAuthor = part.Author[0] != kUnset;
        if (chunk.setsTitle) std::memcpy(chunk.title, part.Title, sizeof chunk.title);
        if (chunk.setsAuthor) std::memcpy(chunk.author, part.Author, sizeof chunk.author);
    }

    // A part that cannot take its place yet (a part before it is still being
    // translated) is written now as a draft, with the names it will most
    // likely get, so its body need not wait in memory. Called, and returns,
    // with the lock held.
    void Draft(Chunk& chunk, std::unique_lock<std::mutex>& lock) {
        ConversionState& part = *chunk.part;
        std::memcpy(part.Title, title_, sizeof title_);
        std::memcpy(part.Author, author_, sizeof author_);
        for (std::size_t i = frontier_; i < chunks_.size() && chunks_[i].get() != &chunk; ++i) {
            const Chunk& before = *chunks_[i];
            if (before.discarded || before.phase == Phase::Waiting || before.phase == Phase::Running)
                continue;
            if (before.setsTitle) std::memcpy(part.Title, before.title, sizeof part.Title);
            if (before.setsAuthor) std::memcpy(part.Author, before.author, sizeof part.Author);
        }
        if (chunk.setsTitle) std::memcpy(part.Title, chunk.title, sizeof part.Title);
        if (chunk.setsAuthor) std::memcpy(part.Author, chunk.author, sizeof part.Author);
        chunk.phase = Phase::Drafting;
        lock.unlock();
        // A part that ended in a fault is never written.
        const bool whole = chunk.end == PartEnd::Marker || chunk.end == PartEnd::EndOfInput;
        const bool drafted =
            whole && WriteDraft(part, templates_, DocumentName(base_, 0, extension_), chunk.draft);
        lock.lock();
        ReleasePart(chunk.part);
        chunk.part = nullptr;
        chunk.draftFailed = !drafted;
        chunk.phase = Phase::Drafted;
        if (chunk.discarded) {
            Retire(chunk);
        } else {
            Resolve();
        }
    }

    // Gives a drafted part its name, and first the right frame if the names
    // it was drafted with are not those of its document.
    bool NameDrafted(Chunk& chunk, std::string& reason) {
        const std::string name = DocumentName(base_, chunk.partIndex, extension_);
        reason = RefusalByRecord(state_.Documents, name, &source_);
        if (!reason.empty()) {
            DropDraft(chunk.draft);
            return false;
        }
        char author[kNameCapacity + 1];
        char title[kNameCapacity + 1];
        SetName(author, chunk.author[0] != '\0' ? chunk.author : templates_.Text(Section::AuthorDefault));
        SetName(title, chunk.title[0] != '\0' ? chunk.title : "Untitled");
        if ((chunk.draft.author != author || chunk.draft.title != title) &&
            !ReframeDraft(chunk.draft, templates_, author, title)) {
            return false;
        }
        const bool named = NameDraft(chunk.draft, name, &source_);
        if (named) RecordWritten(state_.Documents, name, &source_);
        return named;
    }

    // ---- shared, under mutex_ -----------------------------------------

    // A part to write, else the part that is certain to be needed next,
    // else the next likely part while the memory ahead allows it.
    // Never a long search: it runs whenever anything changes.
    Chunk* PickJob() {
        if (!toWrite_.empty()) return toWrite_.front();
        if (finished_) return nullptr;
        if (frontier_ < chunks_.size()) {
            Chunk& next = *chunks_[frontier_];
            if (next.phase == Phase::Waiting && next.start == expectedStart_) return &next;
        }
        // Chunks the cursor has passed are under way, or small and wait for their turn.
        aheadCursor_ = std::max(aheadCursor_, frontier_ + 1);
        for (; aheadCursor_ < chunks_.size(); ++aheadCursor_) {
            Chunk& chunk = *chunks_[aheadCursor_];
            if (chunk.phase != Phase::Waiting || (chunk.size >= 0 && chunk.size < kMinimumPartAhead))
                continue;
            if (chunk.size < 0) return nullptr;  // its size is not known yet
            const bool fits =
                bytesAhead_ + chunk.size <= kSourceBytesAhead && chunksInFlight_ < maxChunksInFlight_;
            return fits ? &chunk : nullptr;
        }
        return nullptr;
    }

    // Settles, in source order, which translated chunks are document parts:
    // the one that begins where the last part ended is the next part, any
    // other that begins before that point is dropped.
    void Resolve() {
        if (stop_ && !finished_) {
            finished_ = true;
            finalEnd_ = PartEnd::Stopped;
        }
        while (frontier_ < chunks_.size()) {
            Chunk& chunk = *chunks_[frontier_];
            if (finished_ || chunk.start < expectedStart_) {
                Discard(chunk);
                ++frontier_;
                continue;
            }
            if (chunk.start > expectedStart_) {
                InsertChunk(frontier_, expectedStart_);
                return;
            }
            if (chunk.phase != Phase::Translated && chunk.phase != Phase::Drafted) return;
            Accept(chunk);
            ++frontier_;
            // A marker read as the source's last line leaves one empty part,
            // which no reader started after it would see.
            if (chunk.end == PartEnd::Marker && chunk.endOfFile) InsertEmptyLastPart(frontier_);
        }
        if (!finished_) InsertChunk(chunks_.size(), expectedStart_);
    }

    void Accept(Chunk& chunk) {
        if (chunk.setsTitle) {
            std::memcpy(title_, chunk.title, sizeof title_);
            titleSetBy_ = partCount_;
        }
        if (chunk.setsAuthor) {
            std::memcpy(author_, chunk.author, sizeof author_);
            authorSetBy_ = partCount_;
        }
        doneOffset_ = chunk.endOffset;
        if (chunk.end != PartEnd::Marker) {
            finished_ = true;
            finalEnd_ = chunk.end;
            finalReadFault_ = chunk.readFault;
        }
        if (chunk.end != PartEnd::Marker && chunk.end != PartEnd::EndOfInput) {
            Retire(chunk);  // a fault ends the source; the part in hand is not written
            return;
        }
        chunk.partIndex = partCount_++;
        expectedStart_ = chunk.endOffset;
        // A document settles empty names once its file is created.
        const auto index = static_cast<std::int64_t>(chunk.partIndex);
        if (chunk.phase == Phase::Translated || !chunk.draftFailed) {
            if (title_[0] == '\0') titleSettledBy_ = index;
            if (author_[0] == '\0') authorSettledBy_ = index;
        }
        if (chunk.phase == Phase::Drafted && chunk.draftFailed) {
            NoteWriteFault(chunk, DraftFault(chunk));
            Retire(chunk);
            return;
        }
        std::memcpy(chunk.title, title_, sizeof chunk.title);
        std::memcpy(chunk.author, author_, sizeof chunk.author);
        if (chunk.phase == Phase::Translated) {
            std::memcpy(chunk.part->Title, title_, sizeof title_);
            std::memcpy(chunk.part->Author, author_, sizeof author_);
            chunk.phase = Phase::Writable;
        } else {
            chunk.phase = Phase::Nameable;
        }
        toWrite_.push_back(&chunk);
    }

    // The reason of the earliest document that could not be written is the file's.
    void NoteWriteFault(const Chunk& chunk, std::string reason) {
        writeFailed_ = true;
        if (!writeFault_.empty() && writeFaultPart_ <= chunk.partIndex) return;
        writeFaultPart_ = chunk.partIndex;
        writeFault_ = std::move(reason);
    }

    std::string DraftFault(const Chunk& chunk) const {
        return DocumentName(base_, chunk.partIndex, extension_) + ": " + chunk.draft.fault;
    }

    void Discard(Chunk& chunk) {
        chunk.discarded = true;
        chunk.cancel.store(true, std::memory_order_relaxed);
        const Phase phase = chunk.phase;
        if (phase == Phase::Waiting || phase == Phase::Translated || phase == Phase::Drafted) Retire(chunk);
    }

    void Retire(Chunk& chunk) {
        if (chunk.part != nullptr) ReleasePart(chunk.part);
        chunk.part = nullptr;
        DropDraft(chunk.draft);
        if (chunk.phase != Phase::Waiting) --chunksInFlight_;
        bytesAhead_ -= chunk.bytesCounted;
        chunk.bytesCounted = 0;
        chunk.phase = Phase::Done;
    }

    void InsertEmptyLastPart(std::size_t at) {
        auto chunk = std::make_unique<Chunk>(expectedStart_);
        chunk->size = 0;
        chunk->part = AcquirePart();
        StartPart(*chunk->part);
        chunk->phase = Phase::Translated;
        chunk->endOffset = expectedStart_;
        chunk->endOfFile = true;
        ++chunksInFlight_;
        Place(at, std::move(chunk));
    }

    // A new chunk at `start` unless one is known; keeps the chunks in source order.
    void AddChunk(std::int64_t start) {
        if (finished_ || start < expectedStart_) return;
        std::size_t at = chunks_.size();
        while (at > frontier_ && chunks_[at - 1]->start > start) --at;
        if (at > 0 && chunks_[at - 1]->start == start) return;
        InsertChunk(at, start);
    }

    void InsertChunk(std::size_t at, std::int64_t start) {
        auto chunk = std::make_unique<Chunk>(start);
        if (at < chunks_.size()) {
            chunk->size = chunks_[at]->start - start;
        } else if (scanDone_) {
            chunk->size = std::max<std::int64_t>(fileSize_ - start, 0);
        }
        if (at > 0) {
            Chunk& before = *chunks_[at - 1];
            if (before.size < 0 || before.start + before.size > start) before.size = start - before.start;
        }
        Place(at, std::move(chunk));
    }

    void Place(std::size_t at, std::unique_ptr<Chunk> chunk) {
        chunks_.insert(chunks_.begin() + static_cast<std::ptrdiff_t>(at), std::move(chunk));
        if (at < aheadCursor_) ++aheadCursor_;
    }

    // Forgets the settled chunks at the front.
    void Prune() {
        std::size_t settled = 0;
        while (settled < frontier_ && chunks_[settled]->phase == Phase::Done) ++settled;
        if (settled == 0) return;
        chunks_.erase(chunks_.begin(), chunks_.begin() + static_cast<std::ptrdiff_t>(settled));
        frontier_ -= settled;
        aheadCursor_ -= std::min(aheadCursor_, settled);
    }

    ConversionState* AcquirePart() {
        ConversionState* part;
        if (freeParts_.empty()) {
            parts_.push_back(std::make_unique<ConversionState>());
            part = parts_.back().get();
            part->OutputBuffer.MapLargeBlocks();
        } else {
            part = freeParts_.back();
            freeParts_.pop_back();
            keptBodyBytes_ -= part->OutputBuffer.Capacity();
        }
        part->Documents = state_.Documents;
        part->FaultReason.clear();
        // A failed reservation is no fault yet: the buffers grow when they must.
        part->OutputBuffer.Reserve(kBodyReservation);
        part->LineBuffer.Reserve(kLineReservation);
        return part;
    }

    // Bodies kept for the next parts save faulting in fresh pages; beyond a
    // few their memory goes back at once, so memory follows the parts in
    // hand. A buffer that failed would fail every later part.
    void ReleasePart(ConversionState* part) {
        const std::size_t capacity = part->OutputBuffer.Capacity();
        if (part->OutputBuffer.Failed() || capacity > kBodyReservation ||
            keptBodyBytes_ + capacity > kKeptBodyBytes) {
            part->OutputBuffer.Release();
        } else {
            part->OutputBuffer.Clear();
            keptBodyBytes_ += capacity;
        }
        if (part->LineBuffer.Failed() || part->LineBuffer.Capacity() > kLineReservation)
            part->LineBuffer.Release();
        freeParts_.push_back(part);
    }

    ConversionState& state_;
    const TemplateSet& templates_;
    const TextInput& input_;
    const char* const sourcePath_;
    const std::string& base_;
    const char* const extension_;
    const FileIdentity& source_;
    const std::int64_t fileSize_;

    std::mutex mutex_;
    std::condition_variable work_;                // workers wait here for a job
    std::condition_variable progress_;            // the calling thread waits here
    std::vector<std::unique_ptr<Chunk>> chunks_;  // in source order
    std::size_t frontier_ = 0;                    // chunks before it are settled
    std::int64_t expectedStart_ = 0;              // where the next part begins
    std::int64_t doneOffset_ = 0;                 // where the last settled part ended
    bool finished_ = false;                       // the last part is settled
    PartEnd finalEnd_ = PartEnd::EndOfInput;
    bool scanDone_ = false;
    bool stop_ = false;
    bool quit_ = false;
    unsigned busy_ = 0;
    std::deque<Chunk*> toWrite_;   // parts settled and not yet written, in order
    std::size_t aheadCursor_ = 0;  // where PickJob goes on looking for parts to start early
    std::size_t chunksInFlight_ = 0;
    std::size_t maxChunksInFlight_ = 2;
    std::int64_t bytesAhead_ = 0;
    unsigned partCount_ = 0;
    bool writeFailed_ = false;  // a part could not be written whole
    std::string writeFault_;    // why the earliest such part failed, as FaultReason
    unsigned writeFaultPart_ = 0;
    const char* finalReadFault_ = nullptr;
    std::vector<std::unique_ptr<ConversionState>> parts_;
    std::vector<ConversionState*> freeParts_;
    std::size_t keptBodyBytes_ = 0;  // capacity of the bodies in freeParts_
    // The running names, and the parts that last set them and settled them
    // (-1: before the first part, -2: none).
    char title_[kNameCapacity + 1];
    char author_[kNameCapacity + 1];
    std::int64_t titleSetBy_ = -1;
    std::int64_t authorSetBy_ = -1;
    std::int64_t titleSettledBy_ = -2;
    std::int64_t authorSettledBy_ = -2;
};

}  // namespace

namespace {

// Whether the parts at the source's start are large enough, on average, to
// gain by being translated side by side. Reading does not move `input`.
bool S_PartsLookLarge(const TemplateSet& templates, const TextInput& input) {
    std::unique_ptr<char[]> block(new (std::nothrow) char[kScanBlockSize]);
    if (block == nullptr) return false;
    const ssize_t got = S_ReadAt(input, block.get(), 0);
    if (got <= 0) return true;  // the workers meet the fault as one thread would
    std::vector<std::int64_t> found;
    FindMarkerLines({block.get(), static_cast<std::size_t>(got)}, templates.View(Section::EofMarker), 0,
                    found);
    return static_cast<std::int64_t>(found.size()) * kMinimumPartAhead <= got;
}

}  // namespace

bool WorthConvertingInParallel(const TemplateSet& templates, const TextInput& input) {
    // An empty marker would make every empty line a likely part start.
    return input.FileSize() >= kMinimumSourceSize && templates.Length(Section::EofMarker) > 0 &&
           std::thread::hardware_concurrency() > 1 && S_PartsLookLarge(templates, input);
}

bool ConvertPartsInParallel(ConversionState& state, const TemplateSet& templates, TextInput& input,
                            const char* sourcePath, const std::string& outputBase, const char* extension,
                            const FileIdentity& source) {
    S_Pipeline pipeline(state, templates, input, sourcePath, outputBase, extension, source);
    return pipeline.Run();
}

}  // namespace movrel
