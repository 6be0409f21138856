// MOVREL_SCAN: one run scan for a whole run of a program, so that the scans
// can be set against each other through the real programs (CI does, and so
// may a user who suspects one). A front end reads it when it starts and
// refuses a value it cannot honour; a batch takes it when it starts.
#pragma once

#include <string>

#include "engine.h"

namespace movrel {

inline constexpr const char* kRunScanVariable = "MOVREL_SCAN";

// What the variable asks for: the fastest scan conversions may take (all the
// processor has when it is unset or empty), or why it cannot be honoured.
struct RunScanSetting {
    bool given = false;
    RunScan limit = kRunScans.back();
    std::string error;  // empty when the setting holds
};

// The setting that `value` (null when unset) makes on a processor whose
// fastest scan is `fastest`: a name of kRunScans (table, sse2, ssse3, avx2),
// which must be one the processor has.
RunScanSetting ReadRunScanSetting(const char* value, RunScan fastest);

// The setting of this process's environment on this processor.
RunScanSetting RunScanSettingOfThisRun();

// The name the variable takes for `scan`.
const char* RunScanName(RunScan scan);

}  // namespace movrel
