// movrel-corpus: writes the sources that bench/throughput.sh times, in the
// markers of the configuration it is given.
//   movrel-corpus CONFIG large FILE MEGABYTES [crlf]   one large source
//   movrel-corpus CONFIG small DIR COUNT               COUNT sources of about 1 KB
//   movrel-corpus CONFIG tiny-parts FILE COUNT         a first part of 1.5 MB, then COUNT parts of one line
//   movrel-corpus CONFIG no-marker FILE MEGABYTES      prose without a single end-of-part line
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <string_view>

#include "conversion_state.h"
#include "corpus.h"
#include "template_set.h"

namespace {

bool S_WriteFile(const std::string& path, const std::string& text) {
    std::FILE* file = std::fopen(path.c_str(), "wb");
    if (file == nullptr) return false;
    const bool written = std::fwrite(text.data(), 1, text.size(), file) == text.size();
    return std::fclose(file) == 0 && written;
}

int S_Usage() {
    std::fputs(
        "usage: movrel-corpus CONFIG large FILE MEGABYTES [crlf]\n"
        "       movrel-corpus CONFIG small DIR COUNT\n"
        "       movrel-corpus CONFIG tiny-parts FILE COUNT\n"
        "       movrel-corpus CONFIG no-marker FILE MEGABYTES\n",
        stderr);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) return S_Usage();
    auto state = std::make_unique<movrel::ConversionState>();
    auto templates = std::make_unique<movrel::TemplateSet>();
    if (!movrel::LoadTemplates(*templates, argv[1], true)) {
        std::fprintf(stderr, "movrel-corpus: cannot read %s\n", argv[1]);
        return 1;
    }
    const movrel::bench::Markers markers = movrel::bench::MarkersOf(*templates);
    const std::string_view mode = argv[2];
    const std::string target = argv[3];
    const long amount = std::strtol(argv[4], nullptr, 10);
    if (amount <= 0) return S_Usage();

    movrel::bench::Random random(2024);
    bool written = true;
    if (mode == "large") {
        const bool crLf = argc > 5 && std::string_view(argv[5]) == "crlf";
        const std::size_t bytes = static_cast<std::size_t>(amount) << 20;
        written = S_WriteFile(target, movrel::bench::SourceText(random, markers, bytes, crLf));
    } else if (mode == "small") {
        for (long i = 0; i < amount && written; ++i) {
            char name[32];
            std::snprintf(name, sizeof name, "/f%05ld.txt", i);
            written = S_WriteFile(target + name, movrel::bench::SourceText(random, markers, 1000, false));
        }
    } else if (mode == "tiny-parts") {
        std::string text = movrel::bench::SourceText(random, markers, std::size_t{3} << 19, false);
        const std::string marker = markers.endOfPart.empty() ? std::string() : markers.endOfPart + "\n";
        text.reserve(text.size() + static_cast<std::size_t>(amount) * (marker.size() + 8));
        for (long i = 0; i < amount; ++i) text += marker + "part\n";
        written = S_WriteFile(target, text);
    } else if (mode == "no-marker") {
        movrel::bench::Markers plain = markers;
        plain.endOfPart.clear();
        const std::size_t bytes = static_cast<std::size_t>(amount) << 20;
        written = S_WriteFile(target, movrel::bench::SourceText(random, plain, bytes, false));
    } else {
        return S_Usage();
    }
    if (!written) {
        std::fprintf(stderr, "movrel-corpus: cannot write %s\n", target.c_str());
        return 1;
    }
    return 0;
}
