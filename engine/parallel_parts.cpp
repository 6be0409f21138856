#include "parallel_parts.h"

#include <pthread.h>
#include <sched.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <limits>
#include <mutex>
#include <new>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include "conversion_state.h"
#include "inline_translation.h"
#include "part_search.h"
#include "template_set.h"
#include "text_input.h"

namespace movrel {

namespace {

// Below this size starting threads costs more than it saves.
constexpr std::int64_t kMinimumSourceSize = std::int64_t{2} << 20;
// Source bytes of the parts under way or translated ahead: work that a wrong
// guess of a part's start would waste. A larger part waits for its turn.
constexpr std::int64_t kSourceBytesAhead = std::int64_t{8} << 20;
// Bytes of the bodies translated ahead, whatever the templates make of the
// source; a helper that would pass it gives its part up to its turn.
constexpr std::int64_t kBodyBytesAhead = std::int64_t{16} << 20;
constexpr std::int64_t kBodyReportStep = std::int64_t{64} << 10;
constexpr std::size_t kBodyReservation = 1 << 20;
constexpr std::size_t kPooledBodies = 16;
constexpr std::size_t kPooledBodyBytes = std::size_t{1} << 20;
// A part smaller than this is translated only in its turn: side by side,
// small documents gain nothing.
constexpr std::int64_t kMinimumPartAhead = std::int64_t{64} << 10;
// Translating a part takes a helper about this many times as long as writing
// it takes the converting thread.
constexpr std::int64_t kTranslationToWriting = 4;
// How far past the part in hand the helpers look for part starts.
constexpr std::int64_t kScanAhead = std::int64_t{16} << 20;
constexpr std::size_t kMaxChunksAhead = 64;
// The search goes a block at a time, on one helper at a time: on four cores
// and on fifteen, four searches side by side gained nothing over one.
constexpr std::size_t kScanBlockSize = 1 << 17;
// Read past a block's end, so a marker line that crosses it is whole: the
// longest marker and more trailing blanks than anyone types.
constexpr std::size_t kScanTail = 1024;
constexpr std::size_t kScanReadSize = 1 + kScanBlockSize + kScanTail;
// What a source's start must show to be worth helpers.
constexpr std::size_t kFirstBlockSize = 1 << 20;
// The documents are all written on the converting thread, and more helpers
// slow its copies into the page cache with their own memory traffic more
// than they add (measured: 6 ahead of 5, 7 and 8).
constexpr unsigned kMaxHelpers = 6;
// Helpers keep nothing large on their stacks; whatever the stack limit is.
constexpr std::size_t kHelperStackSize = std::size_t{512} << 10;
constexpr auto kServeInterval = std::chrono::milliseconds(10);
// A part's own Title and Author start as this, so the values its "$title" and
// "$author" lines set can be told apart: a trimmed name never begins with a blank.
constexpr char kUnset = '\x01';

// One block of the source at `offset`, without moving any reader of it.
ssize_t S_ReadAt(const TextInput& input, char* block, std::size_t size, std::int64_t offset) {
    ssize_t got;
    do {
        got = ::pread(input.Descriptor(), block, size, offset);
    } while (got < 0 && errno == EINTR);
    return got;
}

enum class Phase { Waiting, Running, Translated };

// A part that likely starts at `start`: the lines from there up to and
// including the next end-of-part marker line (or the end of the source).
//
// Ownership. `phase`, `dropped` and `counted` are read and written under the
// pipeline's mutex only. While the phase is Waiting nobody touches the rest.
// Running: the one helper that set it owns `part` and the results below and
// touches them without the lock; `cancel` may be set and `position` read by
// anyone. Translated (set under the mutex by that helper, after its last
// write): the helper lets go, and the rest belongs to the converting thread,
// which takes the body or drops the chunk. A chunk leaves the list under the
// mutex, never while Running, and is then deleted by a helper (Retire), which
// nobody else can reach it through.
struct Chunk {
    Chunk(std::int64_t at, std::int64_t bytes) : start(at), size(bytes) {}
    const std::int64_t start;
    const std::int64_t size;  // source bytes up to the next likely part start

