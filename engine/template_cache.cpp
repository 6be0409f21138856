#include "template_cache.h"

#include "conversion_state.h"
#include "template_set.h"

namespace movrel {

namespace {

constexpr long kNanoseconds = 1'000'000'000;
// The coarsest tick the kernel is built with (100 a second), where it cannot tell its own.
constexpr timespec kCoarsestTick{0, 10'000'000};

timespec S_Sum(const timespec& one, const timespec& other) {
    timespec sum{one.tv_sec + other.tv_sec, one.tv_nsec + other.tv_nsec};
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

bool S_SameFile(const struct stat& one, const struct stat& other) {
    return one.st_dev == other.st_dev && one.st_ino == other.st_ino && one.st_size == other.st_size &&
           S_Same(one.st_mtim, other.st_mtim) && S_Same(one.st_ctim, other.st_ctim);
}

}  // namespace

timespec TimestampGranularity(const timespec& modified, const timespec& changed) {
    if (modified.tv_nsec == 0 && changed.tv_nsec == 0) return {2, 0};
    const timespec tick = S_FileTimeTick();
    return S_Sum(tick, tick);
}

bool MayChangeUnseen(const timespec& modified, const timespec& changed, const timespec& readAt) {
    const timespec granularity = TimestampGranularity(modified, changed);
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

bool TemplateCache::Load(TemplateSet& templates, ConversionState& state, const char* path,
                         LoadListener* listener) {
    const Look look = lookPending_ && lookedAt_ == path ? look_ : LookNow(path);
    lookPending_ = false;
    const timespec readAt = look.at;
    const struct stat file = look.file;
    const bool found = look.found && S_ISREG(file.st_mode);
    if (listener == nullptr && found && templates_ == &templates && templates.Revision() == revision_ &&
        path_ == path && S_SameFile(file, file_)) {
        state.Author[0] = '\0';
        return true;
    }
    templates_ = nullptr;
    ++reads_;
    if (!LoadTemplates(templates, state, path, true, listener)) return false;
    if (found && !MayChangeUnseen(file.st_mtim, file.st_ctim, readAt)) {
        path_ = path;
        templates_ = &templates;
        revision_ = templates.Revision();
        file_ = file;
    }
    return true;
}

}  // namespace movrel
