#include "watch.h"

#include <poll.h>
#include <sys/inotify.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_rules.h"
#include "batch_run.h"
#include "ending_signals.h"
#include "engine.h"
#include "index_page.h"
#include "outcome_report.h"

namespace movrel {

namespace {

// A save is a burst of events: they are gathered until none came for this
// long, but never for longer than the second figure, so a file that is
// written without pause is still converted now and then.
constexpr long kQuietMilliseconds = 100;
constexpr long kLongestGatherMilliseconds = 2000;

// Directories are watched rather than files, so a new file renamed over a
// source is seen; IN_MODIFY is left out, as a write in place ends in
// IN_CLOSE_WRITE and a conversion between its writes would be wasted.
// A watched directory that goes away itself says so too.
constexpr std::uint32_t kDirectoryEvents = IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE |
                                           IN_DELETE | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;

// What a watched name stands for besides a source of the list.
constexpr std::size_t kTemplateFile = static_cast<std::size_t>(-1);
constexpr std::size_t kOutputFolder = static_cast<std::size_t>(-2);

// What a file was when last looked at: any write, rename over it or removal changes it.
struct S_Look {
    bool present = false;
    dev_t device = 0;
    ino_t inode = 0;
    off_t size = 0;
    std::int64_t modified = 0;  // nanoseconds
    std::int64_t changed = 0;

    bool operator==(const S_Look&) const = default;
};

S_Look S_LookAt(const std::string& path) {
    struct stat info {};
    S_Look look;
    if (::stat(path.c_str(), &info) != 0) return look;
    look.present = true;
    look.device = info.st_dev;
    look.inode = info.st_ino;
    look.size = info.st_size;
    look.modified = info.st_mtim.tv_sec * 1000000000LL + info.st_mtim.tv_nsec;
    look.changed = info.st_ctim.tv_sec * 1000000000LL + info.st_ctim.tv_nsec;
    return look;
}

struct S_Source {
    std::string line;          // the list line, which is the source's path
    std::string baseName;      // its documents' name below the output folder: the base name, or `name`
    std::string name;          // a walked folder's file: "blog/index"; empty for a list line
    int folderError = 0;       // a walked folder that could not be read
    bool skipped = false;      // a result line, never a source
    bool dirty = true;         // to be converted in the round in hand
    bool changed = false;      // events came for it since the round began
    S_Look seen;               // the file as its last conversion found it
    std::string titleIn;       // the Title its last conversion started with
    std::string titleOut;      // the Title that conversion passed on
    bool carriesTitle = true;  // its last conversion took the title passed on
    std::string result;        // its last result line
    std::vector<std::string> documents;  // those its last conversion wrote
    std::vector<std::string> titles;     // their titles
};

// A name in a watched directory and what hangs on it: a source (or the
// template file) itself, or a folder on its path.
struct S_WatchedName {
    std::string directory;  // as the path names it
    std::string name;
    std::size_t source = kTemplateFile;
    bool onThePath = false;  // a folder of the path, not the file itself
    int watch = -1;          // while the directory cannot be watched
};

// The names to watch for `path`: the file in its directory, and each folder
// of the path in the one above it, as far as the path goes, so that a folder
// removed and made again, moved aside for another or re-pointed as a
// symlink is seen and followed. Nothing for a path that names a directory.
void S_AddNamesOf(const std::string& path, std::size_t source, std::vector<S_WatchedName>& names) {
    std::filesystem::path at(path);
    for (bool onThePath = false; at.has_filename(); onThePath = true) {
        const std::filesystem::path directory = at.parent_path();
        const std::string name = at.filename().string();
        // "." and ".." are never names that come and go.
        if (name != "." && name != "..") {
            S_WatchedName watched;
            watched.directory = directory.empty() ? std::string(".") : directory.string();
            watched.name = name;
            watched.source = source;
            watched.onThePath = onThePath;
            names.push_back(std::move(watched));
        }
        at = directory;
    }
}

bool S_IsDirectory(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

// The kernel's limit of watches a user may hold: the user namespace's own
// figure, which is fs.inotify.max_user_watches outside any; 0 when unknown.
long S_WatchLimit() {
    for (const char* knob : {"/proc/sys/user/max_inotify_watches", "/proc/sys/fs/inotify/max_user_watches"}) {
        std::FILE* const file = std::fopen(knob, "re");
        if (file == nullptr) continue;
        long limit = 0;
        const bool read = std::fscanf(file, "%ld", &limit) == 1;
        std::fclose(file);
        if (read && limit > 0) return limit;
    }
    return 0;
}

void S_TellWatchLimit(const std::string& directory) {
    const long limit = S_WatchLimit();
    const std::string figure = limit > 0 ? std::to_string(limit) + " " : std::string();
    std::fprintf(stderr,
                 "movrel-cli: cannot watch %s and more: the limit of %sinotify watches is reached; raise "
                 "fs.inotify.max_user_watches, for instance with sysctl fs.inotify.max_user_watches=%ld\n",
                 directory.c_str(), figure.c_str(), limit > 262144 ? 2 * limit : 524288L);
}

long S_MillisecondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

timespec S_Milliseconds(long milliseconds) {
    return timespec{milliseconds / 1000, (milliseconds % 1000) * 1000000};
}

// An outcome after the local time: "12:03:07 ::letter: Ok".
void S_TellTimed(const SourceOutcome& outcome, bool quiet) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char clock[16] = "--:--:-- ";
    if (localtime_r(&now, &local) != nullptr) std::strftime(clock, sizeof clock, "%H:%M:%S ", &local);
    TellOutcome(outcome, clock, stdout, quiet);
}

// The temporaries a document is written to before it takes its name.
bool S_IsOwnTemporary(std::string_view name) {
    return name.starts_with(".movrel-") && name.ends_with(".tmp");
}

// Whether two sources of one batch may write a document of the same name:
// base "a" writes a.htm, a1.htm, a2.htm, ..., so "a", "a1" and "a12" may meet.
bool S_MayShareDocuments(std::string_view one, std::string_view other) {
    if (one.size() > other.size()) std::swap(one, other);
    if (!other.starts_with(one)) return false;
    return other.substr(one.size()).find_first_not_of("0123456789") == std::string_view::npos;
}

class S_WatchSession {
  public:
    explicit S_WatchSession(const WatchOptions& options)
        : options_(options), batch_(state_, templates_, options.directory, options.config) {
        for (const std::string& file : options.files) AddSource(BatchSource{file, {}, 0});
        for (const BatchSource& source : options.sources) AddSource(source);
        batch_.StopOnSignal(EndingSignalFlag());
        if (options.tellTemplateWarnings)
            TellTemplateWarnings(options.config, options.configGiven, batch_.CheckTemplates());
        batch_.Start();
    }
    ~S_WatchSession() {
        if (inotify_ >= 0) ::close(inotify_);
    }
    S_WatchSession(const S_WatchSession&) = delete;
    S_WatchSession& operator=(const S_WatchSession&) = delete;

