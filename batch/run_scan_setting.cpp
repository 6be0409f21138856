/*
 * Turns the text of an environment variable into a limit on the run scan, or into an error
 * message. The reading takes the value and the fastest scan as arguments, so it can be run for any
 * processor.
 */
#include "run_scan_setting.h"

#include <array>
#include <cstdlib>
#include <string_view>

#include "engine.h"

namespace movrel {

namespace {

// Indexed by the scan's numeric value, so the order must follow the enum. A missing name would
// compile and leave a null pointer.
constexpr std::array<const char*, kRunScans.size()> kRunScanNames{"table", "sse2", "ssse3", "avx2"};

std::string S_Names() {
    std::string names;
    for (std::size_t i = 0; i < kRunScanNames.size(); ++i) {
        // Gives "table, sse2, ssse3 or avx2".
        if (i > 0) names += i + 1 == kRunScanNames.size() ? " or " : ", ";
        names += kRunScanNames[i];
    }
    return names;
}

}  // namespace

const char* RunScanName(RunScan scan) {
    return kRunScanNames[static_cast<std::size_t>(scan)];
}

RunScanSetting ReadRunScanSetting(const char* value, RunScan fastest) {
    RunScanSetting setting;
    if (value == nullptr || value[0] == '\0') return setting;
    const std::string asked = std::string(kRunScanVariable) + "=" + value;
    for (const RunScan scan : kRunScans) {
        // The match is exact: "AVX2" is refused as unknown.
        if (std::string_view(value) != RunScanName(scan)) continue;
        // Never a slower scan in its place: a run that says it took this
        // scan must have taken it.
        if (scan > fastest) {
            // On an error `limit` keeps its default, so callers must look at `error` first.
            setting.error = asked + ": this processor has no " + RunScanName(scan) +
                            " (its fastest scan is " + RunScanName(fastest) + ")";
            return setting;
        }
        setting.given = true;
        setting.limit = scan;
        return setting;
    }
    setting.error = asked + ": no such run scan (" + S_Names() + ")";
    return setting;
}

RunScanSetting RunScanSettingOfThisRun() {
    return ReadRunScanSetting(std::getenv(kRunScanVariable), MachineRunScan());
}

}  // namespace movrel
