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
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_rules.h"
#include "batch_run.h"
#include "conversion_state.h"
#include "ending_signals.h"
#include "outcome_report.h"
#include "template_set.h"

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
constexpr std::uint32_t kDirectoryEvents =
    IN_CLOSE_WRITE | IN_MOVED_TO | IN_MOVED_FROM | IN_CREATE | IN_DELETE | IN_ATTRIB | IN_ONLYDIR;

constexpr std::size_t kTemplateFile = static_cast<std::size_t>(-1);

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
    std::string line;                    // the list line, which is the source's path
    std::string baseName;                // names its documents
    bool skipped = false;                // a result line, never a source
    bool dirty = true;                   // to be converted in the round in hand
    bool changed = false;                // events came for it since the round began
    S_Look seen;                         // the file as its last conversion found it
    std::string titleIn;                 // the Title its last conversion started with
    std::string titleOut;                // the Title that conversion passed on
    std::string result;                  // its last result line
    std::vector<std::string> documents;  // those its last conversion wrote
};

// A file name in a watched directory, and the source (or the template file) it is.
struct S_WatchedName {
    int watch = -1;
    std::string name;
    std::size_t source = kTemplateFile;
};

long S_MillisecondsSince(const timespec& start) {
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return (now.tv_sec - start.tv_sec) * 1000 + (now.tv_nsec - start.tv_nsec) / 1000000;
}

timespec S_Milliseconds(long milliseconds) {
    return timespec{milliseconds / 1000, (milliseconds % 1000) * 1000000};
}

// An outcome after the local time: "12:03:07 ::letter: Ok".
void S_TellTimed(const SourceOutcome& outcome) {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    char clock[16] = "--:--:-- ";
    if (localtime_r(&now, &local) != nullptr) std::strftime(clock, sizeof clock, "%H:%M:%S ", &local);
    TellOutcome(outcome, clock);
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

// The directory to watch for `path` and the name the path has in it; an
// empty name when the path names a directory.
void S_SplitPath(std::string_view path, std::string& directory, std::string& name) {
    const std::size_t slash = path.rfind('/');
    if (slash == std::string_view::npos) {
        directory = ".";
        name = path;
    } else {
        directory = slash == 0 ? std::string("/") : std::string(path.substr(0, slash));
        name = path.substr(slash + 1);
    }
}

class S_WatchSession {
  public:
    explicit S_WatchSession(const WatchOptions& options)
        : options_(options), batch_(state_, templates_, options.directory, options.config) {
        for (const std::string& file : options.files) {
            S_Source source;
            source.line = file;
            source.skipped = IsSkippedLine(file);
            source.baseName = BaseName(file);
            sources_.push_back(std::move(source));
        }
        state_.ProcessMessages = StopOnEndingSignal;
        state_.ProcessMessagesContext = &state_;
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
        Watch(options_.config, kTemplateFile);
        for (std::size_t i = 0; i < sources_.size(); ++i) {
            if (!sources_[i].skipped) Watch(sources_[i].line, i);
        }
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
                if (!printedSkipped_) S_TellTimed(batch_.Convert(source.line));
                continue;
            }
            if (source.dirty || source.titleIn != passed) Convert(i, passed);
            passed = source.titleOut;
        }
        printedSkipped_ = true;
        HoldEndingSignalsAgain();
        if (options_.afterRound) options_.afterRound(Round());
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
    void Watch(const std::string& path, std::size_t source) {
        S_WatchedName watched;
        watched.source = source;
        std::string directory;
        S_SplitPath(path, directory, watched.name);
        if (watched.name.empty()) return;
        watched.watch = inotify_add_watch(inotify_, directory.c_str(), kDirectoryEvents);
        if (watched.watch < 0) {
            std::fprintf(stderr, "movrel-cli: cannot watch %s: %s\n", directory.c_str(),
                         std::strerror(errno));
            return;
        }
        // One directory named in two ways gets one watch descriptor, so names match by descriptor.
        watchedNames_.push_back(std::move(watched));
    }

    void Convert(std::size_t index, const std::string& titleIn) {
        S_Source& source = sources_[index];
        SetName(state_.Title, titleIn.c_str());
        const bool missing = !source.seen.present;
        source.seen = S_LookAt(source.line);
        // As in a fresh batch, this source may take the names that it and the
        // later sources converted after it wrote before; those of earlier sources stay theirs.
        batch_.ForgetWritesOf(source.line);
        ForEachLaterSharer(index, [&](S_Source& sharer) { batch_.ForgetWritesOf(sharer.line); });
        SourceOutcome outcome = batch_.Convert(source.line);
        // The events of its own documents are read as they come: a batch of
        // many documents would otherwise overflow the queue.
        ReadEvents();
        source.titleIn = titleIn;
        source.titleOut = state_.Title;
        source.dirty = false;
        // A source that stays away reports it once, not at every change around it.
        if (!missing || source.seen.present || outcome.result != source.result) S_TellTimed(outcome);
        source.result = std::move(outcome.result);
        written_.insert(written_.end(), outcome.documents.begin(), outcome.documents.end());
        source.documents = std::move(outcome.documents);
        MarkLaterSharers(index);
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
        alignas(inotify_event) char block[16384];
        bool relevant = false;
        for (;;) {
            const ssize_t got = ::read(inotify_, block, sizeof block);
            if (got < 0 && errno == EINTR) continue;
            if (got <= 0) return relevant;
            for (ssize_t at = 0; at < got;) {
                const auto* event = reinterpret_cast<const inotify_event*>(block + at);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
                relevant = Mark(*event) || relevant;
            }
        }
    }

    bool Mark(const inotify_event& event) {
        if (event.mask & IN_Q_OVERFLOW) {
            overflowed_ = true;
            return true;
        }
        if (event.len == 0) return false;
        const std::string_view name(event.name, strnlen(event.name, event.len));
        if (S_IsOwnTemporary(name)) return false;
        bool relevant = false;
        for (const S_WatchedName& watched : watchedNames_) {
            if (watched.watch != event.wd || watched.name != name) continue;
            if (watched.source == kTemplateFile) {
                templateChanged_ = true;
            } else {
                sources_[watched.source].changed = true;
            }
            relevant = true;
        }
        return relevant;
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