    // Watches are set before the first conversion, so no change made while it
    // runs is missed. False when there is no inotify at all.
    bool StartWatching() {
        inotify_ = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (inotify_ < 0) {
            std::fprintf(stderr, "movrel-cli: cannot watch files: %s\n", std::strerror(errno));
            return false;
        }
        S_AddNamesOf(options_.config, kTemplateFile, watchedNames_);
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (!sources_[i].skipped) S_AddNamesOf(sources_[i].line, i, watchedNames_);
        }
        // Its documents are gone when the output folder is: they are written anew once it is back.
        std::filesystem::path output(options_.directory);
        if (!output.has_filename()) output = output.parent_path();  // "out/"
        S_AddNamesOf(output.string(), kOutputFolder, watchedNames_);
        WatchAll();
        return true;
    }

    // Converts, in list order, every source that changed and every source whose
    // title from the source before it changed. An ending signal stops the file
    // in hand and the rest. Ending signals are let through only meanwhile.
    void ConvertChanged(const sigset_t& letThrough) {
        TakeChanges();
        written_.clear();
        LetEndingSignalsThrough(letThrough);
        std::string passed;
        for (std::size_t i = 0; i < sources_.size() && EndingSignal() == 0; ++i) {
            S_Source& source = sources_[i];
            if (source.skipped) {
                if (!printedSkipped_) S_TellTimed(batch_.Convert(source.line), options_.quiet);
                continue;
            }
            // With Title.Default no source takes the title of the one before.
            if (source.dirty || (source.carriesTitle && source.titleIn != passed)) Convert(i, passed);
            try {
                passed = source.titleOut;
            } catch (const std::bad_alloc&) {
                passed.clear();
                source.dirty = true;
            }
        }
        printedSkipped_ = true;
        HoldEndingSignalsAgain();
        if (EndingSignal() == 0) UpdateIndex();
        TellRound();
    }

