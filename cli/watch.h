// Watch mode of the command line: converts a batch once, then keeps its
// documents those of a fresh batch while the sources and the template file
// change, until a signal ends it.
#pragma once

#include <string>
#include <vector>

#include "file_conversion.h"

namespace movrel {

struct WatchOptions {
    std::vector<std::string> files;        // the batch's list lines, in order
    std::string directory = ".";           // where the documents go
    std::string config = kConfigFileName;  // the template file whose changes convert every source
};

// Runs until SIGINT, SIGTERM or SIGHUP, which the caller catches first
// (CatchEndingSignals), and returns 128 plus that signal's number; returns 1 when nothing can be watched at
// all. Each conversion prints its result line after the local time ("12:03:07 ::letter: Ok").
int RunWatch(const WatchOptions& options);

}  // namespace movrel
