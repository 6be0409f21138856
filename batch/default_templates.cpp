#include "default_templates.h"

#include <algorithm>
#include <iterator>
#include <system_error>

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
    auto [at, stop] = std::mismatch(outer.begin(), outer.end(), inner.begin(), inner.end());
    // A trailing separator leaves an empty last element in `outer`.
    return at == outer.end() || (std::next(at) == outer.end() && at->empty());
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
    return FindDefaultTemplates(program, {}, {});
}

}  // namespace movrel
