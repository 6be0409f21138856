#include "standard_streams.h"

#include <unistd.h>
#include <algorithm>
#include <cerrno>

#include "batch_rules.h"
#include "conversion_state.h"
#include "document_sink.h"
#include "file_conversion.h"

namespace movrel {

namespace {

constexpr std::string_view kStandardInput = "-";

}  // namespace

bool NamesStandardInput(std::string_view argument) {
    return argument == kStandardInput;
}

std::string StandardInputMisuse(const std::vector<std::string>& sources, bool watch) {
    const auto count = std::count_if(sources.begin(), sources.end(),
                                     [](const std::string& source) { return NamesStandardInput(source); });
    if (count > 1) return "standard input ('-') can be converted only once in a batch";
    if (count == 1 && watch) return "--watch cannot watch standard input ('-')";
    return {};
}

std::FILE* ResultLineStream(const std::vector<std::string>& sources) {
    return std::any_of(sources.begin(), sources.end(),
                       [](const std::string& source) { return NamesStandardInput(source); })
               ? stderr
               : stdout;
}

StandardInputResult ConvertStandardInput(ConversionState& state, TemplateSet& templates,
                                         const char* configPath) {
    const std::string name(kStandardInput);
    DescriptorSink sink(STDOUT_FILENO);
    ConvertStream(state, templates, STDIN_FILENO, name.c_str(), sink, configPath);
    return {ResultLine(BaseName(name), state.StatusText), sink.Error() == EPIPE};
}

}  // namespace movrel
