#include "batch_rules.h"

#include "conversion_state.h"
#include "document_writer.h"
#include "file_conversion.h"

namespace movrel {

namespace {

// Where the scan back from the end for the last separator stops: at that
// separator, or at the first character, which is not tested.
std::size_t S_LastSeparatorScan(std::string_view path) {
    std::size_t at = path.size();
    while (at > 0 && (at == path.size() || path[at] != kPathSeparator)) --at;
    return at;
}

}  // namespace

std::string BaseName(std::string_view path) {
    std::string_view name = path.substr(path.empty() ? 0 : S_LastSeparatorScan(path));
    if (!name.empty() && name.front() == kPathSeparator) name.remove_prefix(1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return std::string(name);
}

std::string DirectoryPart(std::string_view path) {
    std::string_view directory = path.substr(0, path.empty() ? 0 : S_LastSeparatorScan(path));
    if (!directory.empty() && directory.front() == '"') directory.remove_prefix(1);
    return std::string(directory);
}

std::string OutputBase(std::string_view directory, std::string_view baseName) {
    std::string base(directory.empty() ? std::string_view(".") : directory);
    base += kPathSeparator;
    base += baseName;
    return base;
}

void PrepareOutputDirectory(std::string_view directory) {
    RemoveStaleTemporaries(std::string(directory.empty() ? std::string_view(".") : directory));
}

std::string ResultLine(std::string_view baseName, std::string_view message) {
    std::string line = "::";
    line += baseName;
    line += ": ";
    line += message;
    return line;
}

bool IsSkippedLine(std::string_view line) {
    return line.starts_with(':') || BaseName(line).starts_with(':');
}

std::string ConvertListLine(ConversionState& state, TemplateSet& templates, const std::string& line,
                            std::string_view directory) {
    if (IsSkippedLine(line)) return line;
    const std::string baseName = BaseName(line);
    ConvertFile(state, templates, line.c_str(), OutputBase(directory, baseName).c_str());
    return ResultLine(baseName, state.StatusText);
}

}  // namespace movrel
