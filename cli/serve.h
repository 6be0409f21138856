// `movrel-cli --serve`: the watch, with the output folder served to a browser
// on this machine, whose open documents reload after every round that writes them.
#pragma once

#include <string>
#include <vector>

#include "watch.h"

namespace movrel {

struct ServeOptions {
    WatchOptions watch;                  // its afterRound is taken by the server
    std::vector<std::string> addresses;  // --bind; none: 127.0.0.1 and ::1
    int port = 8800;
    bool open = false;  // start the desktop's browser on the first document
};

// Runs as RunWatch does and returns what it returns; 2 when the port or an
// address cannot be had, before anything is converted.
int RunServe(const ServeOptions& options);

}  // namespace movrel
