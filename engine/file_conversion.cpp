// The conversion of one source, as engine.h offers it: the templates loaded,
// the source opened, its parts translated and its documents written.
#include "engine.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <new>
#include <optional>
#include <string>
#include <string_view>

#include "body_spill.h"
#include "conversion_state.h"
#include "document_writer.h"
#include "inline_translation.h"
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
    PartState& state;
    ~S_BufferRelease() {
        state.LineBuffer.Release();
        state.OutputBuffer.Release();
        state.CurrentLine = nullptr;
    }
};

// Helpers for `input`, or none when they cannot be had: the file then goes
// on one thread.
std::unique_ptr<PartsAhead> S_StartHelpers(const TemplatesInUse& templates, const TextInput& input) noexcept {
    try {
        auto ahead = std::make_unique<PartsAhead>(templates, input);
        if (ahead->Start()) return ahead;
    } catch (const std::bad_alloc&) {
    }
    return nullptr;
}

// Fresh buffers in place of ones that may have failed to grow.
bool S_RenewBuffers(PartState& state, std::size_t lineReservation) {
    state.CurrentLine = nullptr;
    state.LineBuffer.Release();
    state.OutputBuffer.Release();
    return state.OutputBuffer.Reserve(PartState::OutputCapacity + 1) &&
           state.LineBuffer.Reserve(lineReservation);
}

// After every translated line: progress, the front end's observer, and a
// stop it or a signal asks for.
class S_Server final : public PartServer {
  public:
    // `bodyBelow`: the body's length from which the hook of a part
    // translated here has work (it writes the body out a piece at a time).
    S_Server(ConversionState& state, const ConversionContext& context, std::size_t bodyBelow)
        : state_(state), observer_(context.observer) {
        for (HookIdle* idle : {&idle_, &serveIdle_}) {
            idle->signal = context.stopSignal != nullptr ? context.stopSignal : &kNoSignal;
            idle->bytesRead = &state.BytesRead;
        }
        idle_.bodyBelow = bodyBelow;
        serveIdle_.bodyBelow = std::numeric_limits<std::size_t>::max();
    }
    void ShowProgress(std::int64_t position) override {
        UpdateProgress(position);
        if (observer_ != nullptr) observer_->ProgressChanged(state_);
    }
    bool Serve(std::int64_t position) override {
        UpdateProgress(position);
        if (observer_ != nullptr && observer_->AfterLine(state_)) state_.StopRequested = true;
        if (*idle_.signal != 0) state_.StopRequested = true;
        // An observer is told after every line; without one nothing but this
        // changes ProgressPercent, so the positions of the one shown need no hook.
        for (HookIdle* idle : {&idle_, &serveIdle_}) {
            idle->from = from_;
            idle->span = observer_ == nullptr ? static_cast<std::uint64_t>(to_ - from_) : 0;
        }
        return state_.StopRequested;
    }
    // Serve where the reading stands, for a wait that has read nothing new.
    static bool StopAsked(void* server) {
        auto& self = *static_cast<S_Server*>(server);
        return self.Serve(self.state_.BytesRead);
    }
    // When the hook of a part translated here may pass Serve over.
    const HookIdle* PieceIdle() const { return &idle_; }
    // When a hook that does nothing but Serve may: the body gives it no work.
    const HookIdle* Idle() const override { return &serveIdle_; }

  private:
    static constexpr std::sig_atomic_t kNoSignal = 0;

    // The percentage is worked out again only when the position leaves the
    // bytes that share the one shown: a division for every line costs more
    // than the rest of the bookkeeping.
    void UpdateProgress(std::int64_t position) {
        state_.BytesRead = position;
        if (position >= from_ && position < to_) return;
        const std::int64_t size = state_.FileSize;
        // A file that grew while read would pass 100; the window treats 100 as done.
        const std::int32_t shown =
            size > 0 ? static_cast<std::int32_t>(std::min<std::int64_t>(position * 100 / size, 100)) : 100;
        state_.ProgressPercent = shown;
        // The positions p of this percentage: shown * size <= 100 * p < (shown + 1) * size.
        from_ = shown < 100 ? (shown * size + 99) / 100 : 0;
        to_ = shown < 100 ? ((shown + 1) * size + 99) / 100 : 0;
    }

