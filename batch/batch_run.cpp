#include "batch_run.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstring>
#include <new>
#include <string_view>
#include <utility>

#include "batch_rules.h"
#include "engine.h"
#include "run_scan_setting.h"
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
    // Device and inode are compared, not the text of the paths, so another spelling or a link to
    // the template file is recognised. A source that stat cannot find is not the template file and
    // goes on to the conversion, which reports it.
    struct stat source {};
    return config != nullptr && ::stat(path.c_str(), &source) == 0 && source.st_dev == config->st_dev &&
           source.st_ino == config->st_ino;
}

// A message as StatusText would hold it: its first kStatusCapacity bytes.
std::string S_Cut(std::string message) {
    if (message.size() > kStatusCapacity) message.resize(kStatusCapacity);
    return message;
}

// The title Title.Default gives the source `baseName`: each "$name" in it
// replaced by the name, escaped.
std::string S_TitleByName(std::string_view titleDefault, std::string_view baseName) {
    return ReplacedAll(titleDefault, "$name", EscapedName(baseName));
}

// A title that a source without "$title" would have been given anyway is
// carried in name only.
bool S_IsCarried(const std::string& title) {
    return !title.empty() && title != "Untitled";
}

// Tells of a title carried into a source that sets none. Without memory for
// the words the outcome goes without.
void S_TellCarriedTitle(SourceOutcome& outcome, const std::string& carried) {
    try {
        outcome.warnings.insert(outcome.warnings.begin(), outcome.line +
                                                              ": warning: no $title; the title \"" + carried +
                                                              "\" is carried from an earlier file");
    } catch (const std::bad_alloc&) {
    }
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
    if (titles != nullptr) titles->emplace_back(state_.Title);
}

BatchRun::BatchRun(ConversionState& state, TemplateSet& templates, std::string directory, std::string config)
    : state_(state), templates_(templates), directory_(std::move(directory)), config_(std::move(config)) {}

void BatchRun::Start() {
    names_.Clear();
    madeFolder_.clear();
    PrepareOutputDirectory(directory_);
    // A setting that cannot be honoured never gets this far: the front ends
    // refuse it when they start.
    if (const RunScanSetting scan = RunScanSettingOfThisRun(); scan.given)
        templates_.LimitRunScan(scan.limit);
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
    return Convert(line, {}, 0);
}

SourceOutcome BatchRun::Convert(const BatchSource& source) {
    return Convert(source.line, source.name, source.folderError);
}

