// "-" as a source: the text on standard input, its documents one after
// another on standard output. Standard output then carries nothing but
// HTML, so in a batch that names "-" every result line goes to standard
// error.
#pragma once

#include <unistd.h>
#include <cstdio>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace movrel {

class BatchRun;

bool NamesStandardInput(std::string_view argument);

// What makes `sources` no batch: "-" more than once, or "-" in a watch,
// which cannot read standard input again (`watchingMode` names the watching
// option, null for a batch). Empty when they are one.
std::string StandardInputMisuse(const std::vector<std::string>& sources, const char* watchingMode);

// Where the batch of `sources` tells its result lines.
std::FILE* ResultLineStream(const std::vector<std::string>& sources);

class StandardStreams {
  public:
    // Makes "-" in `batch` standard input, its documents standard output.
    void ServeIn(BatchRun& batch);
    // Standard output was closed by its reader (EPIPE where SIGPIPE is
    // ignored): the run ends as a filter's does, without a word.
    bool ReaderGone() const;

  private:
    DescriptorSink output_{STDOUT_FILENO};
};

}  // namespace movrel
