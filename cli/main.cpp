// movrel-cli: converts the files named on the command line as one batch, the
// way the window converts its list, and prints each file's result line.
#include <getopt.h>
#include <malloc.h>
#include <sys/mman.h>
#include <unistd.h>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <filesystem>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "batch_rules.h"
#include "batch_run.h"
#include "default_templates.h"
#include "ending_signals.h"
#include "engine.h"
#include "index_page.h"
#include "outcome_report.h"
#include "run_scan_setting.h"
#include "serve.h"
#include "serve_helper.h"
#include "source_tree.h"
#include "standard_streams.h"
#include "watch.h"

namespace {

constexpr int kExitOk = 0;
constexpr int kExitFailed = 1;
constexpr int kExitUsage = 2;
constexpr int kExitBySignal = 128;  // plus the signal's number, as a shell reports it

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

void S_PrintUsage(std::FILE* to) {
    std::fputs(
        "Usage: movrel-cli [--watch] [-q] [--strict] [-r] [--index[=NAME]] [-o DIR]\n"
        "                  [--config FILE] FILE...\n"
        "       movrel-cli --serve [--port N] [--open] [--bind ADDR] [-r] [--index[=NAME]]\n"
        "                  [-o DIR] FILE...\n"
        "       movrel-cli [--config FILE] --show-config | --check-config\n"
        "Convert plain-text FILEs into .htm documents in DIR (default \".\"),\n"
        "using the templates of movreld.txt in the current directory, or where\n"
        "there is none, of ~/.config/movrel/movreld.txt ($XDG_CONFIG_HOME/movrel/).\n"
        "\n"
        "  -o, --output=DIR   write the documents into DIR, made with its parents when\n"
        "                     it is missing\n"
        "  -r, --recursive    convert every *.txt below a FILE that is a folder into\n"
        "                     the same folder below DIR (hidden entries, movreld.txt\n"
        "                     and links to folders passed over)\n"
        "      --index[=NAME] after the batch, write NAME (index.htm) into DIR: every\n"
        "                     document of the batch with its title and a link\n"
        "      --config=FILE  read the templates from FILE instead of ./movreld.txt\n"
        "      --watch        after the batch, convert again every FILE that changes\n"
        "                     (and all of them when the template file changes) until\n"
        "                     interrupted; each result line starts with the time\n"
        "      --serve        watch as --watch does, and serve DIR to a browser on this\n"
        "                     machine; every open document reloads when written again\n"
        "      --port=N       serve on port N (default 8800; 0 takes a free one)\n"
        "      --open         open the first document in the desktop's browser\n"
        "      --bind=ADDR    listen on ADDR instead of 127.0.0.1 and ::1 (repeatable);\n"
        "                     others who reach ADDR can then read the documents\n"
        "      --show-config  print every template slot as a conversion loads it\n"
        "      --check-config warn, with line numbers, about what the loader passes\n"
        "                     over in silence\n"
        "  -q, --quiet        no warnings about the sources (blocks or bold left\n"
        "                     open, text that is no UTF-8 where the templates say it is)\n"
        "      --strict       exit with status 1 when a source or the template file\n"
        "                     draws a warning; the documents are written all the same\n"
        "  -h, --help         show this help and exit\n"
        "      --version      show the version and exit\n"
        "\n"
        "A FILE of - is the text on standard input; its documents go to standard\n"
        "output one after another (cmd | movrel-cli - > page.htm), and every result\n"
        "line of that batch goes to standard error.\n"
        "\n"
        "Each file's result line is printed as it finishes, and the reason of a fault\n"
        "and the file's warnings (\"notes.txt:12: warning: ...\") on standard error.\n"
        "Exit status: 0 when every file converted, 1 when any failed or was stopped\n"
        "(or, with --strict, drew a warning) or the output could not be written, 2\n"
        "for a usage error, 130 when interrupted (143 for SIGTERM, 129 for SIGHUP; a\n"
        "watch ends only so). The exit status of --check-config is 0 when it has\n"
        "nothing to warn about and 1 otherwise.\n",
        to);
}

int S_UsageError(const char* message = nullptr) {
    if (message != nullptr) std::fprintf(stderr, "movrel-cli: %s\n", message);
    std::fputs("Try 'movrel-cli --help' for more information.\n", stderr);
    return kExitUsage;
}

struct Options {
    std::string directory = ".";
    std::vector<std::string> files;
    std::string config = movrel::kConfigFileName;
    bool configGiven = false;
    bool showConfig = false;
    bool checkConfig = false;
    bool watch = false;
    bool serve = false;  // watches too
    int port = 8800;
    bool portGiven = false;
    bool open = false;
    std::vector<std::string> bind;
    bool quiet = false;
    bool recursive = false;  // a FILE that is a folder is walked
    std::string index;       // --index: the index page's name in DIR; empty for none
    bool strict = false;     // a warning fails the batch
};

enum S_LongOnly : int {
    kOptionVersion = 256,
    kOptionShowConfig,
    kOptionCheckConfig,
    kOptionConfig,
    kOptionWatch,
    kOptionServe,
    kOptionPort,
    kOptionOpen,
    kOptionBind,
    kOptionIndex,
    kOptionStrict
};

// A port number as --port takes it: 0 to 65535, digits only.
bool S_ReadPort(const char* text, int& port) {
    char* end = nullptr;
    errno = 0;
    const long value = std::strtol(text, &end, 10);
    if (*text < '0' || *text > '9' || *end != '\0' || errno != 0 || value > 65535) return false;
    port = static_cast<int>(value);
    return true;
}

// Reads the options with getopt_long, which prints its own messages for
// unknown options and missing arguments. Returns -1 when the run should go
// on, else the exit status.
int S_ReadOptions(int argc, char** argv, Options& options) {
    static const option kLongOptions[] = {
        {"output", required_argument, nullptr, 'o'},
        {"config", required_argument, nullptr, kOptionConfig},
        {"show-config", no_argument, nullptr, kOptionShowConfig},
        {"check-config", no_argument, nullptr, kOptionCheckConfig},
        {"watch", no_argument, nullptr, kOptionWatch},
        {"serve", no_argument, nullptr, kOptionServe},
        {"port", required_argument, nullptr, kOptionPort},
        {"open", no_argument, nullptr, kOptionOpen},
        {"bind", required_argument, nullptr, kOptionBind},
        {"quiet", no_argument, nullptr, 'q'},
        {"recursive", no_argument, nullptr, 'r'},
        {"index", optional_argument, nullptr, kOptionIndex},
        {"strict", no_argument, nullptr, kOptionStrict},
        {"help", no_argument, nullptr, 'h'},
        {"version", no_argument, nullptr, kOptionVersion},
        {nullptr, 0, nullptr, 0},
    };
    // getopt_long names the program by argv[0] in its messages, and may reorder the copy.
    std::vector<char*> arguments(argv, argv + argc);
    char programName[] = "movrel-cli";
    arguments[0] = programName;
    optind = 0;
    for (;;) {
        const int option = getopt_long(argc, arguments.data(), "ho:qr", kLongOptions, nullptr);
        if (option == -1) break;
        switch (option) {
            case 'o':
                options.directory = optarg;
                break;
            case kOptionConfig:
                options.config = optarg;
                options.configGiven = true;
                break;
            case kOptionShowConfig:
                options.showConfig = true;
                break;
            case kOptionCheckConfig:
                options.checkConfig = true;
                break;
            case kOptionWatch:
                options.watch = true;
                break;
            case kOptionServe:
                options.serve = options.watch = true;
                break;
            case kOptionPort:
                if (!S_ReadPort(optarg, options.port))
                    return S_UsageError(("--port: not a port number: '" + std::string(optarg) + "'").c_str());
                options.portGiven = true;
                break;
            case kOptionOpen:
                options.open = true;
                break;
            case kOptionBind:
                options.bind.emplace_back(optarg);
                break;
            case 'q':
                options.quiet = true;
                break;
            case 'r':
                options.recursive = true;
                break;
            case kOptionIndex:
                options.index = optarg != nullptr ? optarg : movrel::kIndexName;
                if (!movrel::IsIndexName(options.index))
                    return S_UsageError(("--index: not a file name in DIR: '" + options.index + "'").c_str());
                break;
            case kOptionStrict:
                options.strict = true;
                break;
            case 'h':
                S_PrintUsage(stdout);
                return kExitOk;
            case kOptionVersion:
                std::puts("movrel-cli (Movrel Convertor) 1.02");
                return kExitOk;
            default:
                return S_UsageError();
        }
    }
    for (int i = optind; i < argc; ++i) options.files.emplace_back(arguments[static_cast<std::size_t>(i)]);
    if (!options.configGiven) options.config = movrel::TemplateFileInUse();
    return -1;
}

// Whether any document goes into the output folder: those of standard input
// go to standard output.
bool S_WritesIntoFolder(const Options& options) {
    for (const std::string& file : options.files) {
        if (!movrel::NamesStandardInput(file)) return true;
    }
    return false;
}

// Returns -1 when the run should go on, else the exit status.
int S_ParseArguments(int argc, char** argv, Options& options) {
    if (const int status = S_ReadOptions(argc, argv, options); status >= 0) return status;
    if (!options.serve && (options.portGiven || options.open || !options.bind.empty()))
        return S_UsageError("--port, --open and --bind go with --serve");
    if (options.showConfig || options.checkConfig) {
        if (!options.files.empty()) return S_UsageError("--show-config and --check-config take no FILE");
        if (!options.index.empty()) return S_UsageError("--index goes with FILEs");
        if (options.watch)
            return S_UsageError(options.serve
                                    ? "--serve goes with FILEs, not --show-config or --check-config"
                                    : "--watch goes with FILEs, not --show-config or --check-config");
        return -1;
    }
    if (options.strict && options.watch)
        return S_UsageError(
            "--strict goes with a batch, which ends; --watch and --serve end only by a signal");
    if (options.files.empty()) return S_UsageError("no FILE given");
    if (const std::string misuse = movrel::StandardInputMisuse(options.files, options.serve   ? "--serve"
                                                                              : options.watch ? "--watch"
                                                                                              : nullptr);
        !misuse.empty())
        return S_UsageError(misuse.c_str());
    if (S_WritesIntoFolder(options) &&
        movrel::LookAtOutputFolder(options.directory) == movrel::OutputFolder::NoFolder)
        return S_UsageError(("-o " + options.directory + ": not a folder").c_str());
    return -1;
}

// Makes the output folder, with its parents, when it is missing. False, with
// one line on standard error, when it cannot be made.
bool S_MakeOutputFolder(const Options& options) {
    std::string reason;
    if (!S_WritesIntoFolder(options) || movrel::MakeOutputFolder(options.directory, reason)) return true;
    std::fprintf(stderr, "movrel-cli: cannot make the output folder %s\n", reason.c_str());
    return false;
}

// Only for a template file that is missing: one that is there but cannot be
// read has a fault of its own, which a copy over it would hide.
void S_HintAtDefault(const std::string& config) {
    std::error_code error;
    if (std::filesystem::status(config, error).type() != std::filesystem::file_type::not_found) return;
    const std::string installed = movrel::InstalledDefaultTemplates();
    if (installed.empty()) {
        std::fputs("movrel-cli: hint: put a movreld.txt into the current directory\n", stderr);
    } else {
        std::fprintf(stderr, "movrel-cli: hint: start from the default one: cp %s .\n", installed.c_str());
    }
}

int S_ShowConfig(const Options& options) {
    const auto templates = std::make_unique<movrel::TemplateSet>();  // not on a small stack
    errno = 0;
    if (!movrel::LoadTemplates(*templates, options.config.c_str(), true)) {
        std::fprintf(stderr, "movrel-cli: %s: cannot be read: %s\n", options.config.c_str(),
                     movrel::ReasonOf(errno));
        return kExitFailed;
    }
    std::printf("# %s\n", options.config.c_str());
    std::fputs(movrel::DescribeTemplates(*templates).c_str(), stdout);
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
        if (f.issue == movrel::ConfigIssue::CannotOpen && !options.configGiven)
            S_HintAtDefault(options.config);
    }
    if (warnings == 0 && notes == 0) {
        std::printf("%s: nothing to warn about\n", options.config.c_str());
    } else {
        std::printf("%s: %d warning%s, %d note%s\n", options.config.c_str(), warnings,
                    warnings == 1 ? "" : "s", notes, notes == 1 ? "" : "s");
    }
    return warnings == 0 ? kExitOk : kExitFailed;
}

