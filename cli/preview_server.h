// The preview server of `movrel-cli --serve`: serves the output folder over
// HTTP to a browser of its own user on this machine, lists the batch's
// documents at `/`, and makes every open document reload itself when a watch
// round writes it again. It knows the watch only by the rounds it is told
// of; the engine knows nothing of it. Its HTTP is Debian's libmicrohttpd.
#pragma once

#include <sys/types.h>
#include <cstddef>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "watch.h"

namespace movrel {

struct PreviewOptions {
    std::string directory = ".";         // the output folder, served at /
    std::vector<std::string> addresses;  // where to listen; none: 127.0.0.1 and ::1
    int port = 8800;                     // 0 takes a free one
    std::size_t maxEventStreams = 128;   // open streams at once; one more is told to come back later
    std::vector<std::string> withheld;   // never served, wherever they are: the sources and the template file
};

class PreviewServer {
  public:
    explicit PreviewServer(PreviewOptions options);
    ~PreviewServer();
    PreviewServer(const PreviewServer&) = delete;
    PreviewServer& operator=(const PreviewServer&) = delete;

    // Listens on every address and starts answering. False with one line in
    // `error` (without the program's name) when an address cannot be had;
    // then nothing listens.
    bool Start(std::string& error);

    // The port listened on, once started.
    int Port() const;

    // Where a browser on this machine finds `path` ("/" or "/a.htm").
    std::string Url(std::string_view path = "/") const;

    // The path under which a document of the list is served: "out/a.htm" -> "/a.htm".
    static std::string PathOf(std::string_view document);

    // Tells the open pages what a watch round wrote and what it took away,
    // and keeps the list of documents for `/`.
    void Update(const WatchRound& round);

    // Ends every event stream and every connection; also done on destruction.
    void Stop();

  private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

// Whether `address` is one of this machine's loopback addresses (127.0.0.0/8,
// ::1 or the name localhost), so that listening there opens nothing to others.
bool IsLoopbackAddress(std::string_view address);

// Starts the desktop's browser on `url` (xdg-open), not waiting for it. The
// child's id, or -1 with the reason in `error`.
pid_t OpenInBrowser(const std::string& url, std::string& error);

}  // namespace movrel
