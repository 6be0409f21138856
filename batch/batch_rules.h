// The rules of a batch that the window and the command line share: how a
// list line names its documents, which lines are results, and what a
// converted line becomes.
#pragma once

#include <string>
#include <string_view>

#include "engine.h"

namespace movrel {

struct ConversionState;
class TemplateSet;

inline constexpr char kPathSeparator = '/';

// The file name of `path` without directory and without its last extension.
std::string BaseName(std::string_view path);

// The directory part of `path`: everything before its last separator, when
// that is more than the root; a leading double quote is dropped.
std::string DirectoryPart(std::string_view path);

// The output directory, the separator and the base name, nothing else added
// or taken away; an empty directory is the current one, never the root.
std::string OutputBase(std::string_view directory, std::string_view baseName);

// Readies `directory` for a batch, once before its first document: the
// temporaries that killed runs left there go.
void PrepareOutputDirectory(std::string_view directory);

// What stands at an output folder's path: a folder, nothing that can be
// looked at, or something else.
enum class OutputFolder { Folder, Missing, NoFolder };
OutputFolder LookAtOutputFolder(std::string_view directory);

// Makes the output folder `directory` and its missing parents, with the mode
// a new folder gets (the umask's); one that exists already is left as it is.
// False with the path and the system's words in `reason` when it cannot be made.
bool MakeOutputFolder(std::string_view directory, std::string& reason);

// Makes the folder `relative` below the output folder `directory`, and the
// folders on its way, as MakeOutputFolder does. Each must be a folder of
// its own, never a symbolic link, so that no document goes outside the
// output folder. False with the path and why in `reason` otherwise.
bool MakeFolderBelow(std::string_view directory, std::string_view relative, std::string& reason);

// A name as a result line shows it: as it is, unless it holds control bytes
// or bytes that are no part of valid UTF-8, which would break the line or
// the terminal; it is then written with C escapes ("a\nb").
std::string ShownName(std::string_view name);

// A file name as text of a document: the characters HTML reserves
// escaped, as a name is no markup.
std::string EscapedName(std::string_view name);

// "::", the base name, ": " and the message.
std::string ResultLine(std::string_view baseName, std::string_view message);
// The same into `line`, whose room may have been reserved before.
void MakeResultLine(std::string& line, std::string_view baseName, std::string_view message);

// Result lines of earlier batches are never sources again.
bool IsSkippedLine(std::string_view line);
// The same, for a line whose BaseName is known already.
bool IsSkippedLine(std::string_view line, std::string_view baseName);

// Converts the file a list line names into `directory`, as a batch of its
// own that starts with the title `state` holds and follows the conversion
// with `observer`, if any, and returns the line that replaces it; a line to
// pass over comes back unchanged.
std::string ConvertListLine(ConversionState& state, TemplateSet& templates, const std::string& line,
                            std::string_view directory, const char* configPath = kConfigFileName,
                            ConversionObserver* observer = nullptr);

}  // namespace movrel
