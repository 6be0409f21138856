#include "outcome_report.h"

#include <cerrno>
#include <cstdio>

namespace movrel {

namespace {

// Why a line was passed over: it reads like a result line, which the window
// never converts; as the rule looks at the file's name, only a new name helps.
void S_TellPassedOver(const std::string& line) {
    std::fprintf(stderr,
                 "movrel-cli: %s: skipped, as it reads like a result line; to convert the file, rename it so "
                 "that its name does not begin with ':'\n",
                 line.c_str());
}

}  // namespace

int TellOutcome(const SourceOutcome& outcome, std::string_view prefix, std::FILE* results, bool quiet) {
    errno = 0;
    int error = 0;
    const std::string_view result = outcome.result;
    // An empty prefix may have no bytes at all, which fwrite must not be given.
    if ((!prefix.empty() && std::fwrite(prefix.data(), 1, prefix.size(), results) != prefix.size()) ||
        std::fwrite(result.data(), 1, result.size(), results) != result.size() ||
        std::fputc('\n', results) == EOF || std::fflush(results) != 0) {
        error = errno != 0 ? errno : EIO;
    }
    if (outcome.kind == ResultKind::PassedOver) S_TellPassedOver(outcome.line);
    if (outcome.kind == ResultKind::TemplateFile)
        std::fprintf(stderr, "movrel-cli: %s: passed over: it is the template file\n", outcome.line.c_str());
    if (!outcome.faultReason.empty()) std::fprintf(stderr, "movrel-cli: %s\n", outcome.faultReason.c_str());
    if (!quiet) {
        for (const std::string& warning : outcome.warnings) std::fprintf(stderr, "%s\n", warning.c_str());
    }
    return error;
}

int TellTemplateWarnings(const std::string& config, bool configGiven) {
    const int warnings = CountTemplateWarnings(config);
    if (warnings <= 0) return 0;
    const char* const plural = warnings == 1 ? "" : "s";
    if (configGiven) {
        std::fprintf(stderr,
                     "movrel-cli: %s: %d warning%s (movrel-cli --config %s --check-config shows them)\n",
                     config.c_str(), warnings, plural, config.c_str());
    } else {
        std::fprintf(stderr, "movrel-cli: %s: %d warning%s (movrel-cli --check-config shows them)\n",
                     config.c_str(), warnings, plural);
    }
    return warnings;
}

}  // namespace movrel