    Phase phase = Phase::Waiting;
    bool dropped = false;  // its result is not wanted
    bool counted = false;  // `size` and `bodyBytes` count in the budgets ahead

    std::atomic<bool> cancel{false};
    std::atomic<std::int64_t> position{-1};  // after the last translated line; -1 before one

    PartState part;
    PartEnd end = PartEnd::Stopped;
    std::int64_t endOffset = 0;
    bool endOfFile = false;  // the read of its last line found the end of the source
    bool setsTitle = false;
    bool setsAuthor = false;
    std::int64_t bodyBytes = 0;  // of its body, as counted in the body budget
    Chunk* nextRetired = nullptr;
};

bool S_Usable(const Chunk& chunk) {
    return chunk.end == PartEnd::Marker || chunk.end == PartEnd::EndOfInput;
}

enum class ScanEnd { More, TextEnds, Failed };

void* S_HelperMain(void* pipeline);

// The processors this thread may run on: its affinity mask, as taskset or a
// container's cpuset narrows it, which hardware_concurrency() does not heed.
// A mask of more processors than a cpu_set_t holds is not read: then all
// the machine has.
unsigned S_UsableProcessors() {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof usable, &usable) == 0)
        return static_cast<unsigned>(std::max(CPU_COUNT(&usable), 1));
    return std::max(std::thread::hardware_concurrency(), 1u);
}

void S_DeleteRetired(Chunk* list) {
    while (list != nullptr) delete std::exchange(list, list->nextRetired);
}

}  // namespace

struct PartsAhead::Pipeline {
    Pipeline(const TemplatesInUse& inUse, const TextInput& source)
        : templates(inUse), input(source), fileSize(source.FileSize()) {}
    ~Pipeline() { S_DeleteRetired(retired); }

    // ---- the converting thread ----------------------------------------

    bool Start() noexcept {
        if (!reader.OpenShared(input, 0)) return false;
        const unsigned wanted = PartHelperCount();
        try {
            helpers.reserve(wanted);
        } catch (...) {
            return false;
        }
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_attr_setstacksize(&attributes, kHelperStackSize);
        for (unsigned i = 0; i < wanted; ++i) {
            pthread_t helper;
            if (pthread_create(&helper, &attributes, S_HelperMain, this) != 0) break;
            helpers.push_back(helper);
        }
        pthread_attr_destroy(&attributes);
        return !helpers.empty();
    }

    void Stop() noexcept {
        {
            std::lock_guard lock(mutex);
            quit = true;
            for (const auto& chunk : chunks) chunk->cancel.store(true, std::memory_order_relaxed);
        }
        work.notify_all();
        for (const pthread_t helper : helpers) pthread_join(helper, nullptr);
        helpers.clear();
    }

    PartEnd NextPart(ConversionState& state, PartServer& server) {
        // A marker read as the source's last line leaves one empty part.
        partStart = reader.Position();
        partAtEnd = sourceEnded;
        if (sourceEnded) return PartEnd::EndOfInput;
        const std::int64_t at = reader.Position();
        bool stopped = false;
        Chunk* const chunk = TakeChunkAt(at, server, stopped);
        if (chunk == nullptr) {
            return TranslatePart(
                state, templates, reader, [&] { return server.Serve(reader.Position()); }, server.Idle());
        }
        const PartEnd end = Adopt(state, *chunk, server);
        {
            std::lock_guard lock(mutex);
            Forget(chunk);
        }
        work.notify_one();
        return stopped ? PartEnd::Stopped : end;
    }

