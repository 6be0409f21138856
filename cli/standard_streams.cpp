/*
 * Settles what "-" among the sources means for a batch: whether it is allowed, where result lines
 * go, and which descriptors carry the text and the documents.
 */
#include "standard_streams.h"

#include <algorithm>
#include <cerrno>

#include "batch_run.h"

namespace movrel {

namespace {

constexpr std::string_view kStandardInput = "-";

}  // namespace

bool NamesStandardInput(std::string_view argument) {
    // Only the exact text counts, so a file named "-" can still be given as "./-".
    return argument == kStandardInput;
}

std::string StandardInputMisuse(const std::vector<std::string>& sources, const char* watchingMode) {
    const auto count = std::count_if(sources.begin(), sources.end(),
                                     [](const std::string& source) { return NamesStandardInput(source); });
    // Tested first, so a repeated "-" gets this message in a watch too.
    if (count > 1) return "standard input ('-') can be converted only once in a batch";
    if (count == 1 && watchingMode != nullptr)
        return std::string(watchingMode) + " cannot watch standard input ('-')";
    return {};
}

std::FILE* ResultLineStream(const std::vector<std::string>& sources) {
    // A single "-" moves the result lines of the whole batch, other sources included.
    return std::any_of(sources.begin(), sources.end(),
                       [](const std::string& source) { return NamesStandardInput(source); })
               ? stderr
               : stdout;
}

void StandardStreams::ServeIn(BatchRun& batch) {
    batch.ReadStream(std::string(kStandardInput), STDIN_FILENO, output_);
}

bool StandardStreams::ReaderGone() const {
    return output_.Error() == EPIPE;
}

}  // namespace movrel