    ConversionState& state_;
    ConversionObserver* const observer_;
    std::int64_t from_ = 0;
    std::int64_t to_ = 0;  // from_ == to_: no position is known to share it
    HookIdle idle_;
    HookIdle serveIdle_;
};

// Where a conversion reads and writes: the file at its path and files of
// their own, or an open descriptor (read as it comes) or a text in memory,
// and a sink.
struct S_Streams {
    int descriptor = -1;
    std::optional<std::string_view> text;
    DocumentSink* sink = nullptr;

    // The source is a file of its own, which helpers can read too.
    bool FromFile() const { return descriptor < 0 && !text; }
};

// One conversion from its start to its outcome: the templates loaded, the
// source opened, then part after part translated (here or by helpers) and
// written.
class S_Conversion {
  public:
    S_Conversion(const ConversionContext& context, const char* sourcePath, const char* outputBase,
                 PartWorkers workers, S_Streams streams)
        : context_(context),
          state_(context.state),
          sourcePath_(sourcePath),
          base_(outputBase),
          workers_(workers),
          streams_(streams),
          server_(state_, context, DocumentStream::kPieceSize) {}

    void Run() {
        if (!LoadTemplates() || !StartSource()) return;
        ConvertParts(templates_.emplace(context_.templates));
    }

  private:
    void MemoryFault() {
        SetResult(state_, ResultKind::MemoryFault, "Fault: Memory allocation");
        SetFaultReason(state_, sourcePath_, ENOMEM);
    }

    bool LoadTemplates() {
        // Every source starts without an author, as reading the file afresh
        // leaves it.
        state_.Author[0] = '\0';
        // A file that cannot be opened for want of memory is the memory fault.
        errno = 0;
        const char* const config = context_.configPath;
        if (config == nullptr) return true;  // the templates as the context holds them
        TemplateSet& templates = context_.templates;
        const bool loaded = context_.templateFile != nullptr ? context_.templateFile->Load(templates, config)
                                                             : movrel::LoadTemplates(templates, config, true);
        if (loaded) return true;
        if (errno == ENOMEM) {
            MemoryFault();
            return false;
        }
        // The result line stays the one users know, whichever file was asked for.
        SetResult(state_, ResultKind::ConfigFault, "Fault: Reading default config (movreld.txt) file");
        SetFaultReason(state_, config, ReasonOf(errno));
        return false;
    }

    // The body and the progress from their start, the source open and the
    // line buffer reserved for it.
    bool StartSource() {
        if (!state_.OutputBuffer.Reserve(PartState::OutputCapacity + 1)) {
            MemoryFault();
            return false;
        }
        state_.OutputBuffer.Clear();
        state_.ProgressPercent = 0;
        state_.BytesRead = 0;
        state_.HtmlMode = false;
        state_.PreformatMode = false;
        state_.Alignment = kAlignLeft;
        state_.StopRequested = false;
        errno = 0;
        if (!OpenSource()) {
            if (errno == ENOMEM) {
                MemoryFault();
            } else {
                SetResult(state_, ResultKind::ReadFault, "Fault: Reading ", sourcePath_);
                SetFaultReason(state_, sourcePath_, input_.ErrorText());
            }
            TellProgress();
            return false;
        }
        state_.FileSize = input_.FileSize();
        TellProgress();
        // A source of unknown length (a pipe) may hold long lines.
        const std::int64_t lengthBound =
            streams_.descriptor >= 0 && state_.FileSize == 0 ? kLineReservation : state_.FileSize + 1;
        lineReservation_ = static_cast<std::size_t>(std::min<std::int64_t>(lengthBound, kLineReservation));
        if (!state_.LineBuffer.Reserve(lineReservation_)) {
            MemoryFault();
            return false;
        }
        source_ = {input_.Device(), input_.Inode(), sourcePath_, context_.documents};
        return true;
    }

