/*
 * Finds template files by probing the file system and gives each answer as a path. The installed
 * default is worked out from the program's own location, with the source tree's file as a second
 * choice; the writer's file is worked out from the environment. Nothing is remembered between
 * calls, so an answer can change as files come and go.
 */
#include "default_templates.h"

#include <sys/stat.h>
#include <algorithm>
#include <cstdlib>
#include <iterator>
#include <system_error>

#include "engine.h"

namespace movrel {

namespace {

namespace fs = std::filesystem;

bool S_IsRegularFile(const fs::path& path) {
    std::error_code error;
    return !path.empty() && fs::is_regular_file(path, error);
}

// Both paths resolved, so a symbolic link or a ".." in either cannot fool it.
bool S_LiesIn(const fs::path& path, const fs::path& folder) {
    std::error_code error;
    const fs::path inner = fs::weakly_canonical(path, error);
    if (error) return false;
    const fs::path outer = fs::weakly_canonical(folder, error);
    if (error || outer.empty()) return false;
    // Whole path elements are compared, not characters: /w/build2/t does not lie in /w/build,
    // because "build2" and "build" differ.
    auto [at, stop] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // A trailing separator leaves an empty last element in `outer`.
    return at == outer.end() || (std::next(at) == outer.end() && at->empty());
}

// An environment variable that holds an absolute path, else empty.
std::string S_AbsolutePathIn(const char* variable) {
    const char* value = std::getenv(variable);
    return value != nullptr && value[0] == '/' ? std::string(value) : std::string();
}

}  // namespace

std::string FindDefaultTemplates(const fs::path& program, const fs::path& buildTree,
                                 const fs::path& sourceTemplates) {
    const fs::path installed =
        (program.parent_path() / MOVREL_DATA_FROM_BINDIR / "movreld.txt").lexically_normal();
    if (S_IsRegularFile(installed)) return installed.string();
    if (!buildTree.empty() && S_LiesIn(program, buildTree) && S_IsRegularFile(sourceTemplates))
        return sourceTemplates.string();
    return {};
}

std::string InstalledDefaultTemplates() {
    std::error_code error;
    const fs::path program = fs::read_symlink("/proc/self/exe", error);
    if (error) return {};
    // An empty build tree switches the second choice off, so the installed file or nothing is the
    // answer.
    return FindDefaultTemplates(program, {}, {});
}

std::string UserTemplateFile() {
    std::string folder = S_AbsolutePathIn("XDG_CONFIG_HOME");
    const bool ownFolder = !folder.empty();
    if (!ownFolder) folder = S_AbsolutePathIn("HOME");
    if (folder.empty()) return {};
    while (!folder.empty() && folder.back() == '/') folder.pop_back();
    // HOME set to "/" has been stripped to nothing by now, which gives /.config and not //.config.
    if (!ownFolder) folder += "/.config";
    return folder + "/movrel/" + kConfigFileName;
}

std::string TemplateFileInUse() {
    struct stat info {};
    // lstat counts a dangling link here as present; stat below makes the writer's own file count
    // only if its link leads somewhere.
    if (::lstat(kConfigFileName, &info) == 0) return kConfigFileName;
    const std::string own = UserTemplateFile();
    if (!own.empty() && ::stat(own.c_str(), &info) == 0) return own;
    return kConfigFileName;
}

}  // namespace movrel
