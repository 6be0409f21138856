// How the command line tells what a batch did, in a batch and in a watch alike.
#pragma once

#include <string>
#include <string_view>

#include "batch_run.h"

namespace movrel {

// The result line on standard output after `prefix` (a watch's clock), then
// on standard error the reason of a fault or why a line was passed over.
// The errno of a failed write to standard output, else 0.
int TellOutcome(const SourceOutcome& outcome, std::string_view prefix = {});

// One line on standard error when the template file `config` would draw
// warnings from --check-config; `configGiven` when it was named by --config.
void TellTemplateWarnings(const std::string& config, bool configGiven);

}  // namespace movrel
