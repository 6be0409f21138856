#include "peer_owner.h"

#include <linux/inet_diag.h>
#include <linux/netlink.h>
#include <linux/sock_diag.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>
#include <cerrno>
#include <cstdint>
#include <cstring>

namespace movrel {

namespace {

// A socket that lingers after its program closed it has no owner any more
// (the kernel reports user 0 for it); it can read no answer either.
bool S_HasAnOwner(const inet_diag_msg& found) {
    return found.idiag_state != TCP_TIME_WAIT;
}

// The request for the one socket whose own end is the peer's end of
// `connected` and whose other end is ours: an exact lookup, not a dump.
bool S_DescribePeer(int connected, inet_diag_req_v2& request) {
    sockaddr_storage ours{};
    sockaddr_storage theirs{};
    socklen_t oursLength = sizeof ours;
    socklen_t theirsLength = sizeof theirs;
    if (::getsockname(connected, reinterpret_cast<sockaddr*>(&ours), &oursLength) != 0 ||
        ::getpeername(connected, reinterpret_cast<sockaddr*>(&theirs), &theirsLength) != 0 ||
        ours.ss_family != theirs.ss_family)
        return false;
    request.sdiag_family = static_cast<std::uint8_t>(ours.ss_family);
    request.sdiag_protocol = IPPROTO_TCP;
    request.idiag_states = ~0U;
    request.id.idiag_cookie[0] = INET_DIAG_NOCOOKIE;
    request.id.idiag_cookie[1] = INET_DIAG_NOCOOKIE;
    if (ours.ss_family == AF_INET) {
        const auto& local = reinterpret_cast<const sockaddr_in&>(ours);
        const auto& peer = reinterpret_cast<const sockaddr_in&>(theirs);
        request.id.idiag_sport = peer.sin_port;
        request.id.idiag_dport = local.sin_port;
        std::memcpy(request.id.idiag_src, &peer.sin_addr, sizeof peer.sin_addr);
        std::memcpy(request.id.idiag_dst, &local.sin_addr, sizeof local.sin_addr);
        return true;
    }
    if (ours.ss_family == AF_INET6) {
        // A v4-mapped pair is looked up among the IPv4 sockets by the kernel itself.
        const auto& local = reinterpret_cast<const sockaddr_in6&>(ours);
        const auto& peer = reinterpret_cast<const sockaddr_in6&>(theirs);
        request.id.idiag_sport = peer.sin6_port;
        request.id.idiag_dport = local.sin6_port;
        std::memcpy(request.id.idiag_src, &peer.sin6_addr, sizeof peer.sin6_addr);
        std::memcpy(request.id.idiag_dst, &local.sin6_addr, sizeof local.sin6_addr);
        return true;
    }
    return false;
}

PeerLookup S_ReadAnswer(int diag, uid_t& owner) {
    alignas(nlmsghdr) char answer[8192];
    const ssize_t got = ::recv(diag, answer, sizeof answer, 0);
    if (got <= 0) return PeerLookup::Unknown;
    auto length = static_cast<unsigned int>(got);
    for (auto* message = reinterpret_cast<nlmsghdr*>(answer); NLMSG_OK(message, length);
         message = NLMSG_NEXT(message, length)) {
        if (message->nlmsg_type == NLMSG_ERROR) {
            const auto* error = static_cast<const nlmsgerr*>(NLMSG_DATA(message));
            return error->error == -ENOENT ? PeerLookup::NotHere : PeerLookup::Unknown;
        }
        if (message->nlmsg_type != SOCK_DIAG_BY_FAMILY ||
            message->nlmsg_len < NLMSG_LENGTH(sizeof(inet_diag_msg)))
            continue;
        const auto* found = static_cast<const inet_diag_msg*>(NLMSG_DATA(message));
        if (!S_HasAnOwner(*found)) return PeerLookup::Unknown;
        owner = found->idiag_uid;
        return PeerLookup::Found;
    }
    return PeerLookup::Unknown;
}

}  // namespace

PeerLookup FindPeerOwner(int connected, uid_t& owner) {
    struct {
        nlmsghdr header;
        inet_diag_req_v2 request;
    } message{};
    if (!S_DescribePeer(connected, message.request)) return PeerLookup::Unknown;
    message.header.nlmsg_len = sizeof message;
    message.header.nlmsg_type = SOCK_DIAG_BY_FAMILY;
    message.header.nlmsg_flags = NLM_F_REQUEST;

    const int diag = ::socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC, NETLINK_SOCK_DIAG);
    if (diag < 0) return PeerLookup::Unknown;
    // The kernel answers at once; a second is only there so that no thread waits forever.
    const timeval patience{1, 0};
    ::setsockopt(diag, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    sockaddr_nl kernel{};
    kernel.nl_family = AF_NETLINK;
    PeerLookup result = PeerLookup::Unknown;
    if (::sendto(diag, &message, sizeof message, 0, reinterpret_cast<sockaddr*>(&kernel), sizeof kernel) ==
        static_cast<ssize_t>(sizeof message))
        result = S_ReadAnswer(diag, owner);
    ::close(diag);
    return result;
}

}  // namespace movrel
