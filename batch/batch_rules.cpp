/*
 * Turns list lines into output names, readies output folders and words the result lines. A line is
 * split into base name and directory part, the base name is joined to the output directory, and
 * the outcome goes back into the list as a line starting with "::", which the skip test then
 * recognises. The functions keep no state between calls; folder failures come back as a return
 * value with a reason.
 */
#include "batch_rules.h"

#include <sys/stat.h>
#include <cerrno>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "batch_run.h"
#include "engine.h"

namespace movrel {

// "docs/a.tar.gz" gives "a.tar", while ".txt" and a path ending in a slash give an empty name.
std::string BaseName(std::string_view path) {
    std::string name = std::filesystem::path(path).filename().string();
    // The last extension goes; a name that begins with its only dot is all extension.
    if (const std::size_t dot = name.rfind('.'); dot != std::string::npos) name.erase(dot);
    return name;
}

std::string DirectoryPart(std::string_view path) {
    const std::filesystem::path whole(path);
    std::string directory = whole.parent_path().string();
    // The root alone is no directory part: "/notes.txt" has none.
    if (directory == whole.root_path().string()) directory.clear();
    // The quote goes only after the split, so "\"docs/a.txt" gives "docs".
    if (directory.starts_with('"')) directory.erase(0, 1);
    return directory;
}

std::string OutputBase(std::string_view directory, std::string_view baseName) {
    std::string base(directory.empty() ? std::string_view(".") : directory);
    base += kPathSeparator;
    base += baseName;
    return base;
}

void PrepareOutputDirectory(std::string_view directory) {
    PrepareOutputFolder(std::string(directory));
}

// The look follows symbolic links, so a link to a folder counts as Folder; a failed look of
// whatever cause counts as Missing.
OutputFolder LookAtOutputFolder(std::string_view directory) {
    struct stat info {};
    const std::string path(directory.empty() ? std::string_view(".") : directory);
    if (::stat(path.c_str(), &info) != 0)
        return OutputFolder::Missing;  // making it tells why, if it cannot be
    return S_ISDIR(info.st_mode) ? OutputFolder::Folder : OutputFolder::NoFolder;
}

bool MakeOutputFolder(std::string_view directory, std::string& reason) {
    if (directory.empty()) return true;
    std::error_code error;
    // Folders are made with all permissions, which the umask narrows.
    std::filesystem::create_directories(std::filesystem::path(directory), error);
    if (!error) return true;
    reason = std::string(directory) + ": " + error.message();
    return false;
}

bool MakeFolderBelow(std::string_view directory, std::string_view relative, std::string& reason) {
    std::size_t end = 0;
    while (end < relative.size()) {
        // Each round takes one more component: "a/b/c" makes "a", then "a/b", then "a/b/c". The
        // minimum turns "no slash left" into the full length, which ends the loop.
        end = std::min(relative.find('/', end + 1), relative.size());
        const std::string path = OutputBase(directory, relative.substr(0, end));
        if (::mkdir(path.c_str(), 0777) == 0) continue;
        // Kept at once, since the lstat below may overwrite errno.
        const int error = errno;
        struct stat info {};
        // lstat looks at the link itself; stat would take a link to a folder for a folder and let
        // documents out through it.
        if (error == EEXIST && ::lstat(path.c_str(), &info) == 0) {
            if (S_ISDIR(info.st_mode)) continue;
            reason = path + (S_ISLNK(info.st_mode)
                                 ? ": Is a symbolic link, which would lead out of the output folder"
                                 : ": Not a directory");
            return false;
        }
        reason = path + ": " + std::strerror(error);
        return false;
    }
    return true;
}

std::string ShownName(std::string_view name) {
    for (std::size_t i = 0; i < name.size();) {
        const auto c = static_cast<unsigned char>(name[i]);
        // One bad byte escapes the whole name, not just the rest from here.
        if (c < 0x20 || c == 0x7F) return EscapeForDisplay(name);
        if (c < 0x80) {
            ++i;
            continue;
        }
        const std::size_t length = Utf8SequenceLength(name.data() + i, name.size() - i);
        if (length == 0) return EscapeForDisplay(name);
        i += length;
    }
    return std::string(name);
}

std::string EscapedName(std::string_view name) {
    std::string text;
    // A single pass leaves the added ampersands alone: "a<b&c" becomes "a&lt;b&amp;c".
    for (const char c : name) {
        switch (c) {
            case '"':
                text += "&quot;";
                break;
            case '&':
                text += "&amp;";
                break;
            case '<':
                text += "&lt;";
                break;
            case '>':
                text += "&gt;";
                break;
            default:
                text += c;
        }
    }
    return text;
}

std::string ResultLine(std::string_view baseName, std::string_view message) {
    std::string line;
    MakeResultLine(line, baseName, message);
    return line;
}

void MakeResultLine(std::string& line, std::string_view baseName, std::string_view message) {
    // The line is emptied first, so neither view may point into it.
    line.clear();
    line.append("::").append(baseName).append(": ").append(message);
}

bool IsSkippedLine(std::string_view line) {
    return IsSkippedLine(line, BaseName(line));
}

bool IsSkippedLine(std::string_view line, std::string_view baseName) {
    return line.starts_with(':') || baseName.starts_with(':');
}

std::string ConvertListLine(ConversionState& state, TemplateSet& templates, const std::string& line,
                            std::string_view directory, const char* configPath,
                            ConversionObserver* observer) {
    BatchRun batch(state, templates, std::string(directory), configPath);
    batch.FollowWith(observer);
    // Convert starts from the batch's own title, which is empty in a new batch, and would
    // otherwise overwrite the one in the state.
    batch.SetTitle(state.Title);
    return batch.Convert(line).result;
}

}  // namespace movrel
