// "-" as a source: the text on standard input, its documents one after
// another on standard output. Standard output then carries nothing but
// HTML, so in a batch that names "-" every result line goes to standard
// error.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

namespace movrel {

struct ConversionState;
class TemplateSet;

bool NamesStandardInput(std::string_view argument);

// What makes `sources` no batch: "-" more than once, or "-" in a watch,
// which cannot read standard input again. Empty when they are one.
std::string StandardInputMisuse(const std::vector<std::string>& sources, bool watch);

// Where the batch of `sources` prints its result lines.
std::FILE* ResultLineStream(const std::vector<std::string>& sources);

struct StandardInputResult {
    std::string line;         // "::-: Ok", "::-: Ok (split to 3 files)", a fault
    bool readerGone = false;  // standard output was closed (EPIPE): the batch ends quietly
};

// Converts standard input with the templates of `configPath`.
StandardInputResult ConvertStandardInput(ConversionState& state, TemplateSet& templates,
                                         const char* configPath);

}  // namespace movrel
