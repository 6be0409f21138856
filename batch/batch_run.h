// The batch loop every front end runs: the window over its list, the command
// line over its arguments, the watch over its sources round after round. A
// front end only says where the lines come from and where the outcomes go.
#pragma once

#include <csignal>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "batch_names.h"
#include "engine.h"

namespace movrel {

class DocumentSink;
class TemplateSet;

// Whether `path` is the template file `config`, however either is written:
// the same device and inode.
bool IsTemplateFile(const std::string& path, const std::string& config);

// Ok, whole or split.
bool IsSuccess(ResultKind kind);
// Nothing was converted and the line stays as it was.
bool IsPassedOver(ResultKind kind);

// A source as a batch takes it: a list line, or a file found in a walked
// folder (movrel-cli -r), whose `name` names its documents below the output
// folder, without extension ("blog/index" for blog/index.txt). A list line
// has no name: its documents take its BaseName. A `folderError` tells of a
// walked folder that could not be read, which `line` then names.
struct BatchSource {
    std::string line;
    std::string name;
    int folderError = 0;
};

// One finished list line, as the front end shows it.
struct SourceOutcome {
    std::string line;  // the list line as it came
    ResultKind kind = ResultKind::PassedOver;
    std::string result;                  // the line that replaces it: the line itself when passed over
    std::string faultReason;             // the words of a fault, where the engine has more to say
    std::vector<std::string> documents;  // those its conversion wrote, in part order ("out/a1.htm")
    std::vector<std::string> titles;     // the title of each of them
    std::vector<std::string> warnings;   // about the source, one line each
    // Whether its title passed on to the next source: the templates have no
    // Title.Default, so a source without "$title" takes the one before.
    bool carriesTitle = true;
};

// One batch over the conversion record and the template set of the front
// end that runs it, which outlive it.
class BatchRun {
  public:
    BatchRun(ConversionState& state, TemplateSet& templates, std::string directory,
             std::string config = kConfigFileName);

    // A new batch: the output directory is readied, the documents earlier
    // batches wrote may be replaced, and MOVREL_SCAN, when set, limits the
    // run scan of the templates (run_scan_setting.h).
    void Start();

    // Converts the file `line` names, or passes the line over.
    SourceOutcome Convert(const std::string& line);
    // The same for a source of any kind; the folders its name leads through
    // are made below the output folder as needed.
    SourceOutcome Convert(const BatchSource& source);

    // From now on the line `name` stands for the open descriptor `source`
    // (standard input), read as it comes, and its documents go to `sink`,
    // which must outlive the batch, instead of into the directory.
    void ReadStream(std::string name, int source, DocumentSink& sink);

    // Before `source` is converted again in the same batch (a watch's next
    // round): the documents it wrote may be written anew, by it or another.
    void ForgetWritesOf(const std::string& source);

    // Who follows each conversion, and the flag its signal handler sets
    // (ConversionContext); neither by default.
    void FollowWith(ConversionObserver* observer) { observer_ = observer; }
    void StopOnSignal(const volatile std::sig_atomic_t* flag) { stopSignal_ = flag; }

    // The title the format carries from source to source: each conversion
    // starts with it, and the one in force where its source ends takes its
    // place. Empty when the batch starts; a front end may carry one in (at
    // most 256 characters are kept).
    const char* Title() const { return title_; }
    void SetTitle(std::string_view title);

    // The warnings --check-config has for the template file, as a batch
    // tells them at its start (see CountTemplateWarnings), found while the
    // file is read for the batch's first source: the file is read once.
    int CheckTemplates();

    // What the batch knows of its template file.
    const TemplateCache& TemplateFile() const { return templateFile_; }

    // The templates as the template file holds them now, for what the batch
    // writes besides documents; null when it cannot be read.
    const TemplateSet* CurrentTemplates();

    const std::string& Directory() const { return directory_; }
    const std::string& Config() const { return config_; }

  private:
    SourceOutcome Convert(const std::string& line, const std::string& treeName, int folderError);
    // Makes the folder below the output folder that the documents `name`
    // go into, unless it is the one made last.
    bool MakeFolderFor(const std::string& name, std::string& reason);

    // The batch's record as the engine sees it, which also keeps the
    // documents of the conversion in hand for its outcome.
    class Recorder final : public DocumentRecord {
      public:
        Recorder(BatchNames& names, const ConversionState& state) : names_(names), state_(state) {}
        std::string EarlierWriter(const std::string& document, const char* source) override;
        void Wrote(const std::string& document, const char* source) override;
        std::vector<std::string>* written = nullptr;
        std::vector<std::string>* titles = nullptr;  // a document's title is settled once it is written

      private:
        BatchNames& names_;
        const ConversionState& state_;
    };

    // Starts the source `baseName` with the title Title.Default gives it,
    // or with none where it is not `named` (standard input); false, and the
    // title as it was, where the templates have no Title.Default.
    bool StartTitleByName(const std::string& baseName, bool named);

    ConversionState& state_;
    TemplateSet& templates_;
    char title_[kNameCapacity + 1] = {};
    ConversionObserver* observer_ = nullptr;
    const volatile std::sig_atomic_t* stopSignal_ = nullptr;
    std::string directory_;
    std::string config_;
    BatchNames names_;
    Recorder recorder_{names_, state_};
    std::string streamName_;
    int streamSource_ = -1;
    DocumentSink* streamSink_ = nullptr;
    TemplateCache templateFile_;  // the template file is read again only once it changed
    std::string madeFolder_;      // the folder below the output folder made last, which stays
};

// The warnings --check-config has for the template file `config`, as a batch
// tells them at its start; -1 when the file cannot be read (each conversion
// says so) or the check finds no memory (it is then left out).
int CountTemplateWarnings(const std::string& config);

// Converts the lines `next` gives, in order, until it gives none, and hands
// each outcome to `finished` as soon as it is known.
void RunBatch(BatchRun& batch, const std::function<bool(std::string& line)>& next,
              const std::function<void(SourceOutcome& outcome)>& finished);
// The same for sources of any kind.
void RunBatch(BatchRun& batch, const std::function<bool(BatchSource& source)>& next,
              const std::function<void(SourceOutcome& outcome)>& finished);

}  // namespace movrel
