#include "batch_rules.h"

#include "conversion_state.h"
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
    std::string base(directory);
    base += kPathSeparator;
    base += baseName;
    return base;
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

std::string ConvertSource(ConversionState& state, TemplateSet& templates, const std::string& path,
                          std::string_view directory, const char* configPath) {
    const std::string baseName = BaseName(path);
    ConvertFile(state, templates, path.c_str(), OutputBase(directory, baseName).c_str(),
                PartWorkers::Automatic, configPath);
    return ResultLine(baseName, state.StatusText);
}

std::string ConvertListLine(ConversionState& state, TemplateSet& templates, const std::string& line,
                            std::string_view directory, const char* configPath) {
    if (IsSkippedLine(line)) return line;
    return ConvertSource(state, templates, line, directory, configPath);
}

}  // namespace movrel