SourceOutcome BatchRun::Convert(const std::string& line, const std::string& treeName, int folderError) {
    SourceOutcome outcome;
    std::string baseName;
    // Every allocation comes before the conversion, so a failed one is this
    // file's memory fault and never loses the result of documents written.
    try {
        baseName = BaseName(line);
        outcome.line = line;
        const bool skipped = IsSkippedLine(line, baseName);
        if (skipped || (folderError == 0 && S_IsTemplateFile(line, templateFile_.LookAt(config_.c_str())))) {
            outcome.kind = skipped ? ResultKind::PassedOver : ResultKind::TemplateFile;
            outcome.result = line;
            return outcome;
        }
        const std::string& name = treeName.empty() ? baseName : treeName;
        const std::string shown = treeName.empty() ? baseName : ShownName(treeName);
        outcome.result.reserve(shown.size() + 4 + kStatusCapacity);
        const std::string outputBase = OutputBase(directory_, name);
        if (folderError != 0) {
            outcome.kind = ResultKind::ReadFault;
            MakeResultLine(outcome.result, shown, S_Cut("Fault: Reading " + line));
            outcome.faultReason = line + ": " + std::strerror(folderError);
            return outcome;
        }
        if (std::string reason; !MakeFolderFor(name, reason)) {
            outcome.kind = ResultKind::WriteFault;
            MakeResultLine(outcome.result, shown, S_Cut("Fault: Writing " + outputBase));
            outcome.faultReason = std::move(reason);
            return outcome;
        }
        const bool stream = streamSink_ != nullptr && line == streamName_;
        // The carried title goes in, or the one by name where the templates
        // give it, and the one the source leaves comes out.
        SetName(state_.Title, title_);
        // The template file is read here, once for the source: its title by
        // name is known before the first line, and the conversion takes the
        // set as read. Where it cannot be read, the conversion reads it again
        // and words the fault.
        const bool loaded = templateFile_.Load(templates_, config_.c_str());
        const bool byName = loaded && StartTitleByName(baseName, !stream);
        const std::string carried = byName ? std::string() : std::string(state_.Title);
        recorder_.written = &outcome.documents;
        recorder_.titles = &outcome.titles;
        const ConversionContext context{state_,        templates_,  loaded ? nullptr : config_.c_str(),
                                        observer_,     stopSignal_, &recorder_,
                                        &templateFile_};
        if (stream) {
            ConvertStream(context, streamSource_, line.c_str(), *streamSink_);
        } else {
            ConvertFile(context, line.c_str(), outputBase.c_str());
        }
        SetName(title_, state_.Title);
        ConversionOutcome& result = state_;
        recorder_.written = nullptr;
        recorder_.titles = nullptr;
        outcome.kind = result.Result;
        MakeResultLine(outcome.result, shown, result.StatusText);
        outcome.faultReason.swap(result.FaultReason);
        result.FaultReason.clear();
        outcome.carriesTitle = !byName;
        S_TakeWarnings(outcome, state_.Warnings);
        if (!byName && !state_.TitleGiven && S_IsCarried(carried) &&
            (IsSuccess(outcome.kind) || !outcome.documents.empty()))
            S_TellCarriedTitle(outcome, carried);
    } catch (const std::bad_alloc&) {
        recorder_.written = nullptr;
        recorder_.titles = nullptr;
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
            MakeResultLine(outcome.result, treeName.empty() ? baseName : ShownName(treeName),
                           "Fault: Memory allocation");
        } catch (const std::bad_alloc&) {
            outcome.kind = ResultKind::MemoryFault;
            outcome.result.clear();
        }
    }
    return outcome;
}

namespace {

// The warnings among `findings` of the template file, or -1 when it cannot be read.
int S_CountWarnings(const std::vector<ConfigFinding>& findings) {
    int warnings = 0;
    for (const ConfigFinding& finding : findings) {
        if (finding.issue == ConfigIssue::CannotOpen) return -1;
        if (finding.warning) ++warnings;
    }
    return warnings;
}

}  // namespace

int BatchRun::CheckTemplates() {
    try {
        return S_CountWarnings(CheckConfigWith(templates_, [this](LoadListener& listener) {
            return templateFile_.Load(templates_, config_.c_str(), &listener);
        }));
    } catch (const std::bad_alloc&) {
        return -1;
    }
}

const TemplateSet* BatchRun::CurrentTemplates() {
    return templateFile_.Load(templates_, config_.c_str()) ? &templates_ : nullptr;
}

bool BatchRun::StartTitleByName(const std::string& baseName, bool named) {
    const std::string_view titleDefault = templates_.View(Section::TitleDefault);
    if (titleDefault.empty()) return false;
    // Standard input has no name to give: it starts untitled, as nothing carries.
    SetName(state_.Title, named ? S_TitleByName(titleDefault, baseName).c_str() : "");
    return true;
}

bool BatchRun::MakeFolderFor(const std::string& name, std::string& reason) {
    const std::size_t slash = name.rfind('/');
    if (slash == std::string::npos) return true;
    const std::string_view folder(name.data(), slash);
    if (folder == madeFolder_) return true;
    if (!MakeFolderBelow(directory_, folder, reason)) return false;
    madeFolder_ = folder;
    return true;
}

int CountTemplateWarnings(const std::string& config) {
    try {
        return S_CountWarnings(CheckConfig(config.c_str()));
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
        // The outcome is handed over by reference and dropped after the call, so the receiver may
        // move its strings out but must not keep its address.
        finished(outcome);
    }
}

void RunBatch(BatchRun& batch, const std::function<bool(BatchSource& source)>& next,
              const std::function<void(SourceOutcome& outcome)>& finished) {
    batch.Start();
    BatchSource source;
    while (next(source)) {
        SourceOutcome outcome = batch.Convert(source);
        finished(outcome);
    }
}

}  // namespace movrel
