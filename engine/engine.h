// The engine as its front ends use it, the one header they include:
// converting a source path, an open descriptor or a text in memory into
// documents (files of their own, or a document sink), with the templates,
// the record, an observer and the batch's record of documents, which the
// front end owns; the template file's check and description; and the words
// for a fault. Whatever else lies in engine/ is the engine's own.
#pragma once

#include <csignal>
#include <string>
#include <string_view>

#include "config_check.h"
#include "conversion_state.h"
#include "document_record.h"
#include "document_sink.h"
#include "template_cache.h"
#include "template_set.h"
#include "text_helpers.h"

namespace movrel {

// The configuration file, read from the current directory for every source
// (in a batch, only again once it changed: TemplateCache).
inline constexpr const char* kConfigFileName = "movreld.txt";

// Whether parts of a source are translated ahead on helper threads: when the
// source is large enough to gain by it, never, or always. The documents, and
// the order they are written in, are the same either way.
enum class PartWorkers { Automatic, One, Several };

// How a front end follows a conversion and stops it; called on the thread
// that converts, with where the conversion stands.
class ConversionObserver {
  public:
    // The figures changed where no line follows to tell them: a conversion
    // began, or a part translated ahead was taken whole.
    virtual void ProgressChanged(const ConversionProgress& progress) = 0;
    // After every translated line, and every 10 ms while the conversion
    // waits for a helper thread or for a pipe's data. True stops the file in
    // hand there: its part in hand is not written, and it ends "Stopped".
    virtual bool AfterLine(const ConversionProgress& progress) = 0;

  protected:
    ~ConversionObserver() = default;
};

// What one conversion works with: the record and the template set of the
// batch that runs it, the template file, and what ties it to that batch and
// its front end, each of which may be left out.
struct ConversionContext {
    ConversionState& state;
    TemplateSet& templates;
    // Where the templates are read from; none: `templates` as they are.
    const char* configPath = kConfigFileName;
    // Follows the conversion and may stop it; none: nothing to serve.
    ConversionObserver* observer = nullptr;
    // A flag that a signal handler sets: once it is not 0, the file in hand
    // stops after its line as on a stop the observer asks for. Looked at
    // without a call, so a front end with no window leaves `observer` out.
    const volatile std::sig_atomic_t* stopSignal = nullptr;
    // The running batch's record of who wrote which document; none outside
    // a batch, where every document may be replaced.
    DocumentRecord* documents = nullptr;
    // The running batch's knowledge of the template file it read, so an
    // unchanged file is not read again for every source; none outside a
    // batch, where every source reads it.
    TemplateCache* templateFile = nullptr;
};

// Converts `sourcePath` into `outputBase`.htm, `outputBase`1.htm, ... (one per
// end-of-part marker and one more), with the templates read afresh from the
// context's template file, or as its TemplateCache holds them while that file
// is unchanged. Every source starts without an author. The state's Title is the one in force when the source
// begins, and the conversion leaves there the one in force where it ends.
// Never throws; every outcome is a message in StatusText: "Ok", "Ok (split
// to N files)", "Stopped" or a fault, and FaultReason holds the words for a
// fault where there are more to say. Returns the state's outcome.
const ConversionOutcome& ConvertFile(const ConversionContext& context, const char* sourcePath,
                                     const char* outputBase, PartWorkers workers = PartWorkers::Automatic);

// Converts `text`, held in memory, and hands its documents to `sink` as
// ConvertStream does; `sourceName` stands for the source in the result line.
const ConversionOutcome& ConvertText(const ConversionContext& context, std::string_view text,
                                     const char* sourceName, DocumentSink& sink);

// Readies `directory` (the current one when empty) for the documents of a
// batch, once before its first: the temporaries that killed runs left there
// go, and those of runs that may still go on stay.
void PrepareOutputFolder(const std::string& directory);

// Writes `bytes` as the file `name` the way a document is replaced (see
// document_writer.h), for what a batch writes besides documents (its index).
// False, with the path and why in `fault`, when it could not be written whole.
bool WriteFileWhole(const std::string& name, std::string_view bytes, std::string& fault);

// The fastest run scan this processor has, for a front end that lets the
// user force one (MOVREL_SCAN); the line pass chooses by the same.
RunScan MachineRunScan();

// Converts the text read from the open descriptor `source` as it comes (a
// pipe: read once, its length unknown, on this thread alone) and hands its
// documents to `sink` in part order, each whole. `sourceName` stands for the
// source and the documents in the result line ("Fault: Writing -"). The
// first document the sink fails to take ends the conversion. Otherwise as
// ConvertFile; the descriptor stays open.
const ConversionOutcome& ConvertStream(const ConversionContext& context, int source, const char* sourceName,
                                       DocumentSink& sink);

}  // namespace movrel
