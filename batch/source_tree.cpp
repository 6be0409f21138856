#include "source_tree.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <cerrno>
#include <string_view>
#include <utility>

#include "engine.h"

namespace movrel {

namespace {

constexpr std::string_view kSourceExtension = ".txt";

// `entry` in `folder`, with one separator between them; `entry` alone below an empty one.
std::string S_Join(const std::string& folder, std::string_view entry) {
    std::string path;
    path.reserve(folder.size() + 1 + entry.size());
    path.append(folder);
    if (!path.empty() && path.back() != '/') path += '/';
    path.append(entry);
    return path;
}

// A name the walk takes as a source: *.txt, neither hidden nor a template file.
bool S_IsSourceName(std::string_view name) {
    return name.ends_with(kSourceExtension) && !name.starts_with('.') && name != kConfigFileName;
}

enum class S_Kind { Source, Folder, Other };

// What the entry `name` of the open folder `at` is to the walk. A symbolic
// link counts as what it leads to, but a link to a folder is not followed,
// and a link that leads nowhere is a source, whose reading then fails.
S_Kind S_KindOf(int at, const char* name, unsigned char type) {
    if (name[0] == '.') return S_Kind::Other;
    struct stat info {};
    if (type == DT_UNKNOWN) {
        if (::fstatat(at, name, &info, AT_SYMLINK_NOFOLLOW) != 0) return S_Kind::Other;
        type = S_ISDIR(info.st_mode) ? DT_DIR : S_ISLNK(info.st_mode) ? DT_LNK : DT_REG;
    }
    if (type == DT_DIR) return S_Kind::Folder;
    if (!S_IsSourceName(name)) return S_Kind::Other;
    if (type == DT_LNK && ::fstatat(at, name, &info, 0) == 0 && S_ISDIR(info.st_mode)) return S_Kind::Other;
    return S_Kind::Source;
}

}  // namespace

bool IsFolder(const std::string& path) {
    struct stat info {};
    return ::stat(path.c_str(), &info) == 0 && S_ISDIR(info.st_mode);
}

struct SourceTree::Folder {
    std::string path;  // as the batch reads it: the root, a separator, `name`
    std::string name;  // below the root: empty for the root itself
    dev_t device = 0;
    ino_t inode = 0;
    std::vector<std::string> files;
    std::vector<std::string> folders;
    std::size_t nextFile = 0;
    std::size_t nextFolder = 0;
};

SourceTree::SourceTree(std::string root, const std::string& outputFolder) : root_(std::move(root)) {
    struct stat info {};
    if (::stat(outputFolder.empty() ? "." : outputFolder.c_str(), &info) == 0) {
        skips_ = true;
        skippedDevice_ = info.st_dev;
        skippedInode_ = info.st_ino;
    }
}

SourceTree::~SourceTree() = default;

bool SourceTree::Enter(const std::string& path, const std::string& name, int& error) {
    // Below the root a folder is entered only as what readdir found: one
    // replaced by a link meanwhile is not followed.
    const int flags = O_RDONLY | O_DIRECTORY | O_CLOEXEC | (name.empty() ? 0 : O_NOFOLLOW);
    const int fd = ::open(path.c_str(), flags);
    struct stat info {};
    if (fd < 0 || ::fstat(fd, &info) != 0) {
        error = errno;
        if (fd >= 0) ::close(fd);
        return false;
    }
    // The output folder, and a folder met again below itself (a bind mount), are not walked.
    const bool seen = std::any_of(walk_.begin(), walk_.end(), [&](const std::unique_ptr<Folder>& folder) {
        return folder->device == info.st_dev && folder->inode == info.st_ino;
    });
    if (seen || (skips_ && info.st_dev == skippedDevice_ && info.st_ino == skippedInode_)) {
        ::close(fd);
        return true;
    }
    DIR* const listing = ::fdopendir(fd);
    if (listing == nullptr) {
        error = errno;
        ::close(fd);
        return false;
    }
    auto folder = std::make_unique<Folder>();
    folder->path = path;
    folder->name = name;
    folder->device = info.st_dev;
    folder->inode = info.st_ino;
    for (;;) {
        errno = 0;
        const dirent* entry = ::readdir(listing);
        if (entry == nullptr) break;
        switch (S_KindOf(::dirfd(listing), entry->d_name, entry->d_type)) {
            case S_Kind::Source:
                folder->files.emplace_back(entry->d_name);
                break;
            case S_Kind::Folder:
                folder->folders.emplace_back(entry->d_name);
                break;
            case S_Kind::Other:
                break;
        }
    }
    error = errno;
    ::closedir(listing);
    // Half a folder would lose sources without a word.
    if (error != 0) return false;
    std::sort(folder->files.begin(), folder->files.end());
    std::sort(folder->folders.begin(), folder->folders.end());
    walk_.push_back(std::move(folder));
    return true;
}

bool SourceTree::Next(BatchSource& source) {
    source.folderError = 0;
    if (!started_) {
        started_ = true;
        int error = 0;
        if (!Enter(root_, {}, error)) {
            source.line = root_;
            source.name = root_;
            source.folderError = error;
            return true;
        }
    }
    while (!walk_.empty()) {
        Folder& folder = *walk_.back();
        if (folder.nextFile < folder.files.size()) {
            const std::string_view entry = folder.files[folder.nextFile++];
            source.line = S_Join(folder.path, entry);
            source.name = S_Join(folder.name, entry.substr(0, entry.size() - kSourceExtension.size()));
            return true;
        }
        if (folder.nextFolder < folder.folders.size()) {
            const std::string& entry = folder.folders[folder.nextFolder++];
            std::string path = S_Join(folder.path, entry);
            std::string name = S_Join(folder.name, entry);
            int error = 0;
            if (!Enter(path, name, error)) {
                source.line = std::move(path);
                source.name = std::move(name);
                source.folderError = error;
                return true;
            }
            continue;
        }
        walk_.pop_back();
    }
    return false;
}

}  // namespace movrel