    // The chunk that a helper translated, or is translating, from `at`, once
    // translated; null when this part is to be translated here. Chunks
    // before `at` are dropped: they began inside a part.
    Chunk* TakeChunkAt(std::int64_t at, PartServer& server, bool& stopped) {
        std::unique_lock lock(mutex);
        leaderOffset = at;
        Chunk* found = nullptr;
        for (const auto& chunk : chunks) {
            if (chunk->start < at) {
                Drop(*chunk);
                continue;
            }
            if (chunk->start == at && !chunk->dropped) found = chunk.get();
            break;
        }
        if (found != nullptr && found->phase == Phase::Running) WaitFor(*found, lock, server, stopped);
        if (found != nullptr && (found->phase == Phase::Waiting || (!S_Usable(*found) && !stopped))) {
            Drop(*found);
            found = nullptr;
        }
        const bool wake = Prune() || at >= wakeAt;
        if (wake) wakeAt = std::numeric_limits<std::int64_t>::max();
        lock.unlock();
        if (wake) work.notify_one();
        return found;
    }

    // Serves the caller while a helper translates the part in hand; a stop
    // ends that part after the line the helper is at.
    void WaitFor(Chunk& chunk, std::unique_lock<std::mutex>& lock, PartServer& server, bool& stopped) {
        while (chunk.phase == Phase::Running) {
            translated.wait_for(lock, kServeInterval);
            if (chunk.phase != Phase::Running) return;
            const std::int64_t position = chunk.position.load(std::memory_order_relaxed);
            lock.unlock();
            const bool stop = server.Serve(position < 0 ? chunk.start : position);
            lock.lock();
            if (stop) {
                stopped = true;
                chunk.cancel.store(true, std::memory_order_relaxed);
                translated.wait(lock, [&] { return chunk.phase != Phase::Running; });
            }
        }
    }

    // Takes the part's body and names into `state` as if its lines had been
    // translated here.
    PartEnd Adopt(ConversionState& state, Chunk& chunk, PartServer& server) {
        if (chunk.setsTitle) {
            std::memcpy(state.Title, chunk.part.Title, sizeof state.Title);
            state.TitleGiven = true;
        }
        if (chunk.setsAuthor) std::memcpy(state.Author, chunk.part.Author, sizeof state.Author);
        state.OutputBuffer.Swap(chunk.part.OutputBuffer);
        // The part counted its lines from its own start.
        state.Warnings.Merge(std::move(chunk.part.Warnings), state.LineNumber);
        state.LineNumber += chunk.part.LineNumber;
        const std::int64_t position = chunk.position.load(std::memory_order_relaxed);
        if (position >= 0) server.ShowProgress(position);
        // The block is already there: reopening only moves the reader.
        if (!reader.OpenShared(input, chunk.endOffset)) return PartEnd::MemoryFault;
        sourceEnded = chunk.endOfFile;
        return chunk.end;
    }

    // ---- the helpers ----------------------------------------------------

    void Work() noexcept {
        TextInput in;
        std::vector<std::int64_t> found;
        std::unique_lock lock(mutex);
        for (;;) {
            Chunk* job = nullptr;
            work.wait(lock, [&] {
                return quit || retired != nullptr || (job = PickChunk()) != nullptr || PickScan();
            });
            if (quit) return;
            if (retired != nullptr) {
                // Bodies are given back here, not on the converting thread.
                Chunk* const list = std::exchange(retired, nullptr);
                lock.unlock();
                S_DeleteRetired(list);
                lock.lock();
            } else if (job != nullptr) {
                job->phase = Phase::Running;
                job->counted = true;
                sourceAhead += job->size;
                if (pooled > 0) {
                    pooledBytes -= pool[pooled - 1].Capacity();
                    job->part.OutputBuffer.Swap(pool[--pooled]);
                }
                const bool more = MoreWork();
                lock.unlock();
                if (more) work.notify_one();
                try {
                    Translate(*job, in);
                } catch (...) {
                    job->end = PartEnd::MemoryFault;  // its turn comes on the converting thread
                }
                lock.lock();
                Finish(*job);
                lock.unlock();
                translated.notify_all();
                lock.lock();
            } else {
                const std::int64_t number = scanNext++;
                scanning = true;
                const bool more = MoreWork();
                lock.unlock();
                if (more) work.notify_one();
                const ScanEnd end = ScanBlock(number, scanBlock, found);
                lock.lock();
                scanning = false;
                HandIn(end, found);
            }
        }
    }

