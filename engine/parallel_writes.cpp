#include "parallel_writes.h"

#include <pthread.h>
#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "byte_buffer.h"
#include "conversion_state.h"
#include "document_writer.h"

namespace movrel {

namespace {

// Writes under way or written but not yet told to the state, at most.
constexpr std::size_t kSlots = 4;
constexpr unsigned kMaxWriters = 3;
// Bytes of the bodies waiting for a writer or being written: beyond the one
// in hand, this is all the memory the writers add.
constexpr std::size_t kBytesInFlight = std::size_t{8} << 20;
// Writers keep nothing large on their stacks, whatever the stack limit is.
constexpr std::size_t kWriterStackSize = std::size_t{256} << 10;

enum class SlotPhase { Free, Queued, Writing, Written };

// One document of the source on its way to disk.
//
// Ownership. `phase` and `sequence` are read and written under the pool's
// mutex only. Free and Written: the converting thread owns `document`,
// `body` and `bytes`. Queued: nobody touches them. Writing (set under the
// mutex by the one writer that takes the slot): that writer owns `document`
// and `body` without the lock, until it sets Written under the mutex after
// its last touch. The ring (`oldest`, `count`) is the converting thread's.
struct Slot {
    PendingDocument document;
    ByteBuffer body;
    std::size_t bytes = 0;
    SlotPhase phase = SlotPhase::Free;
    std::uint64_t sequence = 0;  // the order in which slots were queued
};

void* S_WriterMain(void* pool);

}  // namespace

struct DocumentWriters::Pool {
    Pool(ConversionState& conversion, const TemplateSet& templateSet, const std::string& outputBase,
         const char* documentExtension, const FileIdentity* sourceFile)
        : state(conversion),
          templates(templateSet),
          base(outputBase),
          extension(documentExtension),
          source(sourceFile) {}

    // ---- the converting thread ----------------------------------------

    bool Write(unsigned partNumber) {
        const bool ahead = state.BodyInCrLf && StartWriters();
        const std::size_t length = state.OutputBuffer.Length();
        bool written = true;
        while (count == kSlots || (ahead && count > 0 && InFlight() + length > kBytesInFlight))
            written = ReportOldest() && written;
        written = ReportWritten() && written;

        Slot& slot = slots[(oldest + count) % kSlots];
        const bool reasonTold = !state.FaultReason.empty();
        if (!slot.document.Begin(state, templates, base, partNumber, extension, source)) {
            // The writes before this one tell their faults first.
            std::string refusal;
            if (!reasonTold) refusal.swap(state.FaultReason);
            ReportAll();
            if (state.FaultReason.empty()) state.FaultReason.swap(refusal);
            return false;
        }
        if (!ahead) {
            slot.document.Complete(state.OutputBuffer.View(), state.BodyInCrLf);
            if (count == 0) return slot.document.Report(state, source) && written;
            Enter(slot, SlotPhase::Written);
            return written;
        }
        slot.body.Swap(state.OutputBuffer);
        slot.bytes = length;
        Enter(slot, SlotPhase::Queued);
        queued.notify_one();
        return written;
    }

    bool ReportAll() {
        bool written = true;
        while (count > 0) written = ReportOldest() && written;
        return written;
    }

    // Reports the writes at the front of the ring that are done already.
    bool ReportWritten() {
        bool written = true;
        while (count > 0 && PhaseOf(slots[oldest]) == SlotPhase::Written) written = ReportOldest() && written;
        return written;
    }

    bool ReportOldest() {
        Slot& slot = slots[oldest];
        {
            std::unique_lock lock(mutex);
            done.wait(lock, [&] { return slot.phase == SlotPhase::Written; });
            slot.phase = SlotPhase::Free;
        }
        oldest = (oldest + 1) % kSlots;
        --count;
        return slot.document.Report(state, source);
    }

    void Enter(Slot& slot, SlotPhase phase) {
        {
            std::lock_guard lock(mutex);
            slot.phase = phase;
            slot.sequence = ++queuedSoFar;
            if (phase == SlotPhase::Queued) bytesInFlight += slot.bytes;
        }
        ++count;
    }

