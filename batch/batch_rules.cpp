#include "batch_rules.h"

#include <filesystem>

#include "batch_run.h"
#include "engine.h"

namespace movrel {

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

std::string ResultLine(std::string_view baseName, std::string_view message) {
    std::string line;
    MakeResultLine(line, baseName, message);
    return line;
}

void MakeResultLine(std::string& line, std::string_view baseName, std::string_view message) {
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
    batch.SetTitle(state.Title);
    return batch.Convert(line).result;
}

}  // namespace movrel
