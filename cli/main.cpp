// movrel-cli: converts the files named on the command line as one batch, the
// way the window converts its list, and prints each file's result line.
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <exception>
#include <filesystem>
#include <new>
#include <string>
#include <string_view>
#include <system_error>
#include <vector>

#include "batch_rules.h"
#include "config_check.h"
#include "conversion_state.h"
#include "file_conversion.h"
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
        "       movrel-cli [--config FILE] --show-config | --check-config\n"
        "Convert plain-text FILEs into .htm documents in DIR (default \".\"),\n"
        "using the templates of movreld.txt in the current directory.\n"
        "\n"
        "  -o, --output DIR   write the documents into DIR\n"
        "      --show-config  print every template slot as a conversion loads it\n"
        "      --check-config warn, with line numbers, about what the loader passes\n"
        "                     over in silence\n"
        "      --config FILE  the file those two read instead of ./movreld.txt\n"
        "                     (a conversion always reads ./movreld.txt)\n"
        "      --help         show this help and exit\n"
        "      --version      show the version and exit\n"
        "\n"
        "Each file's result line is printed as it finishes. Exit status: 0 when every\n"
        "file converted, 1 when any failed or was stopped, 2 for a usage error,\n"
        "130 when interrupted. --check-config exits with 0 when it has nothing to\n"
        "warn about and 1 otherwise.\n",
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
    std::string config = movrel::kConfigFileName;
    bool configGiven = false;
    bool showConfig = false;
    bool checkConfig = false;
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
        } else if (arg == "--show-config") {
            options.showConfig = true;
        } else if (arg == "--check-config") {
            options.checkConfig = true;
        } else if (arg == "--config") {
            if (i + 1 >= argc) return S_UsageError("option requires an argument -- ", argv[i]);
            options.config = argv[++i];
            options.configGiven = true;
        } else if (arg.starts_with("--config=")) {
            options.config = std::string(arg.substr(9));
            options.configGiven = true;
        } else {
            return S_UsageError("unrecognized option ", argv[i]);
        }
    }
    if (options.showConfig || options.checkConfig) {
        if (!options.files.empty()) return S_UsageError("--show-config and --check-config take no FILE");
        return -1;
    }
    if (options.configGiven) return S_UsageError("--config goes with --show-config or --check-config");
    if (options.files.empty()) return S_UsageError("no FILE given");
    return -1;
}

// The default configuration of an installed copy, found beside the program
// (bin/../share/movrel), or empty when this copy is not installed.
std::string S_InstalledDefault() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    if (error) return {};
    const std::filesystem::path config = program.parent_path().parent_path() / "share/movrel/movreld.txt";
    return std::filesystem::is_regular_file(config, error) ? config.string() : std::string();
}

void S_HintAtDefault() {
    const std::string installed = S_InstalledDefault();
    if (installed.empty()) {
        std::fputs("movrel-cli: hint: put a movreld.txt into the current directory\n", stderr);
    } else {
        std::fprintf(stderr, "movrel-cli: hint: start from the default one: cp %s .\n", installed.c_str());
    }
}

int S_ShowConfig(const Options& options) {
    movrel::TemplateSet templates;
    movrel::ConversionState state;
    errno = 0;
    if (!movrel::LoadTemplates(templates, state, options.config.c_str(), true)) {
        // Only a directory fails to open without an error number.
        std::fprintf(stderr, "movrel-cli: %s: cannot be opened: %s\n", options.config.c_str(),
                     std::strerror(errno != 0 ? errno : EISDIR));
        return kExitFailed;
    }
    std::fputs(movrel::DescribeTemplates(templates).c_str(), stdout);
    return kExitOk;
}

int S_CheckConfig(const Options& options) {
    const std::vector<movrel::ConfigFinding> findings = movrel::CheckConfig(options.config.c_str());
    int warnings = 0;
    int notes = 0;
    for (const movrel::ConfigFinding& f : findings) {
        (f.warning ? warnings : notes) += 1;
        std::string place = options.config;
        if (f.line != 0) place.append(":").append(std::to_string(f.line));
        std::printf("%s: %s: %s\n", place.c_str(), f.warning ? "warning" : "note", f.message.c_str());
        if (f.issue == movrel::ConfigIssue::CannotOpen && !options.configGiven) S_HintAtDefault();
    }
    if (warnings == 0 && notes == 0) {
        std::printf("%s: nothing to warn about\n", options.config.c_str());
    } else {
        std::printf("%s: %d warning%s, %d note%s\n", options.config.c_str(), warnings,
                    warnings == 1 ? "" : "s", notes, notes == 1 ? "" : "s");
    }
    return warnings == 0 ? kExitOk : kExitFailed;
}

int S_Main(int argc, char** argv) {
    Options options;
    if (const int status = S_ParseArguments(argc, argv, options); status >= 0) return status;
    if (options.showConfig || options.checkConfig) {
        const int shown = options.showConfig ? S_ShowConfig(options) : kExitOk;
        std::fflush(stdout);
        return options.checkConfig ? S_CheckConfig(options) : shown;
    }

    struct sigaction action {};
    action.sa_handler = S_OnInterrupt;
    sigemptyset(&action.sa_mask);
    sigaction(SIGINT, &action, nullptr);
    // Past a file-size limit a write must fail into "Fault: Writing", not end the run.
    std::signal(SIGXFSZ, SIG_IGN);
    movrel::State.ProcessMessages = S_PassInterrupt;
    movrel::State.ProcessMessagesContext = &movrel::State;

    int status = kExitOk;
    bool hinted = false;
    for (const std::string& file : options.files) {
        if (g_interrupted) return kExitInterrupted;
        const bool skipped = movrel::IsSkippedLine(file);
        const std::string line =
            movrel::ConvertListLine(movrel::State, movrel::Templates, file, options.directory);
        std::printf("%s\n", line.c_str());
        std::fflush(stdout);
        if (!skipped && !std::string_view(movrel::State.StatusText).starts_with("Ok")) status = kExitFailed;
        if (!skipped && !hinted &&
            std::string_view(movrel::State.StatusText).starts_with("Fault: Reading default")) {
            S_HintAtDefault();
            hinted = true;
        }
    }
    return g_interrupted ? kExitInterrupted : status;
}

}  // namespace

int main(int argc, char** argv) {
    // A conversion words its own failures; out of memory anywhere else (the
    // arguments, the list of files, a result line) ends the run with one line.
    try {
        return S_Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("movrel-cli: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "movrel-cli: %s\n", error.what());
    }
    return kExitFailed;
}
