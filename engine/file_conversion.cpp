#include "file_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <memory>
#include <new>
#include <string>
#include <string_view>

#include "conversion_state.h"
#include "document_writer.h"
#include "parallel_parts.h"
#include "part_translation.h"
#include "template_cache.h"
#include "template_set.h"
#include "text_input.h"

namespace movrel {

namespace {

constexpr const char* kExtension = ".htm";
// The line buffer's first block: it grows as long lines need it, so memory
// follows the longest line, not the size of the source.
constexpr std::size_t kLineReservation = std::size_t{1} << 16;

// Both buffers exist only during one conversion, whichever way it ends.
struct S_BufferRelease {
    ConversionState& state;
    ~S_BufferRelease() {
        state.LineBuffer.Release();
        state.OutputBuffer.Release();
        state.CurrentLine = nullptr;
    }
};

// Helpers for `input`, or none when they cannot be had: the file then goes
// on one thread.
std::unique_ptr<PartsAhead> S_StartHelpers(const TemplateSet& templates, const TextInput& input) noexcept {
    try {
        auto ahead = std::make_unique<PartsAhead>(templates, input);
        if (ahead->Start()) return ahead;
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// Fresh buffers in place of ones that may have failed to grow.
bool S_RenewBuffers(ConversionState& state, std::size_t lineReservation) {
    state.CurrentLine = nullptr;
    state.LineBuffer.Release();
    state.OutputBuffer.Release();
    return state.OutputBuffer.Reserve(ConversionState::OutputCapacity + 1) &&
           state.LineBuffer.Reserve(lineReservation);
}

// After every translated line: progress, the front end's messages, and a stop it asks for.
class S_Server final : public PartServer {
  public:
    // `bodyBelow`: the body's length from which the line loop's hook has work.
    S_Server(ConversionState& state, std::size_t bodyBelow) : state_(state) {
        idle_.bodyBelow = bodyBelow;
        idle_.signal = state.StopSignal != nullptr ? state.StopSignal : &kNoSignal;
    }
    void ShowProgress(std::int64_t position) override { UpdateProgress(position); }
    bool Serve(std::int64_t position) override {
        UpdateProgress(position);
        if (state_.ProcessMessages != nullptr) state_.ProcessMessages(state_.ProcessMessagesContext);
        if (*idle_.signal != 0) state_.StopRequested = true;
        // A window is served after every line; without one nothing but this
        // changes ProgressPercent, so the positions of the one shown need no hook.
        idle_.from = from_;
        idle_.span = state_.ProcessMessages == nullptr ? static_cast<std::uint64_t>(to_ - from_) : 0;
        return state_.StopRequested;
    }
    // Serve where the reading stands, for a wait that has read nothing new.
    static bool StopAsked(void* server) {
        auto& self = *static_cast<S_Server*>(server);
        return self.Serve(self.state_.BytesRead);
    }
    // When a line loop may pass Serve over.
    const HookIdle* Idle() const { return &idle_; }

  private:
    static constexpr std::sig_atomic_t kNoSignal = 0;

    // The percentage is worked out again only when the position leaves the
    // bytes that share the one shown (or the front end changed it): a
    // division for every line costs more than the rest of the bookkeeping.
    void UpdateProgress(std::int64_t position) {
        state_.BytesRead = position;
        if (position >= from_ && position < to_ && state_.ProgressPercent == shown_) return;
        const std::int64_t size = state_.FileSize;
        // A file that grew while read would pass 100; the window treats 100 as done.
        shown_ =
            size > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(position * 100 / size, 100)) : 100;
        state_.ProgressPercent = shown_;
        // The positions p of this percentage: shown * size <= 100 * p < (shown + 1) * size.
        from_ = shown_ < 100 ? (shown_ * size + 99) / 100 : 0;
        to_ = shown_ < 100 ? ((shown_ + 1) * size + 99) / 100 : 0;
    }

    ConversionState& state_;
    std::int32_t shown_ = -1;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;  // from_ == to_: no position is known to share it
    HookIdle idle_;
};

// Where a conversion reads and writes: the file at its path and files of
// their own, or an open descriptor and a sink.
struct S_Streams {
    int source = -1;
    DocumentSink* sink = nullptr;
};

void S_ConvertFile(ConversionState& state, TemplateSet& templates, const char* sourcePath,
                   const char* outputBase, PartWorkers workers, const char* configPath, S_Streams streams) {
    const auto memoryFault = [&] {
        SetResult(state, ConversionResult::MemoryFault, "Fault: Memory allocation");
        SetFaultReason(state, sourcePath, ENOMEM);
    };
    // A file that cannot be opened for want of memory is the memory fault.
    errno = 0;
    const bool loaded = state.TemplateFile != nullptr ? state.TemplateFile->Load(templates, state, configPath)
                                                      : LoadTemplates(templates, state, configPath, true);
    if (!loaded) {
        if (errno == ENOMEM) {
            memoryFault();
            return;
        }
        // The result line stays the one users know, whichever file was asked for.
        SetResult(state, ConversionResult::ConfigFault, "Fault: Reading default config (movreld.txt) file");
        SetFaultReason(state, configPath, ReasonOf(errno));
        return;
    }
    S_BufferRelease release{state};
    if (!state.OutputBuffer.Reserve(ConversionState::OutputCapacity + 1)) {
        memoryFault();
        return;
    }
    state.OutputBuffer.Clear();
    state.ProgressPercent = 0;
    state.BytesRead = 0;
    state.HtmlMode = false;
    state.PreformatMode = false;
    state.Alignment = kAlignLeft;
    state.StopRequested = false;

    TextInput input;
    errno = 0;
    if (!(streams.source >= 0 ? input.OpenDescriptor(streams.source) : input.Open(sourcePath))) {
        if (errno == ENOMEM) {
            memoryFault();
        } else {
            SetResult(state, ConversionResult::ReadFault, "Fault: Reading ", sourcePath);
            SetFaultReason(state, sourcePath, input.ErrorText());
        }
        return;
    }
    state.FileSize = input.FileSize();
    // A source of unknown length (a pipe) may hold long lines.
    const std::int64_t lengthBound =
        streams.source >= 0 && state.FileSize == 0 ? kLineReservation : state.FileSize + 1;
    const auto lineReservation =
        static_cast<std::size_t>(std::min<std::int64_t>(lengthBound, kLineReservation));
    if (!state.LineBuffer.Reserve(lineReservation)) {
        memoryFault();
        return;
    }
    const std::string base = outputBase;
    const FileIdentity source{input.Device(), input.Inode(), sourcePath};
    // Helpers only translate ahead; the parts are taken and written here in
    // source order either way, so the documents are the same.
    std::unique_ptr<PartsAhead> ahead;
    if (streams.source < 0 &&
        (workers == PartWorkers::Several ||
         (workers == PartWorkers::Automatic && WorthConvertingInParallel(templates, input)))) {
        ahead = S_StartHelpers(templates, input);
    }
    // A sink takes each document whole, so its part stays in memory.
    S_Server server(state, streams.sink == nullptr ? DocumentStream::kPieceSize : SIZE_MAX);
    // A pipe that gives nothing still hears a stop.
    if (streams.source >= 0) input.StopWaitingWhen({&S_Server::StopAsked, &server});
    unsigned partIndex = 0;
    bool writeFailed = false;
    // A long part translated here goes to its file a piece at a time.
    DocumentStream stream;
    const auto translateHere = [&] {
        if (streams.sink == nullptr && state.OutputBuffer.Length() >= DocumentStream::kPieceSize)
            stream.Spill(state, templates, DocumentName(base, partIndex, kExtension), &source);
        return server.Serve(input.Position());
    };
    const auto writePart = [&](bool lastPart) {
        const bool written =
            streams.sink != nullptr
                ? WriteDocumentTo(state, templates, *streams.sink, partIndex, base)
                : WriteDocument(state, templates, base, partIndex, kExtension, &source, &stream, lastPart);
        if (!written) {
            SetResult(state, ConversionResult::WriteFault, "Fault: Writing ", base);
            writeFailed = true;
        }
    };

    // One part: translated here or taken from a helper, then written unless
    // it ends the conversion early.
    const auto nextPart = [&] {
        StartPart(state);
        const PartEnd end = ahead != nullptr
                                ? ahead->NextPart(state, server)
                                : TranslatePart(state, templates, input, translateHere, server.Idle());
        if (end == PartEnd::Marker || end == PartEnd::EndOfInput) writePart(end == PartEnd::EndOfInput);
        return end;
    };
    // What the helpers hold may be the memory this thread lacks: without them
    // the part in hand is done again from its start, here, and so is the rest
    // of the file. Its lines set Title and Author again as they did.
    // Its lines are counted, and warned of, again too.
    const auto nextPartWithHelpers = [&] {
        const std::int64_t lineNumber = state.LineNumber;
        SourceWarnings warnings = state.Warnings;
        try {
            if (const PartEnd end = nextPart(); end != PartEnd::MemoryFault) return end;
        } catch (const std::bad_alloc&) {
        }
        state.LineNumber = lineNumber;
        state.Warnings = std::move(warnings);
        ahead->MoveToPartStart(input);
        ahead.reset();
        if (!S_RenewBuffers(state, lineReservation)) return PartEnd::MemoryFault;
        return nextPart();
    };

    for (;;) {
        PartEnd end = ahead != nullptr ? nextPartWithHelpers() : nextPart();
        if (end == PartEnd::Marker) {
            ++partIndex;
            // Later documents cannot follow one the sink did not take.
            if (writeFailed && streams.sink != nullptr) return;
            continue;
        }
        if (end == PartEnd::EndOfInput) break;
        // A signal that ends a wait for a pipe's data may be a stop.
        if (end == PartEnd::ReadFault && input.Interrupted() && server.Serve(input.Position()))
            end = PartEnd::Stopped;
        if (end == PartEnd::ReadFault) {
            SetResult(state, ConversionResult::ReadFault, "Fault: Reading ", sourcePath);
            SetFaultReason(state, sourcePath, ahead != nullptr ? ahead->ErrorText() : input.ErrorText());
        } else if (end == PartEnd::MemoryFault) {
            memoryFault();
        } else {
            // The part in hand is dropped; a writing fault of this file stays its result.
            state.StopRequested = false;
            if (!writeFailed) SetResult(state, ConversionResult::Stopped, "Stopped");
        }
        return;
    }

    ahead.reset();
    input.Close();
    if (writeFailed) return;
    if (partIndex == 0) {
        SetResult(state, ConversionResult::Ok, "Ok");
    } else {
        SetResult(state, ConversionResult::OkSplit,
                  "Ok (split to " + std::to_string(partIndex + 1) + " files)");
    }
}

// Out of memory anywhere in a conversion is its result, as a buffer that
// cannot grow is: the helpers are stopped, the buffers released and the
// files closed on the way out, and no temporary is left.
void S_ConvertGuarded(ConversionState& state, TemplateSet& templates, const char* sourcePath,
                      const char* outputBase, PartWorkers workers, const char* configPath,
                      S_Streams streams) {
    state.FaultReason.clear();
    state.Result = ConversionResult::None;
    state.Warnings.Clear();
    state.LineNumber = 0;
    state.TitleGiven = false;
    try {
        S_ConvertFile(state, templates, sourcePath, outputBase, workers, configPath, streams);
    } catch (...) {
        SetResult(state, ConversionResult::MemoryFault, "Fault: Memory allocation");
        state.FaultReason.clear();
        try {
            SetFaultReason(state, sourcePath, ENOMEM);
        } catch (...) {
            // No room even for the reason: the result line says it all.
        }
    }
}

}  // namespace

void ConvertFile(ConversionState& state, TemplateSet& templates, const char* sourcePath,
                 const char* outputBase, PartWorkers workers, const char* configPath) {
    S_ConvertGuarded(state, templates, sourcePath, outputBase, workers, configPath, {});
}

void ConvertStream(ConversionState& state, TemplateSet& templates, int source, const char* sourceName,
                   DocumentSink& sink, const char* configPath) {
    S_ConvertGuarded(state, templates, sourceName, sourceName, PartWorkers::One, configPath, {source, &sink});
}

}  // namespace movrel