    // Blocks in the kernel until a watched name changes, then gathers the
    // events of the same save. False when an ending signal came or waiting failed.
    bool WaitForChanges(const sigset_t& waitMask) {
        if (HasChanges()) return GatherBurst(waitMask);
        while (EndingSignal() == 0) {
            const int ready = WaitReadable(nullptr, waitMask);
            if (ready < 0 && errno != EINTR) {
                std::fprintf(stderr, "movrel-cli: cannot wait for changes: %s\n", std::strerror(errno));
                failed_ = true;
                return false;
            }
            if (ready > 0 && ReadEvents()) return GatherBurst(waitMask);
        }
        return false;
    }

    bool Failed() const { return failed_; }

  private:
    void AddSource(const BatchSource& from) {
        S_Source source;
        source.line = from.line;
        source.skipped = IsSkippedLine(from.line);
        // Documents that may share a name are known by their path below the output folder.
        source.baseName = from.name.empty() ? BaseName(from.line) : from.name;
        source.name = from.name;
        source.folderError = from.folderError;
        sources_.push_back(std::move(source));
    }

    // Watches the directory of every name as its path names it now, and lets
    // go of directories no name leads to any more: one moved aside, or the
    // old target of a re-pointed symlink.
    void WatchAll() {
        std::vector<int> before;
        for (const S_WatchedName& watched : watchedNames_) before.push_back(watched.watch);
        std::vector<std::pair<std::string, int>> looked;  // a directory named twice is watched once
        for (S_WatchedName& watched : watchedNames_) {
            const auto known = std::find_if(looked.begin(), looked.end(), [&](const auto& entry) {
                return entry.first == watched.directory;
            });
            if (known != looked.end()) {
                watched.watch = known->second;
                continue;
            }
            watched.watch = AddWatch(watched.directory);
            looked.emplace_back(watched.directory, watched.watch);
        }
        for (const int watch : before) {
            const bool kept =
                std::any_of(watchedNames_.begin(), watchedNames_.end(),
                            [&](const S_WatchedName& watched) { return watched.watch == watch; });
            if (watch >= 0 && !kept) inotify_rm_watch(inotify_, watch);
        }
    }

    // One watch descriptor for a directory, however many names lead to it;
    // -1 when it cannot be watched. A directory that is not there is no
    // fault: the folder above it tells when it comes.
    int AddWatch(const std::string& directory) {
        const int watch = inotify_add_watch(inotify_, directory.c_str(), kDirectoryEvents);
        if (watch >= 0 || errno == ENOENT || errno == ENOTDIR) return watch;
        if (errno == ENOSPC) {
            if (!toldWatchLimit_) S_TellWatchLimit(directory);
            toldWatchLimit_ = true;
        } else if (std::find(toldDirectories_.begin(), toldDirectories_.end(), directory) ==
                   toldDirectories_.end()) {
            std::fprintf(stderr, "movrel-cli: cannot watch %s: %s\n", directory.c_str(),
                         std::strerror(errno));
            toldDirectories_.push_back(directory);
        }
        return -1;
    }

    // Out of memory is the memory fault of the file in hand, as in a batch;
    // what the watch could not note down makes the source converted again at
    // the next change, and the watch goes on.
    void Convert(std::size_t index, const std::string& titleIn) {
        S_Source& source = sources_[index];
        batch_.SetTitle(titleIn);
        const bool missing = !source.seen.present;
        source.seen = S_LookAt(source.line);
        ForgetNamesFor(index);
        SourceOutcome outcome = batch_.Convert(BatchSource{source.line, source.name, source.folderError});
        // The events of its own documents are read as they come: a batch of
        // many documents would otherwise overflow the queue.
        ReadEvents();
        // A source that stays away reports it once, not at every change around
        // it; so does one passed over, such as the template file.
        const bool unchanged = outcome.result == source.result;
        const bool stillAway = missing && !source.seen.present && unchanged;
        if (!stillAway && !(IsPassedOver(outcome.kind) && unchanged)) S_TellTimed(outcome, options_.quiet);
        source.dirty = false;
        source.carriesTitle = outcome.carriesTitle;
        try {
            source.titleIn = titleIn;
            source.titleOut = batch_.Title();
            written_.insert(written_.end(), outcome.documents.begin(), outcome.documents.end());
        } catch (const std::bad_alloc&) {
            source.dirty = true;
            source.titleIn.clear();
            source.titleOut.clear();
        }
        source.result = std::move(outcome.result);
        source.documents = std::move(outcome.documents);
        source.titles = std::move(outcome.titles);
        MarkLaterSharers(index);
    }

