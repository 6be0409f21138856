#include "serve.h"

#include <sys/wait.h>
#include <unistd.h>
#include <cstdio>
#include <string>

#include "preview_server.h"

namespace movrel {

namespace {

constexpr int kExitUsage = 2;

// The output folder as the serving line names it: "out/", "./".
std::string S_FolderShown(const std::string& directory) {
    // An empty name counts as the current directory: "" gives "./", "out" gives "out/", and "out/"
    // stays.
    const std::string shown = directory.empty() ? "." : directory;
    return shown.ends_with('/') ? shown : shown + "/";
}

// An address other than loopback lets others in; they are told who, and
// that the check of the user holds only for connections from this machine.
void S_WarnOfWiderAddresses(const ServeOptions& options, int port) {
    for (const std::string& address : options.addresses) {
        if (IsLoopbackAddress(address)) continue;
        std::fprintf(
            stderr,
            "movrel-cli: warning: listening on %s: anyone who can reach this machine there on port %d "
            "can read the documents in %s (only other users of this machine are refused; who connects "
            "from another machine cannot be checked)\n",
            address.c_str(), port, S_FolderShown(options.watch.directory).c_str());
    }
}

// A browser that --open started and that has ended is reaped; one that
// could not open the page says so.
void S_ReapBrowser(pid_t& browser, const std::string& url) {
    int status = 0;
    // WNOHANG keeps a round from waiting for a running browser; its id is kept for the next call.
    if (browser <= 0 || ::waitpid(browser, &status, WNOHANG) != browser) return;
    // Forgotten before the status is judged, so a failure is told once and the id is never waited
    // for again.
    browser = -1;
    if (WIFEXITED(status) && WEXITSTATUS(status) == 0) return;
    std::fprintf(stderr, "movrel-cli: xdg-open could not open %s\n", url.c_str());
}

}  // namespace

int RunServe(const ServeOptions& options) {
    PreviewOptions preview;
    preview.directory = options.watch.directory;
    preview.addresses = options.addresses;
    preview.port = options.port;
    preview.withheld = options.watch.files;
    preview.withheld.push_back(options.watch.config);
    PreviewServer server(preview);
    std::string error;
    if (!server.Start(error)) {
        std::fprintf(stderr, "movrel-cli: %s\n", error.c_str());
        return kExitUsage;
    }
    S_WarnOfWiderAddresses(options, server.Port());
    std::fprintf(stderr, "movrel-cli: serving %s at %s (Ctrl-C stops)\n",
                 S_FolderShown(options.watch.directory).c_str(), server.Url().c_str());

    WatchOptions watch = options.watch;
    bool opened = !options.open;
    pid_t browser = -1;
    std::string url;
    watch.afterRound = [&](const WatchRound& round) {
        server.Update(round);
        if (!opened) {
            opened = true;
            url = server.Url(round.documents.empty() ? "/" : PreviewServer::PathOf(round.documents.front()));
            browser = OpenInBrowser(url, error);
            if (browser < 0) std::fprintf(stderr, "movrel-cli: cannot open a browser: %s\n", error.c_str());
        }
        S_ReapBrowser(browser, url);
    };
    const int status = RunWatch(watch);
    server.Stop();
    S_ReapBrowser(browser, url);
    return status;
}

}  // namespace movrel
