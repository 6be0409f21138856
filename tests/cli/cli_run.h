// Runs the built movrel-cli as a user runs it from a shell, in the current
// directory, and keeps what it printed and how it ended.
#pragma once

#include <sys/wait.h>
#include <cstdio>
#include <filesystem>
#include <string>

#include "test_support.h"

namespace movrel::testing {

struct CliRun {
    int status = -1;
    std::string output;  // standard output, and standard error too unless kept apart
    std::string errors;  // standard error, when kept apart
};

enum class ErrorStream { Apart, WithOutput };

// Runs `command` under sh: its standard output and exit status.
inline CliRun RunShellCommand(const std::string& command) {
    CliRun run;
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return run;
    char block[4096];
    while (std::size_t got = std::fread(block, 1, sizeof block, pipe)) run.output.append(block, got);
    const int status = ::pclose(pipe);
    run.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return run;
}

// `arguments` are quoted by the caller.
inline CliRun RunCli(const std::string& arguments, ErrorStream errors = ErrorStream::Apart) {
    const bool apart = errors == ErrorStream::Apart;
    CliRun run = RunShellCommand(std::string("'") + MOVREL_CLI_PATH + "' " + arguments +
                                 (apart ? " 2>stderr.out" : " 2>&1"));
    if (apart) {
        run.errors = ReadFile("stderr.out");
        std::filesystem::remove("stderr.out");
    }
    return run;
}

}  // namespace movrel::testing
