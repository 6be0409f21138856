// movrel-cli: converts the files named on the command line as one batch, the
// way the window converts its list, and prints each file's result line.
#include <malloc.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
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
constexpr int kExitBySignal = 128;  // plus the signal's number, as a shell reports it

// The signal that asked the run to end, 0 while none did.
volatile std::sig_atomic_t g_interrupted = 0;

void S_OnInterrupt(int signal) {
    g_interrupted = signal;
}

// Ctrl-C, SIGTERM and SIGHUP stop the file in hand the way the window's Stop
// does (its temporaries go, its result line is printed) and end the run.
// Without SA_RESTART, so a blocking wait sees EINTR and looks at the flag.
void S_InstallStopSignals() {
    struct sigaction action {};
    action.sa_handler = S_OnInterrupt;
    sigemptyset(&action.sa_mask);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP}) sigaction(signal, &action, nullptr);
}

void S_PassInterrupt(void* context) {
    if (g_interrupted) static_cast<movrel::ConversionState*>(context)->StopRequested = true;
}

// Into a file or a pipe, output waits in one large block until the end (or
// the end of a result line), so a failed write is met by a flush that tells
// its reason. A terminal keeps its line buffering.
void S_BufferStandardOutput() {
    if (::isatty(STDOUT_FILENO) == 0) std::setvbuf(stdout, nullptr, _IOFBF, std::size_t{1} << 20);
}

// Every worker thread would reserve a malloc arena of 64 MiB of address
// space, which under a limit of it (ulimit -v) leaves none for the documents.
// The workers allocate little from the heap, so two arenas serve them.
void S_LimitMallocArenas() {
    if (std::getenv("MALLOC_ARENA_MAX") == nullptr) mallopt(M_ARENA_MAX, 2);
}

// Writes one line to standard output at once; the errno of a failure, else 0.
int S_PrintLine(const std::string& line) {
    errno = 0;
    if (std::fputs(line.c_str(), stdout) >= 0 && std::fputc('\n', stdout) != EOF && std::fflush(stdout) == 0)
        return 0;
    return errno != 0 ? errno : EIO;
}

// A result nobody could read is no success: when anything written to
// standard output was lost, says why and fails. `error` is the errno of a
// failure already seen, else 0.
int S_FinishOutput(int status, int error = 0) {
    const bool lost = std::ferror(stdout) != 0;
    errno = 0;
    if (std::fflush(stdout) != 0 || std::fclose(stdout) != 0) {
        if (error == 0) error = errno;
    } else if (!lost && error == 0) {
        return status;
    }
    std::fprintf(stderr, "movrel-cli: write error: %s\n", std::strerror(error != 0 ? error : EIO));
    return status == kExitOk ? kExitFailed : status;
}

// The reason of a fault, one line on standard error after its result line.
void S_PrintFaultReason(const movrel::ConversionState& state) {
    if (!state.FaultReason.empty()) std::fprintf(stderr, "movrel-cli: %s\n", state.FaultReason.c_str());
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
        "Each file's result line is printed as it finishes, and the reason of a fault\n"
        "on standard error. Exit status: 0 when every file converted, 1 when any\n"
        "failed or was stopped or the output could not be written, 2 for a usage\n"
        "error, 130 when interrupted (143 for SIGTERM, 129 for SIGHUP).\n"
        "--check-config exits with 0 when it has nothing to warn about and 1 otherwise.\n",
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

}  // namespace

int main(int argc, char** argv) {
    S_BufferStandardOutput();
    S_LimitMallocArenas();
    Options options;
    if (const int status = S_ParseArguments(argc, argv, options); status >= 0) return S_FinishOutput(status);
    if (options.showConfig || options.checkConfig) {
        const int shown = options.showConfig ? S_ShowConfig(options) : kExitOk;
        // Before the findings, which may print hints on standard error.
        const int shownError = std::fflush(stdout) == 0 ? 0 : errno;
        return S_FinishOutput(options.checkConfig ? S_CheckConfig(options) : shown, shownError);
    }

    S_InstallStopSignals();
    // Past a file-size limit a write must fail into "Fault: Writing", not end the run.
    std::signal(SIGXFSZ, SIG_IGN);
    movrel::State.ProcessMessages = S_PassInterrupt;
    movrel::State.ProcessMessagesContext = &movrel::State;
    movrel::PrepareOutputDirectory(options.directory);

    int status = kExitOk;
    int outputError = 0;
    bool hinted = false;
    for (const std::string& file : options.files) {
        if (g_interrupted) break;
        const bool skipped = movrel::IsSkippedLine(file);
        const std::string line =
            movrel::ConvertListLine(movrel::State, movrel::Templates, file, options.directory);
        if (const int error = S_PrintLine(line); outputError == 0) outputError = error;
        if (skipped) continue;
        S_PrintFaultReason(movrel::State);
        if (!std::string_view(movrel::State.StatusText).starts_with("Ok")) status = kExitFailed;
        if (!hinted && std::string_view(movrel::State.StatusText).starts_with("Fault: Reading default")) {
            S_HintAtDefault();
            hinted = true;
        }
    }
    if (g_interrupted) status = kExitBySignal + g_interrupted;
    return S_FinishOutput(status, outputError);
}