    bool OpenSource() {
        if (streams_.descriptor >= 0) return input_.OpenDescriptor(streams_.descriptor);
        if (streams_.text) return input_.OpenText(*streams_.text);
        return input_.Open(sourcePath_);
    }

    void TellProgress() {
        if (context_.observer != nullptr) context_.observer->ProgressChanged(state_);
    }

    void ConvertParts(const TemplatesInUse& templates) {
        // Helpers only translate ahead; the parts are taken and written here in
        // source order either way, so the documents are the same.
        if (streams_.FromFile() &&
            (workers_ == PartWorkers::Several ||
             (workers_ == PartWorkers::Automatic && WorthConvertingInParallel(templates.Set(), input_)))) {
            ahead_ = S_StartHelpers(templates, input_);
        }
        // A pipe that gives nothing still hears a stop.
        if (streams_.descriptor >= 0) input_.StopWaitingWhen({&S_Server::StopAsked, &server_});
        for (;;) {
            PartEnd end = ahead_ != nullptr ? NextPartWithHelpers(templates) : NextPart(templates);
            if (end == PartEnd::Marker) {
                ++partIndex_;
                // Later documents cannot follow one the sink did not take.
                if (writeFailed_ && streams_.sink != nullptr) return;
                continue;
            }
            if (end == PartEnd::EndOfInput) break;
            // A signal that ends a wait for a pipe's data may be a stop.
            if (end == PartEnd::ReadFault && input_.Interrupted() && server_.Serve(input_.Position()))
                end = PartEnd::Stopped;
            EndEarly(end);
            return;
        }
        ahead_.reset();
        input_.Close();
        if (writeFailed_) return;
        if (partIndex_ == 0) {
            SetResult(state_, ResultKind::Ok, "Ok");
        } else {
            SetResult(state_, ResultKind::OkSplit,
                      "Ok (split to " + std::to_string(partIndex_ + 1) + " files)");
        }
    }

    // One part: translated here or taken from a helper, then written unless
    // it ends the conversion early.
    PartEnd NextPart(const TemplatesInUse& templates) {
        StartPart(state_);
        // A long part translated here goes to its file a piece at a time,
        // or for a sink, which takes each document whole, to an unnamed file.
        const auto translateHere = [&] {
            if (state_.OutputBuffer.Length() >= DocumentStream::kPieceSize) {
                if (streams_.sink == nullptr) {
                    stream_.Spill(state_, templates.Set(), DocumentName(base_, partIndex_, kExtension),
                                  &source_);
                } else {
                    spill_.Take(state_.OutputBuffer);
                }
            }
            return server_.Serve(input_.Position());
        };
        const PartEnd end =
            ahead_ != nullptr ? ahead_->NextPart(state_, server_)
                              : TranslatePart(state_, templates, input_, translateHere, server_.PieceIdle());
        if (end == PartEnd::Marker || end == PartEnd::EndOfInput)
            WritePart(templates.Set(), end == PartEnd::EndOfInput);
        return end;
    }

    // What the helpers hold may be the memory this thread lacks: without them
    // the part in hand is done again from its start, here, and so is the rest
    // of the file. Its lines set Title and Author again as they did.
    // Its lines are counted, and warned of, again too.
    PartEnd NextPartWithHelpers(const TemplatesInUse& templates) {
        const std::int64_t lineNumber = state_.LineNumber;
        SourceWarnings warnings = state_.Warnings;
        try {
            if (const PartEnd end = NextPart(templates); end != PartEnd::MemoryFault) return end;
        } catch (const std::bad_alloc&) {
        }
        state_.LineNumber = lineNumber;
        state_.Warnings = std::move(warnings);
        ahead_->MoveToPartStart(input_);
        ahead_.reset();
        if (!S_RenewBuffers(state_, lineReservation_)) return PartEnd::MemoryFault;
        return NextPart(templates);
    }

    // The last part links to no next one.
    void WritePart(const TemplateSet& templates, bool lastPart) {
        const bool written =
            streams_.sink != nullptr
                ? WriteDocumentTo(state_, templates, *streams_.sink, partIndex_, base_, &spill_)
                : WriteDocument(state_, templates, base_, partIndex_, kExtension, &source_, &stream_,
                                lastPart);
        spill_.Clear();
        if (!written) {
            SetResult(state_, ResultKind::WriteFault, "Fault: Writing ", base_);
            writeFailed_ = true;
        }
    }