    // Whether one more helper has work; each wakes the next in turn.
    bool MoreWork() { return PickChunk() != nullptr || PickScan(); }

    // The next chunk to translate ahead, while the budgets allow it: of
    // those within reach, the one whose turn comes soonest for the time it
    // takes, so a large part a little further on is started before a small
    // one just ahead and the converting thread need not wait for either.
    Chunk* PickChunk() {
        if (bodyAhead.load(std::memory_order_relaxed) > kBodyBytesAhead) return nullptr;
        Chunk* best = nullptr;
        std::int64_t bestSlack = 0;
        for (const auto& chunk : chunks) {
            const std::int64_t distance = chunk->start - leaderOffset;
            if (distance > kSourceBytesAhead) break;
            if (chunk->phase != Phase::Waiting || chunk->dropped ||
                sourceAhead + chunk->size > kSourceBytesAhead)
                continue;
            const std::int64_t slack = distance - kTranslationToWriting * chunk->size;
            if (best == nullptr || slack < bestSlack) {
                best = chunk.get();
                bestSlack = slack;
            }
        }
        return best;
    }

    bool PickScan() {
        if (scanDone || scanning || chunks.size() >= kMaxChunksAhead) return false;
        const std::int64_t begin = scanNext * static_cast<std::int64_t>(kScanBlockSize);
        // The block at the end of the source reads at most its line feed before: the text ends there.
        if (begin > fileSize) return false;
        if (begin < leaderOffset + kScanAhead) return true;
        wakeAt = begin - kScanAhead + static_cast<std::int64_t>(kScanBlockSize);
        return false;
    }

    void Translate(Chunk& chunk, TextInput& in) {
        PartState& part = chunk.part;
        // A mapping of its own from the start: freed heap blocks of this size
        // would stay with the threads' heaps instead of going back.
        part.OutputBuffer.MapLargeBlocks();
        part.OutputBuffer.TryReserve(kBodyReservation);
        if (!in.OpenShared(input, chunk.start)) {
            chunk.end = PartEnd::MemoryFault;
            return;
        }
        StartPart(part);
        part.Title[0] = kUnset;
        part.Title[1] = '\0';
        part.Author[0] = kUnset;
        part.Author[1] = '\0';
        chunk.end = TranslatePart(part, templates, in, [&] {
            chunk.position.store(in.Position(), std::memory_order_relaxed);
            return CountBody(chunk) || chunk.cancel.load(std::memory_order_relaxed);
        });
        chunk.endOffset = in.Position();
        chunk.endOfFile = in.EndOfFile();
        in.Close();
        part.CurrentLine = nullptr;
        part.LineBuffer.Release();
        chunk.setsTitle = part.Title[0] != kUnset;
        chunk.setsAuthor = part.Author[0] != kUnset;
        if (!S_Usable(chunk)) part.OutputBuffer.Release();  // the part is translated again in its turn
        CountBody(chunk, 0);
    }

    // Adds the body's growth, once it reaches `step`, to the budget; true
    // when the budget is spent.
    bool CountBody(Chunk& chunk, std::int64_t step = kBodyReportStep) {
        const auto length = static_cast<std::int64_t>(chunk.part.OutputBuffer.Length());
        if (length - chunk.bodyBytes < step) return false;
        const std::int64_t grown = length - chunk.bodyBytes;
        chunk.bodyBytes = length;
        return bodyAhead.fetch_add(grown, std::memory_order_relaxed) + grown > kBodyBytesAhead;
    }

    void Finish(Chunk& chunk) {
        chunk.phase = Phase::Translated;
        if (chunk.dropped || !S_Usable(chunk)) LetGo(chunk);
        Prune();
    }

