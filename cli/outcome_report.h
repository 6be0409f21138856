// How the command line tells what a batch did, in a batch and in a watch alike.
#pragma once

#include <cstdio>
#include <string>
#include <string_view>

#include "batch_run.h"

namespace movrel {

// The result line on `results` (standard output, or standard error while
// standard output carries documents) after `prefix` (a watch's clock), then
// on standard error the reason of a fault or why a line was passed over, and
// the source's warnings unless `quiet`. The errno of a failed write of the
// result line, else 0.
int TellOutcome(const SourceOutcome& outcome, std::string_view prefix = {}, std::FILE* results = stdout,
                bool quiet = false);

// One line on standard error when the template file `config` would draw
// warnings from --check-config; `configGiven` when it was named by --config.
// Returns how many it would draw.
int TellTemplateWarnings(const std::string& config, bool configGiven);

}  // namespace movrel
