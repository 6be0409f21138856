// movrel-parts: converts one source the way its mode says and reports the
// wall-clock time, the processor time of all threads and the peak memory, so
// the part workers can be set against one thread on the same source.
//   movrel-parts one|several|automatic SOURCE OUTPUT_BASE
// movreld.txt is read from the current directory, as in every conversion.
#include <sys/resource.h>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string_view>

#include "conversion_state.h"
#include "engine.h"
#include "template_set.h"

namespace {

double S_ProcessorSeconds(const rusage& usage) {
    return static_cast<double>(usage.ru_utime.tv_sec + usage.ru_stime.tv_sec) +
           static_cast<double>(usage.ru_utime.tv_usec + usage.ru_stime.tv_usec) / 1e6;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc != 4) {
        std::fputs("usage: movrel-parts one|several|automatic SOURCE OUTPUT_BASE\n", stderr);
        return 2;
    }
    const std::string_view mode = argv[1];
    const movrel::PartWorkers workers = mode == "one"       ? movrel::PartWorkers::One
                                        : mode == "several" ? movrel::PartWorkers::Several
                                                            : movrel::PartWorkers::Automatic;
    auto state = std::make_unique<movrel::ConversionState>();
    auto templates = std::make_unique<movrel::TemplateSet>();
    rusage before{};
    getrusage(RUSAGE_SELF, &before);
    const auto start = std::chrono::steady_clock::now();
    movrel::ConvertFile({*state, *templates}, argv[2], argv[3], workers);
    const double wall = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    rusage after{};
    getrusage(RUSAGE_SELF, &after);
    std::printf("%s wall %.3f s processor %.3f s peak %ld KB: %s\n", argv[1], wall,
                S_ProcessorSeconds(after) - S_ProcessorSeconds(before), after.ru_maxrss, state->StatusText);
    return 0;
}
