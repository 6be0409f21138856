#include "batch_rules.h"

#include "conversion_state.h"
#include "document_writer.h"
#include "file_conversion.h"

namespace movrel {

namespace {

// Where the last separator stands, or 0 when there is none: the name part
// then starts at the first character.
std::size_t S_LastSeparator(std::string_view path) {
    const std::size_t at = path.rfind(kPathSeparator);
    return at == std::string_view::npos ? 0 : at;
}

}  // namespace

std::string_view BaseNameOf(std::string_view path) {
    std::string_view name = path.substr(S_LastSeparator(path));
    if (!name.empty() && name.front() == kPathSeparator) name.remove_prefix(1);
    const std::size_t dot = name.rfind('.');
    if (dot != std::string_view::npos) name = name.substr(0, dot);
    return name;
}

std::string BaseName(std::string_view path) {
    return std::string(BaseNameOf(path));
}

std::string DirectoryPart(std::string_view path) {
    std::string_view directory = path.substr(0, S_LastSeparator(path));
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
    return line.starts_with(':') || BaseNameOf(line).starts_with(':');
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