// The next source of the arguments from `file` on: the FILE itself, or in a
// recursive batch, the next one below the folder it names.
bool S_NextSource(const Options& options, std::vector<std::string>::const_iterator& file,
                  std::unique_ptr<movrel::SourceTree>& tree, movrel::BatchSource& source) {
    for (;;) {
        if (tree != nullptr) {
            if (tree->Next(source)) return true;
            tree.reset();
        }
        if (file == options.files.end()) return false;
        const std::string& line = *file++;
        if (options.recursive && !movrel::NamesStandardInput(line) && movrel::IsFolder(line)) {
            tree = std::make_unique<movrel::SourceTree>(line, options.directory);
            continue;
        }
        source.line = line;
        source.name.clear();
        source.folderError = 0;
        return true;
    }
}

// Writes the batch's index into DIR; false, with one line on standard
// error, when it is refused or cannot be written.
bool S_WriteIndex(const Options& options, movrel::BatchRun& batch, const movrel::IndexList& index,
                  const std::vector<std::string>& sources) {
    std::string fault = movrel::IndexRefusal(options.directory, options.index, index.Entries(), sources);
    if (fault.empty()) {
        const std::string page = movrel::IndexPage(batch.CurrentTemplates(), index.Entries());
        if (movrel::WriteFileWhole(movrel::IndexPath(options.directory, options.index), page, fault))
            return true;
    }
    std::fprintf(stderr, "movrel-cli: %s\n", fault.c_str());
    return false;
}