    // As in a fresh batch, the source converted now may take the names that it
    // and the later sources converted after it wrote before; those of earlier
    // sources stay theirs. Without memory for it the names stay as they were.
    void ForgetNamesFor(std::size_t index) {
        try {
            batch_.ForgetWritesOf(sources_[index].line);
            ForEachLaterSharer(index, [&](S_Source& sharer) { batch_.ForgetWritesOf(sharer.line); });
        } catch (const std::bad_alloc&) {
        }
    }

    // Writes the index anew where the round changed it, and tells once why
    // it cannot be written while that stays so. Without memory for it the
    // index waits for the next round.
    void UpdateIndex() {
        if (options_.index.empty()) return;
        try {
            IndexList index;
            std::vector<std::string> lines;
            for (const S_Source& source : sources_) {
                if (source.skipped) continue;
                index.Add(source.line, source.documents, source.titles, options_.directory);
                lines.push_back(source.line);
            }
            std::string fault = IndexRefusal(options_.directory, options_.index, index.Entries(), lines);
            if (fault.empty()) {
                std::string page = IndexPage(batch_.CurrentTemplates(), index.Entries());
                if (indexWritten_ && page == indexPage_) return;
                std::string path = IndexPath(options_.directory, options_.index);
                if (WriteFileWhole(path, page, fault)) {
                    indexPage_ = std::move(page);
                    indexWritten_ = true;
                    indexFault_.clear();
                    written_.push_back(std::move(path));
                    return;
                }
            }
            indexWritten_ = false;
            if (fault != indexFault_) std::fprintf(stderr, "movrel-cli: %s\n", fault.c_str());
            indexFault_ = std::move(fault);
        } catch (const std::bad_alloc&) {
            indexWritten_ = false;
        }
    }

    // The front end hears of every round; a record that finds no memory is
    // made once more, and left out only when that fails too. The hook is
    // called once: it may have taken part of a round before it ran out.
    void TellRound() const {
        if (!options_.afterRound) return;
        for (int attempt = 0; attempt < 2; ++attempt) {
            WatchRound round;
            try {
                round = Round();
            } catch (const std::bad_alloc&) {
                continue;
            }
            try {
                options_.afterRound(round);
            } catch (const std::bad_alloc&) {
            }
            return;
        }
    }

    WatchRound Round() const {
        WatchRound round;
        for (const S_Source& source : sources_)
            round.documents.insert(round.documents.end(), source.documents.begin(), source.documents.end());
        round.written = written_;
        return round;
    }

    // A later source that writes a document of the same name wrote it last in
    // a fresh batch, so it is converted after this one again.
    void MarkLaterSharers(std::size_t index) {
        ForEachLaterSharer(index, [](S_Source& sharer) { sharer.dirty = true; });
    }

    template <typename Action>
    void ForEachLaterSharer(std::size_t index, Action action) {
        for (std::size_t j = index + 1; j < sources_.size(); ++j) {
            if (!sources_[j].skipped && S_MayShareDocuments(sources_[index].baseName, sources_[j].baseName)) {
                action(sources_[j]);
            }
        }
    }

    // What events said since the last round becomes the work of this one.
    void TakeChanges() {
        if (overflowed_) FindChangesByLooking();
        // As a fresh batch tells them at its start (the first one's were told before the watch).
        if (templateChanged_)
            TellTemplateWarnings(options_.config, options_.configGiven, batch_.CheckTemplates());
        for (S_Source& source : sources_) {
            source.dirty = source.dirty || source.changed || templateChanged_;
            source.changed = false;
        }
        templateChanged_ = false;
        overflowed_ = false;
        templateSeen_ = S_LookAt(options_.config);
    }

    // Events were lost: the files themselves tell which changed since they were converted.
    void FindChangesByLooking() {
        pathsMoved_ = true;  // folders may have come and gone meanwhile too
        templateChanged_ = templateChanged_ || S_LookAt(options_.config) != templateSeen_;
        for (S_Source& source : sources_) {
            if (!source.skipped && S_LookAt(source.line) != source.seen) source.changed = true;
        }
    }

    bool HasChanges() const {
        if (overflowed_ || templateChanged_) return true;
        for (const S_Source& source : sources_) {
            if (source.changed) return true;
        }
        return false;
    }

