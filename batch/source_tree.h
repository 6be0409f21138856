// A folder walked for its sources (movrel-cli -r): every *.txt below it, to
// be converted into the same relative folder of the output folder.
#pragma once

#include <sys/types.h>
#include <memory>
#include <string>
#include <vector>

#include "batch_run.h"

namespace movrel {

// Whether `path` names a folder (a symbolic link to one included), which a
// recursive batch walks instead of reading.
bool IsFolder(const std::string& path);

class SourceTree {
  public:
    // Walks `root`, which names a folder. The folder `outputFolder` is never
    // entered, so a tree whose output lies inside it never reads its own
    // documents back.
    SourceTree(std::string root, const std::string& outputFolder);
    ~SourceTree();
    SourceTree(const SourceTree&) = delete;
    SourceTree& operator=(const SourceTree&) = delete;

    // The next source below the root, or a folder that could not be read
    // (its folderError set); false when the walk is over. In each folder its
    // files come first, then its folders, each in the byte order of their
    // names. Hidden entries, template files (movreld.txt) and the folders
    // symbolic links lead to are passed over; a link to a file is a source.
    bool Next(BatchSource& source);

  private:
    struct Folder;
    // Reads the folder at `path` (`name` below the root) onto the walk;
    // false, with its error number in `error`, when it cannot be read.
    bool Enter(const std::string& path, const std::string& name, int& error);

    std::string root_;
    dev_t skippedDevice_ = 0;
    ino_t skippedInode_ = 0;
    bool skips_ = false;
    bool started_ = false;
    std::vector<std::unique_ptr<Folder>> walk_;  // the folders from the root to the one in hand
};

}  // namespace movrel