    // Finds the likely part starts of block `number` into `found`, and whether
    // the text ends in it.
    ScanEnd ScanBlock(std::int64_t number, std::unique_ptr<char[]>& block,
                      std::vector<std::int64_t>& found) const noexcept {
        const std::string_view marker = templates.Set().View(Section::EofMarker);
        if (block == nullptr) block.reset(new (std::nothrow) char[kScanReadSize]);
        if (block == nullptr || marker.empty()) return ScanEnd::Failed;
        // From the line feed before the block, so its first line is checked too.
        const std::int64_t begin = number * static_cast<std::int64_t>(kScanBlockSize);
        const std::int64_t from = begin == 0 ? 0 : begin - 1;
        const ssize_t got = S_ReadAt(input, block.get(), kScanReadSize, from);
        if (got < 0) return ScanEnd::Failed;
        std::size_t length = static_cast<std::size_t>(got);
        // Text ends at the first Ctrl-Z; nothing after it is a line.
        const void* ctrlZ = std::memchr(block.get(), 26, length);
        if (ctrlZ != nullptr)
            length = static_cast<std::size_t>(static_cast<const char*>(ctrlZ) - block.get());
        found.clear();
        try {
            FindMarkerLines({block.get(), length}, marker, from, found);
        } catch (...) {
            return ScanEnd::Failed;  // out of memory: the rest is translated in its turn
        }
        const auto blockEnd = static_cast<std::size_t>(begin - from) + kScanBlockSize;
        return ctrlZ != nullptr || static_cast<std::size_t>(got) < blockEnd ? ScanEnd::TextEnds
                                                                            : ScanEnd::More;
    }

    // Under the mutex. Takes the starts of a block, which come in source
    // order as the blocks do; after the end of the text or a failed block
    // the search is over.
    void HandIn(ScanEnd end, const std::vector<std::int64_t>& found) noexcept {
        try {
            for (const std::int64_t start : found) AddStart(start);
            if (end == ScanEnd::TextEnds) AddStart(fileSize);
        } catch (...) {
            end = ScanEnd::Failed;
        }
        scanDone = end != ScanEnd::More;
    }

    // Under the mutex. A start found ends the part that began at the start
    // before it, which becomes a chunk if it is worth translating ahead.
    void AddStart(std::int64_t start) {
        if (start <= pendingStart) return;  // found again across a block border
        const std::int64_t size = start - pendingStart;
        if (pendingStart > leaderOffset && size >= kMinimumPartAhead && size <= kSourceBytesAhead) {
            chunks.push_back(std::make_unique<Chunk>(pendingStart, size));
        }
        pendingStart = start;
    }

    // ---- shared, under the mutex -----------------------------------------

    void Drop(Chunk& chunk) {
        chunk.dropped = true;
        chunk.cancel.store(true, std::memory_order_relaxed);
        if (chunk.phase == Phase::Translated) LetGo(chunk);
    }

    // Takes the chunk out of the budgets ahead; its memory goes when it is deleted.
    void LetGo(Chunk& chunk) {
        if (!chunk.counted) return;
        sourceAhead -= chunk.size;
        bodyAhead.fetch_sub(chunk.bodyBytes, std::memory_order_relaxed);
        chunk.counted = false;
    }

    // Leaves the chunk to a helper to delete, and keeps its body block for
    // a later part while few are kept: fresh pages cost a fault each, and
    // mapping and unmapping them holds up every thread's faults.
    void Retire(std::unique_ptr<Chunk>& chunk) {
        LetGo(*chunk);
        ByteBuffer& body = chunk->part.OutputBuffer;
        if (pooled < kPooledBodies && body.Capacity() != 0 && !body.Failed() &&
            pooledBytes + body.Capacity() <= kPooledBodyBytes) {
            body.Clear();
            pooledBytes += body.Capacity();
            pool[pooled++].Swap(body);
        }
        chunk->nextRetired = retired;
        retired = chunk.release();
    }

    // Once the converting thread has what it needs of the chunk.
    void Forget(Chunk* chunk) {
        const auto it =
            std::find_if(chunks.begin(), chunks.end(), [&](const auto& c) { return c.get() == chunk; });
        if (it == chunks.end()) return;
        Retire(*it);
        chunks.erase(it);
    }

