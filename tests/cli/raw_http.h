// A client that speaks HTTP/1.1 by hand over a real socket, so a test can
// send what no well-behaved client sends (".." in a path, a foreign Host)
// and see the bytes that come back.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <map>
#include <string>
#include <string_view>

namespace movrel::testing {

struct RawResponse {
    int status = 0;                              // 0: no answer
    std::map<std::string, std::string> headers;  // names in lower case
    std::string body;
};

// A connection to a loopback port; -1 when none could be made.
inline int ConnectLoopback(int port, bool ipv6 = false) {
    const int fd = ::socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    int connected = -1;
    if (ipv6) {
        sockaddr_in6 address{};
        address.sin6_family = AF_INET6;
        address.sin6_port = htons(static_cast<std::uint16_t>(port));
        address.sin6_addr = in6addr_loopback;
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    } else {
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    }
    if (connected != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// A connection to the IPv4 loopback port from another loopback address
// (127.0.0.2, say), which the server sees as another peer; -1 when none.
inline int ConnectLoopbackFrom(int port, const char* from) {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return -1;
    sockaddr_in source{};
    source.sin_family = AF_INET;
    ::inet_pton(AF_INET, from, &source.sin_addr);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(static_cast<std::uint16_t>(port));
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(fd, reinterpret_cast<sockaddr*>(&source), sizeof source) != 0 ||
        ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        ::close(fd);
        return -1;
    }
    return fd;
}

// Whether the peer closed `fd` (or reset it) within `timeoutMs`; what it sent meanwhile is dropped.
inline bool ClosedByPeer(int fd, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(std::max<long>(0, left.count()))) <= 0) return false;
        char block[8192];
        if (::read(fd, block, sizeof block) <= 0) return true;
    }
}

inline bool SendAll(int fd, std::string_view bytes) {
    while (!bytes.empty()) {
        const ssize_t sent = ::send(fd, bytes.data(), bytes.size(), MSG_NOSIGNAL);
        if (sent <= 0) return false;
        bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

// Reads a socket or a pipe until `until` appears in what came (empty: until the peer closes) or
// `timeoutMs` passes; what came is appended to `into`.
inline bool ReadUntil(int fd, std::string& into, std::string_view until, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (!until.empty() && into.find(until) != std::string::npos) return true;
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        pollfd ready{fd, POLLIN, 0};
        if (::poll(&ready, 1, static_cast<int>(left.count())) <= 0) return false;
        char block[8192];
        const ssize_t got = ::read(fd, block, sizeof block);
        if (got <= 0) return until.empty();
        into.append(block, static_cast<std::size_t>(got));
    }
}

inline RawResponse ParseResponse(const std::string& bytes) {
    RawResponse response;
    const std::size_t end = bytes.find("\r\n\r\n");
    if (end == std::string::npos || !bytes.starts_with("HTTP/1.1 ")) return response;
    response.status = std::atoi(bytes.c_str() + 9);
    std::size_t at = bytes.find("\r\n") + 2;
    while (at < end) {
        const std::size_t lineEnd = bytes.find("\r\n", at);
        const std::string line = bytes.substr(at, lineEnd - at);
        const std::size_t colon = line.find(':');
        if (colon != std::string::npos) {
            std::string name = line.substr(0, colon);
            for (char& c : name) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
            std::size_t value = colon + 1;
            while (value < line.size() && line[value] == ' ') ++value;
            response.headers[name] = line.substr(value);
        }
        at = lineEnd + 2;
    }
    response.body = bytes.substr(end + 4);
    return response;
}

// Sends one request as written and reads the answer until the server closes
// the connection (the request should say "Connection: close").
inline RawResponse Exchange(int port, std::string_view request, bool ipv6 = false) {
    const int fd = ConnectLoopback(port, ipv6);
    if (fd < 0) return {};
    std::string bytes;
    if (SendAll(fd, request)) ReadUntil(fd, bytes, {}, 10000);
    ::close(fd);
    return ParseResponse(bytes);
}

// A GET of `target` with the Host a browser on this machine sends.
inline std::string GetRequest(std::string_view target, int port, std::string_view method = "GET") {
    return std::string(method) + " " + std::string(target) +
           " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\nConnection: close\r\n\r\n";
}

}  // namespace movrel::testing