    // A part that ended otherwise than at a marker or the source's end.
    void EndEarly(PartEnd end) {
        if (end == PartEnd::ReadFault) {
            SetResult(state_, ResultKind::ReadFault, "Fault: Reading ", sourcePath_);
            SetFaultReason(state_, sourcePath_, ahead_ != nullptr ? ahead_->ErrorText() : input_.ErrorText());
        } else if (end == PartEnd::MemoryFault) {
            MemoryFault();
        } else {
            // The part in hand is dropped; a writing fault of this file stays its result.
            state_.StopRequested = false;
            if (!writeFailed_) SetResult(state_, ResultKind::Stopped, "Stopped");
        }
    }

    const ConversionContext& context_;
    ConversionState& state_;
    const char* const sourcePath_;
    const std::string base_;
    const PartWorkers workers_;
    const S_Streams streams_;
    // In the order they may go: the buffers once all else is gone, the
    // templates in use once no helper translates with them.
    S_BufferRelease release_{state_};
    S_Server server_;
    TextInput input_;
    std::size_t lineReservation_ = 0;
    FileIdentity source_;
    std::optional<TemplatesInUse> templates_;
    std::unique_ptr<PartsAhead> ahead_;
    DocumentStream stream_;
    BodySpill spill_;
    unsigned partIndex_ = 0;
    bool writeFailed_ = false;
};

// Sets the fault reason by `set`, or leaves it empty where there is no room
// for it: the result line then says it all.
template <typename SetReason>
void S_SetFaultReasonIfRoom(ConversionState& state, SetReason set) noexcept {
    state.FaultReason.clear();
    try {
        set();
    } catch (const std::bad_alloc&) {
    }
}

// Out of memory anywhere in a conversion is its result, as a buffer that
// cannot grow is: the helpers are stopped, the buffers released and the
// files closed on the way out, and no temporary is left.
const ConversionOutcome& S_ConvertGuarded(const ConversionContext& context, const char* sourcePath,
                                          const char* outputBase, PartWorkers workers, S_Streams streams) {
    ConversionState& state = context.state;
    state.FaultReason.clear();
    state.Warnings.Clear();
    state.LineNumber = 0;
    state.TitleGiven = false;
    try {
        S_Conversion(context, sourcePath, outputBase, workers, streams).Run();
    } catch (const std::bad_alloc&) {
        SetResult(state, ResultKind::MemoryFault, "Fault: Memory allocation");
        S_SetFaultReasonIfRoom(state, [&] { SetFaultReason(state, sourcePath, ENOMEM); });
    } catch (const std::exception& error) {
        // Not the memory fault: the result says what it was, so that it can
        // be told and reported as it is.
        SetResult(state, ResultKind::InternalFault, "Fault: Internal error: ", error.what());
        S_SetFaultReasonIfRoom(state, [&] { SetFaultReason(state, sourcePath, error.what()); });
    }
    return state;
}

}  // namespace

const ConversionOutcome& ConvertFile(const ConversionContext& context, const char* sourcePath,
                                     const char* outputBase, PartWorkers workers) {
    return S_ConvertGuarded(context, sourcePath, outputBase, workers, {});
}

const ConversionOutcome& ConvertStream(const ConversionContext& context, int source, const char* sourceName,
                                       DocumentSink& sink) {
    return S_ConvertGuarded(context, sourceName, sourceName, PartWorkers::One, {source, std::nullopt, &sink});
}

const ConversionOutcome& ConvertText(const ConversionContext& context, std::string_view text,
                                     const char* sourceName, DocumentSink& sink) {
    return S_ConvertGuarded(context, sourceName, sourceName, PartWorkers::One, {-1, text, &sink});
}

void PrepareOutputFolder(const std::string& directory) {
    RemoveStaleTemporaries(directory.empty() ? std::string(".") : directory);
}

}  // namespace movrel