// The batch of the arguments: each result line as it finishes, and a hint
// at the default templates after the first file that found none. With
// --strict, `templateWarnings` or a source's warning fails the batch.
int S_Batch(const Options& options) {
    const auto templates = std::make_unique<movrel::TemplateSet>();  // not on a small stack
    movrel::ConversionState state;
    movrel::BatchRun batch(state, *templates, options.directory, options.config);
    batch.StopOnSignal(movrel::EndingSignalFlag());
    // Found while the batch reads the template file for its first source.
    const int templateWarnings = batch.CheckTemplates();
    movrel::TellTemplateWarnings(options.config, options.configGiven, templateWarnings);
    movrel::StandardStreams standardStreams;
    standardStreams.ServeIn(batch);
    std::FILE* const results = movrel::ResultLineStream(options.files);
    int status = options.strict && templateWarnings > 0 ? kExitFailed : kExitOk;
    int outputError = 0;
    bool hinted = false;
    auto file = options.files.begin();
    std::unique_ptr<movrel::SourceTree> tree;  // the folder FILE being walked
    const auto next = [&](movrel::BatchSource& source) {
        if (movrel::EndingSignal() != 0 || standardStreams.ReaderGone()) return false;
        return S_NextSource(options, file, tree, source);
    };
    movrel::IndexList index;
    std::vector<std::string> sources;  // for the index, which must be none of them
    const auto finished = [&](const movrel::SourceOutcome& outcome) {
        if (standardStreams.ReaderGone()) {
            status = kExitBySignal + SIGPIPE;
            return;
        }
        if (!options.index.empty()) {
            index.Add(outcome, options.directory);
            sources.push_back(outcome.line);
        }
        if (const int error = movrel::TellOutcome(outcome, {}, results, options.quiet); outputError == 0)
            outputError = error;
        if (!movrel::IsSuccess(outcome.kind) && !movrel::IsPassedOver(outcome.kind)) status = kExitFailed;
        if (options.strict && !outcome.warnings.empty()) status = kExitFailed;
        if (!hinted && !options.configGiven && outcome.kind == movrel::ResultKind::ConfigFault) {
            hinted = true;
            try {
                S_HintAtDefault(options.config);
            } catch (const std::bad_alloc&) {
                // A hint is no result: without memory for it the batch goes on.
            }
        }
    };
    movrel::RunBatch(batch, next, finished);
    if (movrel::EndingSignal() != 0) status = kExitBySignal + movrel::EndingSignal();
    // A batch that was ended early has no index of it all.
    if (status < kExitBySignal && !options.index.empty() && !S_WriteIndex(options, batch, index, sources))
        status = kExitFailed;
    return S_FinishOutput(status, outputError);
}

