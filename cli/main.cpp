// movrel-cli: converts the files named on the command line as one batch, the
// way the window converts its list, and prints each file's result line.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "batch_rules.h"
#include "conversion_state.h"
#include "template_set.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitInterrupted = 130;

volatile std::sig_atomic_t g_interrupted = 0;

void S_OnInterrupt(int) {
    g_interrupted = 1;
}

// Ctrl-C stops the file in hand the way the window's Stop does.
void S_PassInterrupt(void* context) {
    if (g_interrupted) static_cast<movrel::ConversionState*>(context)->StopRequested = true;
}

void S_PrintUsage(std::FILE* to) {
    std::fputs(
        "Usage: movrel-cli [-o DIR] FILE...\n"
        "Convert plain-text FILEs into .htm documents in DIR (default \".\"),\n"
        "using the templates of movreld.txt in the current directory.\n"
        "\n"
        "  -o, --output DIR   write the documents into DIR\n"
        "      --help         show this help and exit\n"
        "      --version      show the version and exit\n"
        "\n"
        "Each file's result line is printed as it finishes. Exit status: 0 when every\n"
        "file converted, 1 when any failed or was stopped, 2 for a usage error,\n"
        "130 when interrupted.\n",
        to);
}

int S_UsageError(const char* message, const char* detail = "") {
    std::fprintf(stderr, "movrel-cli: %s%s\nTry 'movrel-cli --help' for more information.\n", message,
                 detail);
    return kExitUsage;
}

struct Options {
    std::string directory = ".";
    std::vector<std::string> files;
};

// Returns -1 when the run should go on, else the exit status.
int S_ParseArguments(int argc, char** argv, Options& options) {
    bool onlyFiles = false;
    for (int i = 1; i < argc; ++i) {
        const std::string_view arg = argv[i];
        if (onlyFiles || arg.empty() || arg[0] != '-' || arg == "-") {
            options.files.emplace_back(arg);
        } else if (arg == "--") {
            onlyFiles = true;
        } else if (arg == "--help") {
            S_PrintUsage(stdout);
            return kExitOk;
        } else if (arg == "--version") {
            std::puts("movrel-cli (Movrel Convertor) 1.02");
            return kExitOk;
        } else if (arg == "-o" || arg == "--output") {
            if (i + 1 >= argc) return S_UsageError("option requires an argument -- ", argv[i]);
            options.directory = argv[++i];
        } else if (arg.starts_with("--output=")) {
            options.directory = std::string(arg.substr(9));
        } else if (arg.starts_with("-o")) {
            options.directory = std::string(arg.substr(2));
        } else {
            return S_UsageError("unrecognized option ", argv[i]);
        }
    }
    if (options.files.empty()) return S_UsageError("no FILE given");
    return -1;
}

}  // namespace

int main(int argc, char** argv) {
    Options options;
    if (const int status = S_ParseArguments(argc, argv, options); status >= 0) return status;

    struct sigaction action {};
    action.sa_handler = S_OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    movrel::State.ProcessMessages = S_PassInterrupt;
    movrel::State.ProcessMessagesContext = &movrel::State;

    int status = kExitOk;
    for (const std::string& file : options.files) {
        if (g_interrupted) return kExitInterrupted;
        const bool skipped = movrel::IsSkippedLine(file);
        const std::string line =
            movrel::ConvertListLine(movrel::State, movrel::Templates, file, options.directory);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (!skipped && !std::string_view(movrel::State.StatusText).starts_with("Ok")) status = kExitFailed;
    }
    return g_interrupted ? kExitInterrupted : status;
}
