// Fuzz target: one input is a template configuration and a source, split at
// the first separator line; both go through LoadTemplates and ConvertFile in a
// scratch directory. Besides the sanitizers' findings, it stops on any broken
// promise of a conversion: an unknown result line, a missing document, a
// document too many, a temporary file left behind or a buffer kept, or
// documents that differ when the parts are converted side by side or when
// another run scan of this processor translates them, or bodies that differ
// when every line goes the general way instead of the plain-line loop.
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <string_view>

#include "conversion_state.h"
#include "engine.h"
#include "general_part.h"
#include "inline_translation.h"
#include "part_translation.h"
#include "run_scan_setting.h"
#include "template_set.h"
#include "text_input.h"

namespace {

using namespace movrel;

// Everything before it is the configuration, everything after it the source;
// an input without it is both.
constexpr std::string_view kSeparator = "\n=====\n";
constexpr const char* kSource = "source.txt";
constexpr const char* kOutputBase = "out/source";

[[noreturn]] void S_Broken(const char* what, const char* detail = "") {
    std::fprintf(stderr, "convert_fuzzer: %s %s\n", what, detail);
    std::abort();
}

void S_WriteFile(const char* path, std::string_view bytes) {
    std::FILE* file = std::fopen(path, "wb");
    if (file == nullptr) S_Broken("cannot create", path);
    if (!bytes.empty() && std::fwrite(bytes.data(), 1, bytes.size(), file) != bytes.size()) {
        S_Broken("cannot write", path);
    }
    if (std::fclose(file) != 0) S_Broken("cannot close", path);
}

std::string g_scratch;

void S_RemoveScratch() {
    for (const char* file : {kSource, kConfigFileName}) ::unlink((g_scratch + "/" + file).c_str());
    ::rmdir((g_scratch + "/out").c_str());
    ::rmdir(g_scratch.c_str());
}

// A scratch directory, on tmpfs where there is one, that becomes the current
// directory; it goes again when the process ends.
void S_EnterScratchDirectory() {
    if (!g_scratch.empty()) return;
    const char* root = ::access("/dev/shm", W_OK) == 0 ? "/dev/shm" : "/tmp";
    std::string pattern = std::string(root) + "/movrel-fuzz-XXXXXX";
    if (::mkdtemp(pattern.data()) == nullptr || ::chdir(pattern.c_str()) != 0)
        S_Broken("no scratch directory");
    if (::mkdir("out", 0777) != 0) S_Broken("cannot create out/");
    g_scratch = pattern;
    std::atexit(S_RemoveScratch);
}

// The part number of a document name of this conversion ("source.htm" is 0,
// "source12.htm" is 12), or -1 for any other name.
long S_PartOf(std::string_view name) {
    if (!name.starts_with("source") || !name.ends_with(".htm")) return -1;
    const std::string_view digits = name.substr(6, name.size() - 10);
    if (digits.empty()) return 0;
    if (digits.size() > 9 || digits[0] == '0') return -1;
    long part = 0;
    for (const char c : digits) {
        if (c < '0' || c > '9') return -1;
        part = part * 10 + (c - '0');
    }
    return part;
}

// Removes every file in out/ and returns how many documents there were, after
// checking that they are parts 0 to count - 1 and that nothing else (a
// temporary file above all) was left there.
unsigned S_CollectDocuments() {
    DIR* dir = ::opendir("out");
    if (dir == nullptr) S_Broken("cannot list out/");
    unsigned documents = 0;
    long highest = -1;
    bool stray = false;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        const long part = S_PartOf(name);
        if (part < 0) {
            stray = true;
            std::fprintf(stderr, "convert_fuzzer: stray file out/%s\n", name.c_str());
        } else {
            ++documents;
            if (part > highest) highest = part;
        }
        ::unlink(("out/" + name).c_str());
    }
    ::closedir(dir);
    if (stray) S_Broken("a file that is no document of this conversion");
    if (highest + 1 != static_cast<long>(documents)) S_Broken("the documents are no unbroken run of parts");
    return documents;
}

// The files of out/ by name, with their bytes.
std::map<std::string, std::string> S_ReadDocuments() {
    std::map<std::string, std::string> documents;
    DIR* dir = ::opendir("out");
    if (dir == nullptr) S_Broken("cannot list out/");
    while (const dirent* entry = ::readdir(dir)) {
        const std::string name = entry->d_name;
        if (name == "." || name == "..") continue;
        std::FILE* file = std::fopen(("out/" + name).c_str(), "rb");
        if (file == nullptr) S_Broken("cannot read", name.c_str());
        std::string& bytes = documents[name];
        char block[4096];
        while (const std::size_t got = std::fread(block, 1, sizeof block, file)) bytes.append(block, got);
        std::fclose(file);
    }
    ::closedir(dir);
    return documents;
}

// Asks for a stop once the given number of lines (0: none) has been translated.
class S_StopAfter final : public ConversionObserver {
  public:
    explicit S_StopAfter(unsigned lines) : lines_(lines) {}
    void ProgressChanged(const ConversionProgress&) override {}
    bool AfterLine(const ConversionProgress&) override { return lines_ > 0 && --lines_ == 0; }

  private:
    unsigned lines_;
};