    SlotPhase PhaseOf(const Slot& slot) {
        std::lock_guard lock(mutex);
        return slot.phase;
    }

    std::size_t InFlight() {
        std::lock_guard lock(mutex);
        return bytesInFlight;
    }

    // Started at the first body that can go to one; false when none runs.
    bool StartWriters() {
        if (startTried) return !writers.empty();
        startTried = true;
        const unsigned wanted = std::clamp(std::thread::hardware_concurrency(), 1u, kMaxWriters);
        writers.reserve(wanted);
        pthread_attr_t attributes;
        if (pthread_attr_init(&attributes) != 0) return false;
        pthread_attr_setstacksize(&attributes, kWriterStackSize);
        for (unsigned i = 0; i < wanted; ++i) {
            pthread_t writer;
            if (pthread_create(&writer, &attributes, S_WriterMain, this) != 0) break;
            writers.push_back(writer);
        }
        pthread_attr_destroy(&attributes);
        return !writers.empty();
    }

    // Waits for every write, tells the state what it can, and stops the writers.
    void Stop() noexcept {
        {
            std::unique_lock lock(mutex);
            done.wait(lock, [&] {
                return std::none_of(std::begin(slots), std::end(slots), [](const Slot& slot) {
                    return slot.phase == SlotPhase::Queued || slot.phase == SlotPhase::Writing;
                });
            });
        }
        try {
            ReportAll();
        } catch (...) {
            // Out of memory already: the conversion's result says so.
        }
        {
            std::lock_guard lock(mutex);
            quit = true;
        }
        queued.notify_all();
        for (const pthread_t writer : writers) pthread_join(writer, nullptr);
        writers.clear();
    }

    // ---- the writers ----------------------------------------------------

    void Work() noexcept {
        std::unique_lock lock(mutex);
        for (;;) {
            Slot* job = nullptr;
            queued.wait(lock, [&] { return quit || (job = NextQueued()) != nullptr; });
            if (job == nullptr) return;
            job->phase = SlotPhase::Writing;
            lock.unlock();
            job->document.Complete(job->body.View(), true);
            // Given back at once, on this thread: a block kept for a later
            // part would count beyond the bodies ahead.
            job->body.Release();
            lock.lock();
            job->phase = SlotPhase::Written;
            bytesInFlight -= job->bytes;
            done.notify_all();
        }
    }

    // Under the mutex: the queued slot whose turn came first.
    Slot* NextQueued() {
        Slot* first = nullptr;
        for (Slot& slot : slots) {
            if (slot.phase == SlotPhase::Queued && (first == nullptr || slot.sequence < first->sequence))
                first = &slot;
        }
        return first;
    }

    ConversionState& state;
    const TemplateSet& templates;
    const std::string& base;
    const char* const extension;
    const FileIdentity* const source;

    Slot slots[kSlots];
    std::size_t oldest = 0;  // the ring of slots in source order: the converting thread's
    std::size_t count = 0;
    bool startTried = false;
    std::vector<pthread_t> writers;

    std::mutex mutex;
    std::condition_variable queued;  // writers wait here for a slot
    std::condition_variable done;    // the converting thread waits here for a write
    std::size_t bytesInFlight = 0;
    std::uint64_t queuedSoFar = 0;
    bool quit = false;
};

namespace {

void* S_WriterMain(void* pool) {
    static_cast<DocumentWriters::Pool*>(pool)->Work();
    return nullptr;
}

}  // namespace

DocumentWriters::DocumentWriters(ConversionState& state, const TemplateSet& templates,
                                 const std::string& outputBase, const char* extension,
                                 const FileIdentity* source)
    : pool_(std::make_unique<Pool>(state, templates, outputBase, extension, source)) {}

DocumentWriters::~DocumentWriters() {
    pool_->Stop();
}

bool DocumentWriters::Write(unsigned partNumber) {
    return pool_->Write(partNumber);
}

bool DocumentWriters::Finish() {
    return pool_->ReportAll();
}

}  // namespace movrel
