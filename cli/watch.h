// Watch mode of the command line: converts a batch once, then keeps its
// documents those of a fresh batch while the sources and the template file
// change, until a signal ends it.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "batch_run.h"
#include "engine.h"

namespace movrel {

// What a round of the watch left: the first batch, or the conversions one
// change called for. `documents`: every document of the list now, in list
// order, then part order ("out/a.htm").
struct WatchRound {
    std::vector<std::string> documents;
    std::vector<std::string> written;  // the documents written in this round
};

struct WatchOptions {
    std::vector<std::string> files;        // the batch's list lines, in order
    std::vector<BatchSource> sources;      // after them, sources of any kind (those of walked folders)
    std::string directory = ".";           // where the documents go
    std::string config = kConfigFileName;  // the template file whose changes convert every source
    bool configGiven = false;              // named by --config, as the hint at --check-config says
    bool quiet = false;                    // no warnings about the sources
    // The template file's warnings told at the start, found while the watch
    // reads the file for its first round (else the caller told them).
    bool tellTemplateWarnings = false;
    std::string index;  // the index page kept current in `directory`; empty for none
    // Called after every round of the watch, the first batch included.
    std::function<void(const WatchRound&)> afterRound;  // may be empty
};

// Runs until SIGINT, SIGTERM or SIGHUP, which the caller catches first
// (CatchEndingSignals), and returns 128 plus that signal's number; returns 1
// when nothing can be watched at all. Each conversion prints its result line
// after the local time ("12:03:07 ::letter: Ok").
int RunWatch(const WatchOptions& options);

}  // namespace movrel