    // Retires the dropped chunks at the front that no helper holds; true when any went.
    bool Prune() {
        bool any = false;
        while (!chunks.empty() && chunks.front()->dropped && chunks.front()->phase != Phase::Running) {
            Retire(chunks.front());
            chunks.pop_front();
            any = true;
        }
        return any;
    }

    const TemplatesInUse& templates;
    const TextInput& input;
    const std::int64_t fileSize;
    TextInput reader;            // the converting thread's
    bool sourceEnded = false;    // the converting thread's
    std::int64_t partStart = 0;  // the converting thread's: where the part in hand begins
    bool partAtEnd = false;      // the converting thread's: it begins where the source ended
    std::vector<pthread_t> helpers;

    // Threads are woken only after the mutex is let go: a wake-up can take
    // milliseconds on a busy machine, and nobody should wait that long for the lock.
    std::mutex mutex;
    std::condition_variable work;               // helpers wait here for a job
    std::condition_variable translated;         // the converting thread waits here for a chunk
    std::deque<std::unique_ptr<Chunk>> chunks;  // in source order, all after the part in hand
    std::int64_t leaderOffset = 0;              // where the part in hand begins
    std::int64_t pendingStart = 0;              // the last likely part start found
    // The search waits for the part in hand to begin at or past this.
    std::int64_t wakeAt = std::numeric_limits<std::int64_t>::max();
    std::int64_t scanNext = 0;  // the block the search takes next
    bool scanning = false;      // a helper searches a block
    // The block read for the search, by the one helper that searches.
    std::unique_ptr<char[]> scanBlock;
    bool scanDone = false;
    bool quit = false;
    std::int64_t sourceAhead = 0;
    std::atomic<std::int64_t> bodyAhead{0};
    Chunk* retired = nullptr;        // chunks to delete, linked by nextRetired
    ByteBuffer pool[kPooledBodies];  // body blocks kept for the next parts
    std::size_t pooled = 0;
    std::size_t pooledBytes = 0;
};

namespace {

void* S_HelperMain(void* pipeline) {
    static_cast<PartsAhead::Pipeline*>(pipeline)->Work();
    return nullptr;
}

}  // namespace

PartsAhead::PartsAhead(const TemplatesInUse& templates, const TextInput& input)
    : pipeline_(std::make_unique<Pipeline>(templates, input)) {}

PartsAhead::~PartsAhead() {
    pipeline_->Stop();
}

bool PartsAhead::Start() noexcept {
    return pipeline_->Start();
}

PartEnd PartsAhead::NextPart(ConversionState& state, PartServer& server) {
    return pipeline_->NextPart(state, server);
}

void PartsAhead::MoveToPartStart(TextInput& input) const {
    input.MoveTo(pipeline_->partStart, pipeline_->partAtEnd);
}

const char* PartsAhead::ErrorText() const {
    return pipeline_->reader.ErrorText();
}

unsigned PartHelperCount() {
    return std::min(S_UsableProcessors(), kMaxHelpers);
}

bool WorthConvertingInParallel(const TemplateSet& templates, const TextInput& input) {
    // An empty marker would make every empty line a likely part start.
    if (input.FileSize() < kMinimumSourceSize || templates.Length(Section::EofMarker) == 0 ||
        S_UsableProcessors() < 2) {
        return false;
    }
    // A first block without a marker line says little of the parts after
    // it, and a source with none at all gains nothing.
    std::unique_ptr<char[]> block(new (std::nothrow) char[kFirstBlockSize]);
    if (block == nullptr) return false;
    const ssize_t got = S_ReadAt(input, block.get(), kFirstBlockSize, 0);
    if (got <= 0) return false;
    std::vector<std::int64_t> found;
    try {
        FindMarkerLines({block.get(), static_cast<std::size_t>(got)}, templates.View(Section::EofMarker), 0,
                        found);
    } catch (const std::bad_alloc&) {
        return false;  // helpers would not get their memory either
    }
    return !found.empty() && static_cast<std::int64_t>(found.size()) * kMinimumPartAhead <= got;
}

}  // namespace movrel
