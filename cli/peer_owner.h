// Who is at the other end of a TCP connection made from this machine: the
// kernel's socket diagnostics (NETLINK_SOCK_DIAG) name the user that owns
// the peer's socket, so a server on loopback can answer its own user only.
#pragma once

#include <sys/types.h>

namespace movrel {

enum class PeerLookup {
    Found,    // the peer's socket is on this machine; `owner` holds its user
    NotHere,  // no socket of this machine is at the other end: another machine's
    Unknown,  // the kernel could not be asked, or gave no clear answer
};

// Looks up the owner of the socket at the other end of the connected TCP
// socket `connected`.
PeerLookup FindPeerOwner(int connected, uid_t& owner);

}  // namespace movrel
