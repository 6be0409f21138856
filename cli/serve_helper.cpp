/*
 * Turns the running binary's own location into the helper's path and executes it in place of this
 * process; a failure of either step ends in one message and status 2.
 */
#include "serve_helper.h"

#include <unistd.h>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

namespace movrel {

namespace {

constexpr int kExitUsage = 2;

// The folder of the running binary, as the kernel knows it (not argv[0]).
std::filesystem::path S_OwnFolder(std::error_code& failure) {
    const std::filesystem::path self = std::filesystem::read_symlink("/proc/self/exe", failure);
    return failure ? std::filesystem::path() : self.parent_path();
}

}  // namespace

std::string ServeHelperPath(std::string& error) {
    std::error_code failure;
    const std::filesystem::path own = S_OwnFolder(failure);
    if (failure) {
        error = "cannot find this program: " + failure.message();
        return {};
    }
    // Folds any ".." by text alone, so "/usr/bin/../lib" would become "/usr/lib"; a helper that is
    // not there is noticed only by execv.
    return (own / MOVREL_SERVE_HELPER_FROM_BINDIR / MOVREL_SERVE_HELPER).lexically_normal().string();
}

int ExecServeHelper(char** argv) {
    std::string error;
    const std::string helper = ServeHelperPath(error);
    if (!helper.empty()) {
        ::execv(helper.c_str(), argv);
        // Reached only when execv failed, since on success it does not return.
        error = helper + ": " + std::strerror(errno);
    }
    std::fprintf(stderr, "movrel-cli: --serve is not available: %s\n", error.c_str());
    return kExitUsage;
}

}  // namespace movrel
