// Where the default template file of this copy of the program lies: in its
// install prefix, or, for a test run from its build tree, in the source tree
// it was built from. The window offers to copy it and the command line names
// it when the current directory holds no movreld.txt.
#pragma once

#include <filesystem>
#include <string>

namespace movrel {

// The default movreld.txt for a program at `program`: share/movrel/ of the
// prefix it is installed into (bin/.., by the install folders it was built
// for), else, when `program` lies in `buildTree`, `sourceTemplates`. Empty
// when neither is a regular file.
std::string FindDefaultTemplates(const std::filesystem::path& program, const std::filesystem::path& buildTree,
                                 const std::filesystem::path& sourceTemplates);

// The same for the running program. A program has only its installed
// default; a test, linked with movrel_build_tree_templates, also the
// source tree's in its build tree.
std::string DefaultTemplates();

// The running program's installed default alone, never a source tree's: the
// one to name to a user.
std::string InstalledDefaultTemplates();

}  // namespace movrel
