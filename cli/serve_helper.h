// `movrel-cli --serve` runs in a helper program, the same command line with
// the HTTP server linked in, so that a batch never loads that library (and
// the TLS libraries it brings) only to leave it unused.
#pragma once

#include <string>

namespace movrel {

// Where the helper is: at the private path its installation gives, relative
// to the running binary (the build tree lays the two out the same way).
// It is fixed when the program is built; neither the current directory nor
// the environment has a say. Empty, with the reason in `error`, when the
// running binary cannot be found.
std::string ServeHelperPath(std::string& error);

// Replaces this process by the helper with the same arguments, so the pid,
// the standard streams and the signals a caller sends stay as they are.
// Returns only when that fails, after telling why on standard error: 2.
int ExecServeHelper(char** argv);

}  // namespace movrel
