// What a batch knows of the template file it read last, so that the sources
// after the first take the templates already read while the file is
// unchanged, instead of reading and parsing it again for each of them. The
// front ends keep one per batch; outside a batch every source reads the file.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>
#include <cstdint>
#include <ctime>
#include <string>

namespace movrel {

class LoadListener;
class TemplateSet;

// The finest step in which the times of a file with these modification and
// change times can differ: whole seconds, taken as two (FAT keeps even
// seconds), where the file system keeps no fraction of a second, else two
// ticks of the clock that the kernel stamps file times with (it lags by up
// to one).
timespec TimestampGranularity(const timespec& modified, const timespec& changed);

// Whether a file with these times, read at `readAt`, may change without its
// times showing it: a write within the timestamp granularity of the moment
// it was read can leave the same times behind (the rule git uses for racy
// index entries). Times after `readAt` count as such too.
bool MayChangeUnseen(const timespec& modified, const timespec& changed, const timespec& readAt);

class TemplateCache {
  public:
    // As LoadTemplates(templates, path, true): every slot emptied, then the
    // file read, and errno telling why when it fails. While `templates`
    // hold what this cache read from `path` and the file's device, inode,
    // size, modification and change times and its bytes are as they were
    // then, the file is not parsed again. With a `listener` the file is read
    // whatever is held, so that it hears every line, and the next Load takes
    // what it read.
    bool Load(TemplateSet& templates, const char* path, LoadListener* listener = nullptr);

    // Looks at the file `path` now, for the caller and for the next Load of
    // the same path, which then takes this look instead of one of its own
    // (a batch asks before each source whether it is the template file).
    // The file's status, or null where it cannot be had.
    const struct stat* LookAt(const char* path);

    // How often the file was read, for the performance notes and tests.
    std::uint64_t Reads() const { return reads_; }

  private:
    std::string path_;
    const TemplateSet* templates_ = nullptr;  // null: nothing is held
    std::uint64_t revision_ = 0;              // of `templates_` once read
    struct stat file_ {};
    std::string bytes_;  // of the file, as the set was read from it
    std::string now_;    // of the file as it is now, kept for its room
    std::uint64_t reads_ = 0;

    // A look at the file: when, what it showed, and whether it was there.
    struct Look {
        timespec at{};
        struct stat file {};
        bool found = false;
    };
    static Look LookNow(const char* path);

    Look look_;                 // the one LookAt took,
    std::string lookedAt_;      // of this path,
    bool lookPending_ = false;  // until a Load takes it
};

}  // namespace movrel