// What --watch and --serve watch alike.
movrel::WatchOptions S_WatchOptions(const Options& options) {
    movrel::WatchOptions watch;
    if (options.recursive) {
        // The tree as it is now: its sources are those of the first batch.
        auto file = options.files.begin();
        std::unique_ptr<movrel::SourceTree> tree;
        movrel::BatchSource source;
        while (S_NextSource(options, file, tree, source)) watch.sources.push_back(source);
    } else {
        watch.files = options.files;
    }
    watch.directory = options.directory;
    watch.config = options.config;
    watch.configGiven = options.configGiven;
    watch.quiet = options.quiet;
    watch.index = options.index;
    return watch;
}

int S_Watch(const Options& options) {
    movrel::WatchOptions watch = S_WatchOptions(options);
    watch.tellTemplateWarnings = true;
    return movrel::RunWatch(watch);
}

#ifdef MOVREL_SERVE_IN_PROCESS
int S_Serve(const Options& options) {
    movrel::ServeOptions serve;
    serve.watch = S_WatchOptions(options);
    serve.addresses = options.bind;
    serve.port = options.port;
    serve.open = options.open;
    return movrel::RunServe(serve);
}
#endif

int S_Main(int argc, char** argv) {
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
    // A forced scan that cannot be had is this run's error, before any file.
    if (const movrel::RunScanSetting scan = movrel::RunScanSettingOfThisRun(); !scan.error.empty()) {
        std::fprintf(stderr, "movrel-cli: %s\n", scan.error.c_str());
        return S_FinishOutput(kExitUsage);
    }
#ifndef MOVREL_SERVE_IN_PROCESS
    // Before anything the helper would do or tell again.
    if (options.serve) return S_FinishOutput(movrel::ExecServeHelper(argv));
#endif

    // Past a file-size limit a write must fail into "Fault: Writing", not end the run.
    std::signal(SIGXFSZ, SIG_IGN);
    if (!S_MakeOutputFolder(options)) return S_FinishOutput(kExitFailed);
    movrel::CatchEndingSignals();
#ifdef MOVREL_SERVE_IN_PROCESS
    if (options.serve) {
        // Before the server tells where it serves.
        movrel::TellTemplateWarnings(options.config, options.configGiven);
        return S_FinishOutput(S_Serve(options));
    }
#endif
    // A watch and a batch tell the template file's warnings as they read it first.
    if (options.watch) return S_FinishOutput(S_Watch(options));
    return S_Batch(options);
}

// Whether the address space still has room for a few blocks: the C++ runtime
// takes its reserve for exceptions before main, so where even this fails that
// reserve is missing too, and the first std::bad_alloc would abort the run
// instead of ending it with a line. A mapping, which no compiler takes away
// as it may an unused malloc.
bool S_HasMemoryToStart() {
    constexpr std::size_t kStartRoom = std::size_t{256} << 10;
    void* const probe =
        ::mmap(nullptr, kStartRoom, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, kStartRoom);
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (!S_HasMemoryToStart()) {
        std::fputs("movrel-cli: not enough memory to run\n", stderr);
        return kExitFailed;
    }
    // A conversion words its own failures, and a batch a failure around one;
    // out of memory anywhere else (the arguments, the list of files) ends the
    // run with one line.
    try {
        return S_Main(argc, argv);
    } catch (const std::bad_alloc&) {
        std::fputs("movrel-cli: out of memory\n", stderr);
    } catch (const std::exception& error) {
        std::fprintf(stderr, "movrel-cli: %s\n", error.what());
    }
    return kExitFailed;
}
