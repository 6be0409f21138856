// Converts one source text file into one or more documents and leaves its
// one-line result in StatusText. This is the engine's single entry point.
#pragma once

namespace movrel {

struct ConversionState;
class DocumentSink;
class TemplateSet;

// The configuration file, read from the current directory for every source
// (in a batch, only again once it changed: TemplateCache).
inline constexpr const char* kConfigFileName = "movreld.txt";

// Whether parts of a source are translated ahead on helper threads: when the
// source is large enough to gain by it, never, or always. The documents, and
// the order they are written in, are the same either way.
enum class PartWorkers { Automatic, One, Several };

// Converts `sourcePath` into `outputBase`.htm, `outputBase`1.htm, ... (one per
// end-of-part marker and one more), with the templates read afresh from
// `configPath`, or as the batch's state.TemplateFile holds them while that
// file is unchanged. Never throws; every outcome is a message in StatusText: "Ok",
// "Ok (split to N files)", "Stopped" or a fault, and FaultReason holds the
// words for a fault where there are more to say.
void ConvertFile(ConversionState& state, TemplateSet& templates, const char* sourcePath,
                 const char* outputBase, PartWorkers workers = PartWorkers::Automatic,
                 const char* configPath = kConfigFileName);

// Converts the text read from the open descriptor `source` as it comes (a
// pipe: read once, its length unknown, on this thread alone) and hands its
// documents to `sink` in part order, each whole. `sourceName` stands for the
// source and the documents in the result line ("Fault: Writing -"). The
// first document the sink fails to take ends the conversion. Otherwise as
// ConvertFile; the descriptor stays open.
void ConvertStream(ConversionState& state, TemplateSet& templates, int source, const char* sourceName,
                   DocumentSink& sink, const char* configPath = kConfigFileName);

}  // namespace movrel
