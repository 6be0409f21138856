// Micro-benchmarks of the engine's hot stages: loading the templates (done
// afresh for every source file), translating one line, writing one document.
#include <benchmark/benchmark.h>

#include <unistd.h>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "conversion_state.h"
#include "corpus.h"
#include "document_writer.h"
#include "inline_translation.h"
#include "line_directives.h"
#include "template_set.h"

namespace {

namespace fs = std::filesystem;
using movrel::ConversionState;
using movrel::TemplateSet;
using movrel::TemplatesInUse;

// Each benchmark builds its own engine before its timed loop, so setup stays out of the figures.
// `inUse` is built from `*templates` and is declared after it, so it is destroyed first.
struct S_Engine {
    std::unique_ptr<ConversionState> state = std::make_unique<ConversionState>();
    std::unique_ptr<TemplateSet> templates = std::make_unique<TemplateSet>();
    movrel::bench::Markers markers;
    std::unique_ptr<TemplatesInUse> inUse;

    // Loading comes first because both `inUse` and `markers` are taken from the loaded set; a
    // configuration that cannot be loaded ends the whole run.
    S_Engine() {
        if (!movrel::LoadTemplates(*templates, MOVREL_BENCH_CONFIG, true)) std::abort();
        inUse = std::make_unique<TemplatesInUse>(*templates);
        markers = movrel::bench::MarkersOf(*templates);
        state->OutputBuffer.Reserve(ConversionState::OutputCapacity + 1);
        state->LineBuffer.Reserve(1 << 16);
        state->BlankRun = 1;
    }

    // Puts `line` where a read line lies and translates it, as a conversion does.
    void Translate(const std::string& line) {
        // The extra byte is the terminating NUL. No length is checked here, so a line and its NUL
        // must fit the room reserved in the constructor.
        std::memcpy(state->LineBuffer.Data(), line.c_str(), line.size() + 1);
        state->CurrentLine = state->LineBuffer.Data();
        movrel::TranslateLine(*state, *inUse, line.size());
    }
};

void BM_LoadTemplates(benchmark::State& run) {
    S_Engine engine;
    // Every pass loads into the same set, so creating a TemplateSet is not part of the time.
    for (auto _ : run) {
        benchmark::DoNotOptimize(movrel::LoadTemplates(*engine.templates, MOVREL_BENCH_CONFIG, true));
    }
}
BENCHMARK(BM_LoadTemplates);

// `dense` chooses lines made mostly of markers, escapes and hyphens over ordinary prose.
void BM_TranslateLine(benchmark::State& run) {
    const bool dense = run.range(0) != 0;
    S_Engine engine;
    // The fixed seed gives repeated calls the same lines, which keeps their timings comparable.
    movrel::bench::Random random(7);
    std::vector<std::string> lines;
    std::size_t bytes = 0;
    for (int i = 0; i < 1000; ++i) {
        const std::size_t length = 40 + random.Below(161);
        lines.push_back(dense ? movrel::bench::DenseLine(random, engine.markers, length)
                              : movrel::bench::ProseLine(random, engine.markers, length));
        bytes += lines.back().size();
    }
    for (auto _ : run) {
        // Without this the translated text of earlier passes would pile up in the buffer.
        engine.state->OutputBuffer.Clear();
        for (const std::string& line : lines) engine.Translate(line);
        benchmark::DoNotOptimize(engine.state->OutputBuffer.Data());
    }
    // One iteration translates all 1000 lines, so 10 iterations count as 10,000 items and ten
    // times `bytes`.
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * bytes));
    run.SetItemsProcessed(static_cast<std::int64_t>(run.iterations() * lines.size()));
}
BENCHMARK(BM_TranslateLine)->ArgName("dense")->Arg(0)->Arg(1);

// One document whose body is 4 MB of translated prose, replaced on every run.
void BM_WriteDocument(benchmark::State& run) {
    S_Engine engine;
    movrel::bench::Random random(8);
    // The length is tested before each line, so the body ends at 4,194,304 or slightly past it.
    while (engine.state->OutputLength() < (4u << 20)) {
        engine.Translate(movrel::bench::ProseLine(random, engine.markers, 40 + random.Below(161)));
    }
    std::string directory = (fs::temp_directory_path() / "movrel-bench-XXXXXX").string();
    // mkdtemp replaces the X's in place, so `base` can only be formed afterwards.
    if (::mkdtemp(directory.data()) == nullptr) std::abort();
    const std::string base = directory + "/document";
    for (auto _ : run) {
        if (!movrel::WriteDocument(*engine.state, *engine.templates, base, 0, ".htm")) {
            run.SkipWithError("cannot write the document");
            // SkipWithError does not leave the loop by itself; after the break the temporary
            // folder is still removed.
            break;
        }
    }
    run.SetBytesProcessed(static_cast<std::int64_t>(run.iterations() * engine.state->OutputLength()));
    fs::remove_all(directory);
}
BENCHMARK(BM_WriteDocument)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
