#include "template_cache.h"

#include <fcntl.h>
#include <unistd.h>
#include <cerrno>

#include "template_set.h"

namespace movrel {

namespace {

constexpr long kNanoseconds = 1'000'000'000;
// The coarsest tick the kernel is built with (100 a second), where it cannot tell its own.
constexpr timespec kCoarsestTick{0, 10'000'000};

timespec S_Sum(const timespec& one, const timespec& other) {
    timespec sum{one.tv_sec + other.tv_sec, one.tv_nsec + other.tv_nsec};
    // Both parts are below a second, so one carry is enough: 0.6 s and 0.7 s give 1 s and
    // 300,000,000 ns.
    if (sum.tv_nsec >= kNanoseconds) {
        ++sum.tv_sec;
        sum.tv_nsec -= kNanoseconds;
    }
    return sum;
}

bool S_Before(const timespec& one, const timespec& other) {
    return one.tv_sec != other.tv_sec ? one.tv_sec < other.tv_sec : one.tv_nsec < other.tv_nsec;
}

bool S_Same(const timespec& one, const timespec& other) {
    return one.tv_sec == other.tv_sec && one.tv_nsec == other.tv_nsec;
}

timespec S_FileTimeTick() {
    timespec tick{};
#if defined(CLOCK_REALTIME_COARSE)
    if (clock_getres(CLOCK_REALTIME_COARSE, &tick) == 0 && (tick.tv_sec > 0 || tick.tv_nsec > 0)) return tick;
#endif
    return kCoarsestTick;
}

// The change time is compared too, because a program can set the modification time back after
// writing.
bool S_SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino && one.st_size == other.st_size &&
           S_Same(one.st_mtim, other.st_mtim) && S_Same(one.st_ctim, other.st_ctim);
}

// A template file past this size is parsed again for every source instead of
// being compared: no real one comes near it.
constexpr off_t kMostBytesCompared = off_t{1} << 20;

// The bytes of the file at `path` as they are now, in `bytes`, where its
// status gave `size`: one more is asked for, so that a file that grew since
// shows it. False where they cannot be had or the file is too large.
bool S_ReadBytes(const char* path, off_t size, std::string& bytes) {
    if (size > kMostBytesCompared) return false;
    const int fd = ::open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    bytes.resize(static_cast<std::size_t>(size) + 1);
    std::size_t have = 0;
    bool ok = true;
    while (have < bytes.size()) {
        const ssize_t got = ::read(fd, bytes.data() + have, bytes.size() - have);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            ok = got == 0;
            break;
        }
        have += static_cast<std::size_t>(got);
    }
    ::close(fd);
    bytes.resize(have);
    return ok;
}

}  // namespace

timespec TimestampGranularity(const timespec& modified, const timespec& changed) {
    if (modified.tv_nsec == 0 && changed.tv_nsec == 0) return {2, 0};
    const timespec tick = S_FileTimeTick();
    return S_Sum(tick, tick);
}

bool MayChangeUnseen(const timespec& modified, const timespec& changed, const timespec& readAt) {
    const timespec granularity = TimestampGranularity(modified, changed);
    // With a tick of 4 ms the granularity is 8 ms: a file modified at 10.100 s and read at 10.105
    // s may change unseen, one read at 10.108 s may not.
    return S_Before(readAt, S_Sum(modified, granularity)) || S_Before(readAt, S_Sum(changed, granularity));
}

TemplateCache::Look TemplateCache::LookNow(const char* path) {
    Look look;
    // The moment is taken before the look at the file: a write the look
    // does not show comes after it.
    clock_gettime(CLOCK_REALTIME, &look.at);
    look.found = ::stat(path, &look.file) == 0;
    return look;
}

const struct stat* TemplateCache::LookAt(const char* path) {
    lookPending_ = false;
    lookedAt_ = path;
    look_ = LookNow(path);
    lookPending_ = true;
    return look_.found ? &look_.file : nullptr;
}

bool TemplateCache::Load(TemplateSet& templates, const char* path, LoadListener* listener) {
    const Look look = lookPending_ && lookedAt_ == path ? look_ : LookNow(path);
    lookPending_ = false;
    const timespec readAt = look.at;
    const struct stat file = look.file;
    const bool found = look.found && S_ISREG(file.st_mode);
    // A write through a shared mapping changes no time stamp: only the bytes
    // tell it, and the file is small.
    if (listener == nullptr && found && templates_ == &templates && templates.Revision() == revision_ &&
        path_ == path && S_SameFile(file, file_) && S_ReadBytes(path, file.st_size, now_) && now_ == bytes_) {
        return true;
    }
    templates_ = nullptr;
    ++reads_;
    // The bytes before and after the read that the set was made from: where
    // they differ, the file changed while it was read.
    const bool before = found && S_ReadBytes(path, file.st_size, bytes_);
    if (!LoadTemplates(templates, path, true, listener)) return false;
    if (before && !MayChangeUnseen(file.st_mtim, file.st_ctim, readAt) &&
        S_ReadBytes(path, file.st_size, now_) && now_ == bytes_) {
        path_ = path;
        templates_ = &templates;
        revision_ = templates.Revision();
        file_ = file;
    }
    return true;
}

}  // namespace movrel
