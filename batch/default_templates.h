// Where the default template file of this copy of the program lies: in its
// install prefix, or, for a test run from its build tree, in the source tree
// it was built from. The window offers to copy it and the command line names
// it when the current directory holds no movreld.txt. And where a batch
// finds the template file it reads when none is named.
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

// The writer's own template file, for every folder: movrel/movreld.txt in
// $XDG_CONFIG_HOME, or in ~/.config where that is unset, empty or not an
// absolute path (which the XDG rules pass over). Whether it exists or not;
// empty when there is no home to put it in.
std::string UserTemplateFile();

// The template file a batch reads when none is named: movreld.txt of the
// current directory when anything of that name is there (a file that cannot
// be read has its own fault), else the writer's own when it exists, else
// movreld.txt, whose fault then tells that it is missing. Never the installed
// default: the look of the documents is the writer's choice.
std::string TemplateFileInUse();

}  // namespace movrel
