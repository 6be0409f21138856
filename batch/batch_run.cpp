#include "batch_run.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "batch_rules.h"
#include "engine.h"
#include "source_warnings.h"

namespace movrel {

namespace {

// The source's warnings in their words. Without memory for them the outcome
// goes without: the documents are written and the result stands.
void S_TakeWarnings(SourceOutcome& outcome, const SourceWarnings& warnings) {
    if (warnings.Total == 0) return;
    try {
        outcome.warnings = SourceWarningLines(outcome.line, warnings);
    } catch (const std::bad_alloc&) {
        outcome.warnings.clear();
    }
}

// IsTemplateFile, with the template file's status at hand (null: it has
// none, so no source is it). The look that gave it also serves the source's
// load of the templates, so the file is looked at once a source.
bool S_IsTemplateFile(const std::string& path, const struct stat* config) {
    struct stat source {};
    return config != nullptr && ::stat(path.c_str(), &source) == 0 && source.st_dev == config->st_dev &&
           source.st_ino == config->st_ino;
}

}  // namespace

bool IsSuccess(ResultKind kind) {
    return kind == ResultKind::Ok || kind == ResultKind::OkSplit;
}

bool IsPassedOver(ResultKind kind) {
    return kind == ResultKind::PassedOver || kind == ResultKind::TemplateFile;
}

bool IsTemplateFile(const std::string& path, const std::string& config) {
    struct stat templates {};
    return S_IsTemplateFile(path, ::stat(config.c_str(), &templates) == 0 ? &templates : nullptr);
}

std::string BatchRun::Recorder::EarlierWriter(const std::string& document, const char* source) {
    return names_.EarlierWriter(document, source);
}

void BatchRun::Recorder::Wrote(const std::string& document, const char* source) {
    names_.Wrote(document, source);
    if (written != nullptr) written->push_back(document);
}

BatchRun::BatchRun(ConversionState& state, TemplateSet& templates, std::string directory, std::string config)
    : state_(state), templates_(templates), directory_(std::move(directory)), config_(std::move(config)) {}

void BatchRun::Start() {
    names_.Clear();
    PrepareOutputDirectory(directory_);
}

void BatchRun::ReadStream(std::string name, int source, DocumentSink& sink) {
    streamName_ = std::move(name);
    streamSource_ = source;
    streamSink_ = &sink;
}

void BatchRun::ForgetWritesOf(const std::string& source) {
    names_.ForgetWritesOf(source);
}

void BatchRun::SetTitle(std::string_view title) {
    const std::size_t length = std::min(title.size(), kNameCapacity);
    // An empty view may have no bytes behind it at all, which memcpy must not be given.
    if (length > 0) std::memcpy(title_, title.data(), length);
    title_[length] = '\0';
}

SourceOutcome BatchRun::Convert(const std::string& line) {
    SourceOutcome outcome;
    std::string baseName;
    // Every allocation comes before the conversion, so a failed one is this
    // file's memory fault and never loses the result of documents written.
    try {
        baseName = BaseName(line);
        outcome.line = line;
        const bool skipped = IsSkippedLine(line, baseName);
        if (skipped || S_IsTemplateFile(line, templateFile_.LookAt(config_.c_str()))) {
            outcome.kind = skipped ? ResultKind::PassedOver : ResultKind::TemplateFile;
            outcome.result = line;
            return outcome;
        }
        outcome.result.reserve(baseName.size() + 4 + kStatusCapacity);
        const std::string outputBase = OutputBase(directory_, baseName);
        recorder_.written = &outcome.documents;
        const ConversionContext context{state_,      templates_, config_.c_str(), observer_,
                                        stopSignal_, &recorder_, &templateFile_};
        // The carried title goes in, and the one the source leaves comes out.
        SetName(state_.Title, title_);
        if (streamSink_ != nullptr && line == streamName_) {
            ConvertStream(context, streamSource_, line.c_str(), *streamSink_);
        } else {
            ConvertFile(context, line.c_str(), outputBase.c_str());
        }
        SetName(title_, state_.Title);
        ConversionOutcome& result = state_;
        recorder_.written = nullptr;
        outcome.kind = result.Result;
        MakeResultLine(outcome.result, baseName, result.StatusText);
        outcome.faultReason.swap(result.FaultReason);
        result.FaultReason.clear();
        S_TakeWarnings(outcome, state_.Warnings);
    } catch (const std::bad_alloc&) {
        recorder_.written = nullptr;
        // A line to pass over stays one; a second failure leaves no room for
        // the words, and the result stays empty.
        try {
            if (IsSkippedLine(line) || IsTemplateFile(line, config_)) {
                outcome.kind = IsSkippedLine(line) ? ResultKind::PassedOver : ResultKind::TemplateFile;
                outcome.result = line;
                return outcome;
            }
            outcome.kind = ResultKind::MemoryFault;
            if (baseName.empty()) baseName = BaseName(line);
            MakeResultLine(outcome.result, baseName, "Fault: Memory allocation");
        } catch (const std::bad_alloc&) {
            outcome.kind = ResultKind::MemoryFault;
            outcome.result.clear();
        }
    }
    return outcome;
}

int CountTemplateWarnings(const std::string& config) {
    try {
        int warnings = 0;
        for (const ConfigFinding& finding : CheckConfig(config.c_str())) {
            if (finding.issue == ConfigIssue::CannotOpen) return -1;
            if (finding.warning) ++warnings;
        }
        return warnings;
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

void RunBatch(BatchRun& batch, const std::function<bool(std::string& line)>& next,
              const std::function<void(SourceOutcome& outcome)>& finished) {
    batch.Start();
    std::string line;
    while (next(line)) {
        SourceOutcome outcome = batch.Convert(line);
        finished(outcome);
    }
}

}  // namespace movrel
