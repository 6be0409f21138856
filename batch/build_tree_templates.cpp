// DefaultTemplates() of the tests: they run in the build tree, where the
// source tree's templates stand for the installed ones.
#include <filesystem>
#include <system_error>

#include "default_templates.h"

namespace movrel {

std::string DefaultTemplates() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    return FindDefaultTemplates(program, MOVREL_BUILD_TREE, MOVREL_SOURCE_TEMPLATES);
}

}  // namespace movrel