// The bodies of every part of the source, with how each ended, the warnings
// and the title, translated part after part by `translate`.
template <class Translate>
std::string S_Parts(Translate&& translate) {
    PartState state;
    TextInput input;
    if (!input.Open(kSource) || !state.OutputBuffer.Reserve(PartState::OutputCapacity + 1) ||
        !state.LineBuffer.Reserve(static_cast<std::size_t>(input.FileSize()) + 1)) {
        S_Broken("cannot translate", kSource);
    }
    std::string parts;
    for (;;) {
        StartPart(state);
        const PartEnd end = translate(state, input);
        parts.append(state.OutputBuffer.View());
        for (const long figure : {static_cast<long>(end), static_cast<long>(state.LineNumber)}) {
            parts += '\f';
            parts += std::to_string(figure);
        }
        if (end != PartEnd::Marker) break;
    }
    parts += std::to_string(state.Warnings.Total);
    parts.append(state.Title).append("\f").append(state.Author);
    return parts;
}

}  // namespace

// Says which run scans every input goes through on this processor and which
// it lacks, so a run on an older one tells what it could not try.
extern "C" int LLVMFuzzerInitialize(int*, char***) {
    std::string ran;
    std::string lacking;
    for (const RunScan scan : kRunScans) {
        std::string& list = scan <= MachineRunScan() ? ran : lacking;
        list.append(" ").append(RunScanName(scan));
    }
    std::fprintf(stderr, "convert_fuzzer: run scans:%s; lacking:%s\n", ran.c_str(),
                 lacking.empty() ? " none" : lacking.c_str());
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    S_EnterScratchDirectory();
    const std::string_view input(reinterpret_cast<const char*>(data), size);
    const std::size_t cut = input.find(kSeparator);
    const std::string_view config = cut == std::string_view::npos ? input : input.substr(0, cut);
    const std::string_view source =
        cut == std::string_view::npos ? input : input.substr(cut + kSeparator.size());
    S_WriteFile(kConfigFileName, config);
    S_WriteFile(kSource, source);

    // A fresh state per input keeps every run reproducible (the title would
    // otherwise carry over from the input before). Some inputs are stopped
    // after a few lines, the way the window's Stop does.
    static TemplateSet templates;
    ConversionState state;
    S_StopAfter stop(size % 11 == 0 && size > 0 ? 1u + data[0] % 8 : 0u);
    ConvertFile({.state = state, .templates = templates, .observer = &stop}, kSource, kOutputBase);

    if (state.LineBuffer.Capacity() != 0 || state.OutputBuffer.Capacity() != 0 ||
        state.CurrentLine != nullptr) {
        S_Broken("a buffer outlived the conversion");
    }
    if (state.ProgressPercent < 0 || state.ProgressPercent > 100) S_Broken("progress out of range");
    const std::string_view status = state.StatusText;
    unsigned expected = 0;
    if (status == "Ok") {
        expected = 1;
    } else if (status.starts_with("Ok (split to ") && status.ends_with(" files)")) {
        expected = static_cast<unsigned>(std::strtoul(state.StatusText + 13, nullptr, 10));
        if (expected < 2 || status != "Ok (split to " + std::to_string(expected) + " files)") {
            S_Broken("malformed result", state.StatusText);
        }
    } else if (status == "Stopped") {
        expected = ~0u;  // the parts before the stop, however many
    } else {
        // Nothing here can fail: the configuration, the source and out/ are all there.
        S_Broken("unexpected result", state.StatusText);
    }
    const auto onOneThread = expected != ~0u ? S_ReadDocuments() : std::map<std::string, std::string>{};
    const unsigned documents = S_CollectDocuments();
    if (expected != ~0u && documents != expected) S_Broken("wrong number of documents for", state.StatusText);

    // The same source with its parts converted side by side.
    if (expected != ~0u) {
        ConversionState several;
        ConvertFile({several, templates}, kSource, kOutputBase, PartWorkers::Several);
        if (std::string_view(several.StatusText) != status)
            S_Broken("side by side the result is", several.StatusText);
        if (std::string_view(several.Title) != state.Title)
            S_Broken("side by side the title is", several.Title);
        if (S_ReadDocuments() != onOneThread) S_Broken("side by side the documents differ");
        S_CollectDocuments();

        // Every slower scan the processor has, each through the same lines.
        for (const RunScan scan : kRunScans) {
            if (scan >= MachineRunScan()) break;
            templates.LimitRunScan(scan);
            ConversionState slower;
            ConvertFile({slower, templates}, kSource, kOutputBase, PartWorkers::One);
            templates.LimitRunScan(kRunScans.back());
            if (std::string_view(slower.StatusText) != status)
                S_Broken("with a slower scan the result is", slower.StatusText);
            if (S_ReadDocuments() != onOneThread) S_Broken("with a slower scan the documents differ");
            S_CollectDocuments();
        }
    }

    // The plain-line loop against every line the general way, with the
    // templates the conversion read.
    const auto never = [] { return false; };
    const TemplatesInUse inUse(templates);
    const std::string plain =
        S_Parts([&](PartState& s, TextInput& in) { return TranslatePart(s, inUse, in, never); });
    const std::string general =
        S_Parts([&](PartState& s, TextInput& in) { return testing::GeneralPart(s, inUse, in, never); });
    if (plain != general) S_Broken("the plain-line loop and the general way differ");
    return 0;
}