    // Reads every queued event; true when one of them concerns a watched name.
    bool ReadEvents() {
        char* const block = events_;
        bool relevant = false;
        for (;;) {
            const ssize_t got = ::read(inotify_, block, sizeof events_);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) break;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(block + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                relevant = Mark(*event) || relevant;
            }
        }
        // A folder on a path came or went: the path now leads elsewhere. Without
        // memory for it, the next events try again.
        if (pathsMoved_) {
            try {
                WatchAll();
                pathsMoved_ = false;
            } catch (const std::bad_alloc&) {
            }
        }
        return relevant;
    }

    bool Mark(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            overflowed_ = true;
            return true;
        }
        if (event.mask & (IN_DELETE_SELF | IN_MOVE_SELF)) {
            bool relevant = false;
            for (const S_WatchedName& watched : watchedNames_) {
                if (watched.watch == event.wd) relevant = MarkChanged(watched) || relevant;
            }
            pathsMoved_ = pathsMoved_ || relevant;
            return relevant;
        }
        if (event.len == 0) return false;
        const std::string_view name(event.name, strnlen(event.name, event.len));
        if (S_IsOwnTemporary(name)) return false;
        bool relevant = false;
        for (const S_WatchedName& watched : watchedNames_) {
            if (watched.watch != event.wd || watched.name != name) continue;
            pathsMoved_ = pathsMoved_ || watched.onThePath || watched.source == kOutputFolder;
            relevant = MarkChanged(watched) || relevant;
        }
        return relevant;
    }

    // What a change to `watched` calls for; true when it calls for a conversion.
    bool MarkChanged(const S_WatchedName& watched) {
        if (watched.source == kTemplateFile) {
            templateChanged_ = true;
        } else if (watched.source == kOutputFolder) {
            // Written anew once it is there again; meanwhile every write would fail.
            if (!S_IsDirectory(options_.directory)) return false;
            for (S_Source& source : sources_) source.changed = true;
        } else {
            sources_[watched.source].changed = true;
        }
        return true;
    }

    int WaitReadable(const timespec* timeout, const sigset_t& waitMask) {
        pollfd ready{inotify_, POLLIN, 0};
        return ::ppoll(&ready, 1, timeout, &waitMask);
    }

    bool GatherBurst(const sigset_t& waitMask) {
        timespec start{};
        clock_gettime(CLOCK_MONOTONIC, &start);
        timespec lastRelevant = start;
        while (EndingSignal() == 0) {
            const long quietLeft = kQuietMilliseconds - S_MillisecondsSince(lastRelevant);
            const long gatherLeft = kLongestGatherMilliseconds - S_MillisecondsSince(start);
            const long wait = std::min(quietLeft, gatherLeft);
            if (wait <= 0) return true;
            const timespec timeout = S_Milliseconds(wait);
            const int ready = WaitReadable(&timeout, waitMask);
            if (ready < 0 && errno != EINTR) return true;
            if (ready > 0 && ReadEvents()) clock_gettime(CLOCK_MONOTONIC, &lastRelevant);
        }
        return false;
    }

    const WatchOptions& options_;
    std::vector<S_Source> sources_;
    std::vector<S_WatchedName> watchedNames_;
    std::vector<std::string> written_;  // documents written in the round in hand
    int inotify_ = -1;
    bool printedSkipped_ = false;
    bool failed_ = false;
    bool overflowed_ = false;
    bool templateChanged_ = false;
    // The events as read: in the session, which is on the heap, as the
    // watch's stack may be small (ulimit -s) and this is far the largest buffer.
    alignas(inotify_event) char events_[16384];
    bool pathsMoved_ = false;      // a folder on a watched path came or went
    bool toldWatchLimit_ = false;  // told once, not for every folder past it
    std::vector<std::string> toldDirectories_;
    std::string indexPage_;      // as last written
    bool indexWritten_ = false;  // indexPage_ is what the file holds
    std::string indexFault_;     // why the index was last not written, as told
    S_Look templateSeen_;
    ConversionState state_;
    TemplateSet templates_;
    BatchRun batch_;  // the whole session is one batch: a source may replace only its own documents
};

}  // namespace

int RunWatch(const WatchOptions& options) {
    // Held back except while converting and while waiting in ppoll.
    const sigset_t letThrough = HoldEndingSignals();
    const auto session = std::make_unique<S_WatchSession>(options);
    if (!session->StartWatching()) return 1;
    do {
        session->ConvertChanged(letThrough);
    } while (EndingSignal() == 0 && session->WaitForChanges(letThrough));
    return session->Failed() ? 1 : 128 + EndingSignal();
}

}  // namespace movrel
