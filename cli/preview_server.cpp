#include "preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <microhttpd.h>
#include <netdb.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <array>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <random>
#include <set>
#include <thread>
#include <utility>

#include "engine.h"
#include "peer_owner.h"

extern char** environ;

namespace movrel {

namespace {

using Clock = std::chrono::steady_clock;

// Where the pages' script listens, and the script of the worker that all
// pages of a browser share; names no file of the folder can be served
// under, since hidden names are never served.
constexpr std::string_view kEventsPath = "/.movrel/events";
constexpr std::string_view kWorkerPath = "/.movrel/reload.js";

// A page that finds no event for this long is sent a comment, so a stream
// whose client went away fails its write and lets its thread go.
constexpr auto kHeartbeat = std::chrono::seconds(1);

// Rounds kept for a page that connects (or reconnects) after a round it was served before.
constexpr std::size_t kRoundsKept = 64;

// What one request may be. The library holds a request's head in the
// connection's memory, which it never lets grow past kConnectionMemory: a
// longer line or head is refused by the library unread.
constexpr std::size_t kLongestLine = 8 * 1024;  // the request line and each header line
constexpr std::size_t kMostHeaderLines = 100;
constexpr std::size_t kConnectionMemory = 64 * 1024;

// A request's head must be whole this long after its connection was made
// (or the answer before it was sent), however slowly it trickles in; the
// library's own timeout counts from the last byte only.
constexpr auto kRequestDeadline = std::chrono::seconds(5);
constexpr unsigned kIdleSeconds = 5;

// Connections at once, on all addresses together, and from one peer
// address: each holds a thread and at most kConnectionMemory and one block
// of a file, which keeps the server's memory bounded whatever comes. A peer
// may hold more than a browser ever opens, so that slow clients of the same
// address are cut by their deadline rather than shutting the browser out.
constexpr unsigned kMostConnections = 384;
constexpr unsigned kMostConnectionsOfAPeer = 320;
constexpr std::size_t kThreadStack = 256 * 1024;

// A document is sent from its file in blocks of this size, its script put
// in on the way.
constexpr std::size_t kFileBlock = 32 * 1024;

constexpr std::size_t kTitleLookahead = 64 * 1024;

// The signals the watch waits for, and the one a write to a closed
// connection raises: the server's threads take none of them, so the first
// ones reach the watch and the last one only fails that write.
sigset_t S_SignalsOfTheWatch() {
    sigset_t set;
    sigemptyset(&set);
    for (const int signal : {SIGINT, SIGTERM, SIGHUP, SIGPIPE}) sigaddset(&set, signal);
    return set;
}

std::string S_Lowercase(std::string_view text) {
    std::string lower(text);
    for (char& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return lower;
}

// Threads started as connections need them, up to a limit, and kept for the
// next ones: an event stream holds its thread while its page is open, so a

bool S_IsHiddenOrSpecial(std::string_view segment) {
    return segment.empty() || segment.front() == '.' || segment.find('\0') != std::string_view::npos;
}

// The segments of a request's path, or false when one of them may not be served.
bool S_SplitRequestPath(std::string_view path, std::vector<std::string>& segments) {
    if (!path.starts_with('/')) return false;
    std::size_t at = 1;
    while (at <= path.size()) {
        std::size_t end = path.find('/', at);
        if (end == std::string_view::npos) end = path.size();
        const std::string_view segment = path.substr(at, end - at);
        if (S_IsHiddenOrSpecial(segment)) return false;
        segments.emplace_back(segment);
        at = end + 1;
    }
    return !segments.empty();
}

std::string S_RealPath(const std::string& path) {
    char* resolved = ::realpath(path.c_str(), nullptr);
    if (resolved == nullptr) return {};
    std::string result(resolved);
    std::free(resolved);
    return result;
}

// Whether the real path `resolved` lies in the folder whose real path is
// `root`, with no hidden segment on the way.
bool S_IsShownInside(const std::string& resolved, const std::string& root) {
    const std::string prefix = root == "/" ? root : root + "/";
    if (!resolved.starts_with(prefix)) return false;
    std::vector<std::string> segments;
    return S_SplitRequestPath(std::string_view(resolved).substr(prefix.size() - 1), segments);
}

// Opens the regular file that `requestPath` names inside `folder`, or gives
// -1: a path with a hidden segment (which also covers "..", our temporaries
// and the events path), one that leads out of the folder by a symbolic link,
// and anything that is not a regular file are not there for a browser.
int S_OpenInside(const std::string& folder, std::string_view requestPath, struct stat& info) {
    std::vector<std::string> segments;
    if (!S_SplitRequestPath(requestPath, segments)) return -1;
    const std::string root = S_RealPath(folder);
    if (root.empty()) return -1;
    std::string joined = root;
    for (const std::string& segment : segments) joined.append("/").append(segment);
    const std::string resolved = S_RealPath(joined);
    if (!S_IsShownInside(resolved, root)) return -1;
    // O_NONBLOCK: a FIFO put there meanwhile must not hold the thread.
    const int fd = ::open(resolved.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return -1;
    // What was opened is looked at again, not what was looked at before: a
    // folder on the way swapped for a link meanwhile leads nowhere else.
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) ||
        !S_IsShownInside(S_RealPath("/proc/self/fd/" + std::to_string(fd)), root)) {
        ::close(fd);
        return -1;
    }
    return fd;
}

std::string_view S_ContentType(std::string_view path) {
    static const std::map<std::string, std::string_view, std::less<>> kTypes = {
        {"htm", "text/html"},       {"html", "text/html"},
        {"css", "text/css"},        {"js", "text/javascript"},
        {"mjs", "text/javascript"}, {"json", "application/json"},
        {"txt", "text/plain"},      {"xml", "application/xml"},
        {"svg", "image/svg+xml"},   {"png", "image/png"},
        {"jpg", "image/jpeg"},      {"jpeg", "image/jpeg"},
        {"gif", "image/gif"},       {"webp", "image/webp"},
        {"avif", "image/avif"},     {"ico", "image/vnd.microsoft.icon"},
        {"pdf", "application/pdf"}, {"woff", "font/woff"},
        {"woff2", "font/woff2"},    {"ttf", "font/ttf"},
        {"otf", "font/otf"},        {"mp3", "audio/mpeg"},
        {"ogg", "audio/ogg"},       {"wav", "audio/wav"},
        {"mp4", "video/mp4"},       {"webm", "video/webm"},
    };
    const std::size_t slash = path.rfind('/');
    const std::size_t dot = path.rfind('.');
    if (dot == std::string_view::npos || (slash != std::string_view::npos && dot < slash))
        return "application/octet-stream";
    const auto found = kTypes.find(S_Lowercase(path.substr(dot + 1)));
    return found == kTypes.end() ? std::string_view("application/octet-stream") : found->second;
}

// Percent-encodes every byte but the unreserved ones and '/'.
std::string S_EncodePath(std::string_view path) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string encoded;
    for (const char c : path) {
        const auto byte = static_cast<unsigned char>(c);
        if (std::isalnum(byte) || c == '-' || c == '.' || c == '_' || c == '~' || c == '/') {
            encoded.push_back(c);
        } else {
            encoded.push_back('%');
            encoded.push_back(kHex[byte >> 4]);
            encoded.push_back(kHex[byte & 15]);
        }
    }
    return encoded;
}

// Text put into a page: the markup characters written as references. An
// ampersand is left alone, since a title is written in HTML already.
std::string S_EscapeText(std::string_view text, bool ampersands) {
    std::string escaped;
    for (const char c : text) {
        switch (c) {
            case '<':
                escaped += "&lt;";
                break;
            case '>':
                escaped += "&gt;";
                break;
            case '"':
                escaped += "&quot;";
                break;
            case '&':
                escaped += ampersands ? "&amp;" : "&";
                break;
            default:
                escaped.push_back(c);
        }
    }
    return escaped;
}

std::size_t S_FindNoCase(std::string_view text, std::string_view what, std::size_t from = 0) {
    const auto found = std::search(text.begin() + static_cast<std::ptrdiff_t>(std::min(from, text.size())),
                                   text.end(), what.begin(), what.end(), [](char a, char b) {
                                       return std::tolower(static_cast<unsigned char>(a)) ==
                                              std::tolower(static_cast<unsigned char>(b));
                                   });
    return found == text.end() ? std::string_view::npos : static_cast<std::size_t>(found - text.begin());
}

std::size_t S_FindLastNoCase(std::string_view text, std::string_view what) {
    std::size_t last = std::string_view::npos;
    for (std::size_t at = S_FindNoCase(text, what); at != std::string_view::npos;
         at = S_FindNoCase(text, what, at + 1))
        last = at;
    return last;
}

// The text of a document's <title>, blanks at its ends taken off; empty without one.
std::string S_TitleOf(const std::string& document) {
    const int fd = ::open(document.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0) return {};
    std::string head(kTitleLookahead, '\0');
    const ssize_t got = ::pread(fd, head.data(), head.size(), 0);
    ::close(fd);
    head.resize(got > 0 ? static_cast<std::size_t>(got) : 0);
    const std::size_t open = S_FindNoCase(head, "<title");
    if (open == std::string::npos) return {};
    const std::size_t start = head.find('>', open);
    if (start == std::string::npos) return {};
    const std::size_t end = S_FindNoCase(head, "</title", start);
    if (end == std::string::npos) return {};
    std::string_view title = std::string_view(head).substr(start + 1, end - start - 1);
    while (!title.empty() && static_cast<unsigned char>(title.front()) <= ' ') title.remove_prefix(1);
    while (!title.empty() && static_cast<unsigned char>(title.back()) <= ' ') title.remove_suffix(1);
    return std::string(title);
}

bool S_IsUtf8(std::string_view text) {
    for (std::size_t at = 0; at < text.size();) {
        const std::size_t length = static_cast<unsigned char>(text[at]) < 0x80
                                       ? 1
                                       : Utf8SequenceLength(text.data() + at, text.size() - at);
        if (length == 0) return false;
        at += length;
    }
    return true;
}

bool S_IsIpLiteral(std::string_view host) {
    unsigned char address[16];
    if (host.size() > 2 && host.front() == '[' && host.back() == ']') {
        const std::string inner(host.substr(1, host.size() - 2));
        return ::inet_pton(AF_INET6, inner.c_str(), address) == 1;
    }
    const std::string plain(host);
    return ::inet_pton(AF_INET, plain.c_str(), address) == 1;
}

// A request's path with its %XX escapes decoded; false for a broken escape
// or one that gives a NUL, neither of which names a file.
bool S_DecodePath(std::string_view raw, std::string& path) {
    path.clear();
    for (std::size_t at = 0; at < raw.size(); ++at) {
        if (raw[at] != '%') {
            path.push_back(raw[at]);
            continue;
        }
        if (at + 2 >= raw.size() || !std::isxdigit(static_cast<unsigned char>(raw[at + 1])) ||
            !std::isxdigit(static_cast<unsigned char>(raw[at + 2])))
            return false;
        const char hex[3] = {raw[at + 1], raw[at + 2], '\0'};
        const auto byte = static_cast<char>(std::strtoul(hex, nullptr, 16));
        if (byte == '\0') return false;
        path.push_back(byte);
        at += 2;
    }
    return true;
}

// The script every served page gets: it hears of the rounds after the one
// it was served in and reloads when one of them wrote its own path, or goes
// to the list when one took it away. The list reloads on any round. The
// pages of a browser share one event stream through a worker, since a
// browser keeps at most six connections to one server and a stream holds
// one; a browser without shared workers gives each page its own.
std::string S_ReloadScript(std::uint64_t round) {
    return "<script>/* added by movrel-cli --serve */(function(){"
           "function n(p){try{return decodeURIComponent(p)}catch(e){return p}}"
           "var me=n(location.pathname),since=" +
           std::to_string(round) +
           ";"
           "function on(d){var l=d.split('\\n');"
           "for(var i=0;i<l.length;i++){var w=l[i].split(' ');var p=n(w[1]||'');"
           "if(me==='/'){location.reload();return}"
           "if(p!==me)continue;"
           "if(w[0]==='written'){location.reload();return}"
           "if(w[0]==='removed'){location.replace('/');return}}}"
           "if(typeof SharedWorker==='function'){try{var k=new SharedWorker('" +
           std::string(kWorkerPath) +
           "');"
           "k.port.onmessage=function(e){on(e.data)};k.port.postMessage(since);"
           "addEventListener('pagehide',function(){k.port.postMessage('bye')});"
           "addEventListener('pageshow',function(e){if(e.persisted)location.reload()});return}catch(e){}}"
           "var s=new EventSource('" +
           std::string(kEventsPath) +
           "?since='+since);s.onmessage=function(e){on(e.data)};"
           "})();</script>\n";
}

// The worker of the pages of one browser: one event stream, each round
// handed to every page served before it. A page served before the rounds
// the stream began after has it begin earlier; a server that started again
// (its run changed) numbers its rounds anew.
std::string S_WorkerScript() {
    return "/* movrel-cli --serve: one event stream for the pages of this browser */\n"
           "var ports=[],log=[],from=-1,run=null,source=null;\n"
           "function deliver(p,id,data){if(id>p.seen){p.seen=id;p.postMessage(data)}}\n"
           "function open(since){if(source)source.close();from=since;\n"
           " source=new EventSource('" +
           std::string(kEventsPath) +
           "?since='+since);\n"
           " source.addEventListener('hello',function(e){var w=e.data.split(' ');\n"
           "  if(run!==null&&w[0]!==run){log=[];ports.forEach(function(p){p.seen=+w[1]})}run=w[0]});\n"
           " source.onmessage=function(e){var id=+e.lastEventId;\n"
           "  if(!log.some(function(r){return r[0]===id})){log.push([id,e.data]);\n"
           "   log.sort(function(a,b){return a[0]-b[0]});if(log.length>" +
           std::to_string(kRoundsKept) +
           ")log.shift()}\n"
           "  ports.forEach(function(p){deliver(p,id,e.data)})}}\n"
           "onconnect=function(e){var p=e.ports[0];p.onmessage=function(m){\n"
           " if(m.data==='bye'){ports=ports.filter(function(q){return q!==p});return}\n"
           " var since=+m.data;p.seen=since;ports.push(p);\n"
           " log.forEach(function(r){deliver(p,r[0],r[1])});\n"
           " if(source===null||since<from)open(since)}};\n";
}

// Where the script goes into a page of `size` bytes: before its last
// </body>, or at its end where there is none. The file is read backwards in
// blocks, never whole.
off_t S_ScriptPlace(int fd, off_t size) {
    constexpr std::string_view kTag = "</body";
    std::string block(kFileBlock, '\0');
    off_t end = size;
    while (end > 0) {
        const off_t start = std::max<off_t>(0, end - static_cast<off_t>(kFileBlock));
        const ssize_t got = ::pread(fd, block.data(), static_cast<std::size_t>(end - start), start);
        if (got <= 0) break;
        const std::size_t found =
            S_FindLastNoCase(std::string_view(block.data(), static_cast<std::size_t>(got)), kTag);
        if (found != std::string_view::npos) return start + static_cast<off_t>(found);
        if (start == 0) break;
        // The next block overlaps this one by a tag's length less one, so a tag across the seam is found.
        end = start + static_cast<off_t>(kTag.size()) - 1;
    }
    return size;
}

// A served document: its file as it was opened, with the script put in.
struct S_InjectedPage {
    int fd;
    off_t size;
    off_t place;  // where the script goes
    std::string script;

    std::uint64_t Length() const { return static_cast<std::uint64_t>(size) + script.size(); }

    ssize_t Read(std::uint64_t at, char* into, std::size_t most) const {
        const auto place64 = static_cast<std::uint64_t>(place);
        if (at >= place64 && at < place64 + script.size()) {
            const std::size_t count = std::min<std::size_t>(most, place64 + script.size() - at);
            std::memcpy(into, script.data() + (at - place64), count);
            return static_cast<ssize_t>(count);
        }
        const std::uint64_t inFile = at < place64 ? at : at - script.size();
        const std::uint64_t stop = at < place64 ? place64 : static_cast<std::uint64_t>(size);
        const std::size_t count = std::min<std::size_t>(most, stop - inFile);
        const ssize_t got = ::pread(fd, into, count, static_cast<off_t>(inFile));
        // A file cut short meanwhile ends the answer early; the browser sees it unfinished.
        return got > 0 ? got : MHD_CONTENT_READER_END_WITH_ERROR;
    }
};

ssize_t S_ReadInjectedPage(void* page, std::uint64_t at, char* into, std::size_t most) {
    return static_cast<const S_InjectedPage*>(page)->Read(at, into, most);
}

void S_FreeInjectedPage(void* page) {
    auto* owned = static_cast<S_InjectedPage*>(page);
    ::close(owned->fd);
    delete owned;
}

enum class S_RangeAsked { Whole, Part, Unsatisfiable };

// The one range of a Range header ("bytes=A-B", "bytes=A-", "bytes=-N")
// within a file of `size` bytes. Several ranges, or a header not
// understood, are answered with the whole file, as HTTP allows.
S_RangeAsked S_OneRange(std::string_view header, off_t size, off_t& first, off_t& length) {
    if (header.size() < 6 || S_Lowercase(header.substr(0, 6)) != "bytes=") return S_RangeAsked::Whole;
    header.remove_prefix(6);
    while (!header.empty() && header.front() == ' ') header.remove_prefix(1);
    while (!header.empty() && header.back() == ' ') header.remove_suffix(1);
    const std::size_t dash = header.find('-');
    if (dash == std::string_view::npos || header.find(',') != std::string_view::npos)
        return S_RangeAsked::Whole;
    const auto number = [](std::string_view digits, off_t& value) {
        if (digits.empty() || digits.size() > 18) return false;
        value = 0;
        for (const char c : digits) {
            if (c < '0' || c > '9') return false;
            value = value * 10 + (c - '0');
        }
        return true;
    };
    off_t start = 0;
    off_t last = 0;
    const bool hasStart = number(header.substr(0, dash), start);
    const bool hasLast = number(header.substr(dash + 1), last);
    if ((!hasStart && dash != 0) || (!hasLast && dash + 1 != header.size()) || (!hasStart && !hasLast))
        return S_RangeAsked::Whole;
    if (!hasStart) {  // the last `last` bytes
        if (last == 0 || size == 0) return S_RangeAsked::Unsatisfiable;
        first = std::max<off_t>(0, size - last);
        length = size - first;
        return S_RangeAsked::Part;
    }
    if (hasLast && last < start) return S_RangeAsked::Whole;
    if (start >= size) return S_RangeAsked::Unsatisfiable;
    first = start;
    length = (hasLast ? std::min(last, size - 1) : size - 1) - start + 1;
    return S_RangeAsked::Part;
}

// Whether the peer of `connected` is on one of this machine's loopback addresses.
bool S_PeerIsLoopback(int connected) {
    sockaddr_storage peer{};
    socklen_t length = sizeof peer;
    if (::getpeername(connected, reinterpret_cast<sockaddr*>(&peer), &length) != 0) return false;
    if (peer.ss_family == AF_INET)
        return (ntohl(reinterpret_cast<const sockaddr_in&>(peer).sin_addr.s_addr) >> 24) == 127;
    if (peer.ss_family != AF_INET6) return false;
    const in6_addr& address = reinterpret_cast<const sockaddr_in6&>(peer).sin6_addr;
    return IN6_IS_ADDR_LOOPBACK(&address) || (IN6_IS_ADDR_V4MAPPED(&address) && address.s6_addr[12] == 127);
}

// A socket listening on `address` (a name or a literal) and `port`; -1 with
// the errno in `reason` (0 when the address names nothing) when it cannot be had.
int S_ListeningSocket(const std::string& address, int port, int& reason, bool& ipv6) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_flags = AI_PASSIVE | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    reason = 0;
    if (::getaddrinfo(address.c_str(), std::to_string(port).c_str(), &hints, &found) != 0 || found == nullptr)
        return -1;
    const int fd = ::socket(found->ai_family, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ipv6 = found->ai_family == AF_INET6;
    // SO_REUSEADDR lets a run start again at once after the last; no
    // SO_REUSEPORT, with which a second run on the same port would share it
    // rather than be refused.
    const int yes = 1;
    const bool listening = fd >= 0 && ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes) == 0 &&
                           ::bind(fd, found->ai_addr, found->ai_addrlen) == 0 && ::listen(fd, SOMAXCONN) == 0;
    reason = listening ? 0 : errno;
    ::freeaddrinfo(found);
    if (listening) return fd;
    if (fd >= 0) ::close(fd);
    return -1;
}

int S_PortOf(int listening) {
    sockaddr_storage bound{};
    socklen_t length = sizeof bound;
    if (::getsockname(listening, reinterpret_cast<sockaddr*>(&bound), &length) != 0) return 0;
    if (bound.ss_family == AF_INET6) return ntohs(reinterpret_cast<const sockaddr_in6&>(bound).sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in&>(bound).sin_port);
}

// A connection as the server knows it beside the library: its socket,
// whether its peer may be answered, and by when its request must be whole.
struct S_Connection {
    int fd = -1;
    bool answered = false;
    std::size_t targetLength = 0;  // of its request line's target, as sent
    Clock::time_point deadline = Clock::time_point::max();
    bool cut = false;  // shut down by the server: its thread ends it
};

S_Connection* S_RecordOf(MHD_Connection* connection) {
    const MHD_ConnectionInfo* info = MHD_get_connection_info(connection, MHD_CONNECTION_INFO_SOCKET_CONTEXT);
    return info == nullptr ? nullptr : static_cast<S_Connection*>(info->socket_context);
}

struct S_HeaderCount {
    std::size_t lines = 0;
    std::size_t longest = 0;
    std::size_t hosts = 0;
};

MHD_Result S_CountHeader(void* count, MHD_ValueKind, const char* key, size_t keySize, const char*,
                         size_t valueSize) {
    auto& seen = *static_cast<S_HeaderCount*>(count);
    ++seen.lines;
    seen.longest = std::max(seen.longest, keySize + 2 + valueSize);
    if (keySize == 4 && S_Lowercase(std::string_view(key, keySize)) == "host") ++seen.hosts;
    return MHD_YES;
}

// The target is decoded here, where a NUL in it can be refused; the
// library's own decoding would end the path there.
size_t S_LeaveEscaped(void*, MHD_Connection*, char* text) {
    return std::strlen(text);
}

MHD_Result S_Send(MHD_Connection* connection, unsigned status, MHD_Response* response,
                  std::string_view type) {
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Cache-Control", "no-store");
    MHD_add_response_header(response, "X-Content-Type-Options", "nosniff");
    if (!type.empty()) MHD_add_response_header(response, "Content-Type", std::string(type).c_str());
    const MHD_Result queued = MHD_queue_response(connection, status, response);
    MHD_destroy_response(response);
    return queued;
}

MHD_Response* S_TextResponse(std::string_view text) {
    return MHD_create_response_from_buffer(text.size(), const_cast<char*>(text.data()),
                                           MHD_RESPMEM_MUST_COPY);
}

// An error ends its connection: whatever else the client sent is never read.
MHD_Result S_SendError(MHD_Connection* connection, unsigned status, std::string_view message,
                       const char* header = nullptr, const char* value = nullptr) {
    MHD_Response* response = S_TextResponse(std::string(message) + "\n");
    if (response == nullptr) return MHD_NO;
    MHD_add_response_header(response, "Connection", "close");
    if (header != nullptr) MHD_add_response_header(response, header, value);
    return S_Send(connection, status, response, "text/plain; charset=utf-8");
}

std::string S_RunName() {
    std::random_device seed;
    const std::uint64_t value = (static_cast<std::uint64_t>(seed()) << 32) | seed();
    char name[17];
    std::snprintf(name, sizeof name, "%016llx", static_cast<unsigned long long>(value));
    return name;
}

}  // namespace

struct PreviewServer::Impl {
    struct Listed {
        std::string path;  // as served: "/a.htm"
        std::string title;
    };

    struct Listening {
        std::string address;
        int fd = -1;
        bool ipv6 = false;
    };

    // One open event stream: what its page has been told, and what of it is still to be sent.
    struct EventStream {
        Impl* server = nullptr;
        std::uint64_t seen = 0;
        bool begun = false;
        std::string pending;
        std::size_t sent = 0;
    };

    explicit Impl(PreviewOptions preview) : options(std::move(preview)), user(::geteuid()), run(S_RunName()) {
        if (options.directory.empty()) options.directory = ".";  // as the batch takes it
        if (options.addresses.empty()) {
            options.addresses = {"127.0.0.1", "::1"};
            defaultAddresses = true;
        }
        for (const std::string& address : options.addresses) {
            if (!IsLoopbackAddress(address)) widened = true;
        }
    }

    PreviewOptions options;
    const uid_t user;       // who may read, besides root
    const std::string run;  // tells this run's rounds from those of a run before on the same port
    bool defaultAddresses = false;
    bool widened = false;  // some address is not loopback: IP literals are good Hosts too
    int port = 0;
    int lastBindError = 0;  // the errno of the last address that could not be had
    std::vector<Listening> listening;
    std::vector<MHD_Daemon*> daemons;

    std::mutex mutex;
    std::condition_variable roundCame;
    bool stopping = false;
    std::uint64_t lastRound = 0;                               // the last round that told pages anything
    std::deque<std::pair<std::uint64_t, std::string>> rounds;  // its lines, and those of some before it
    std::size_t openStreams = 0;
    std::vector<Listed> listed;
    std::map<std::string, std::string> titles;  // by served path

    std::mutex connectionsMutex;
    std::condition_variable reaperWake;
    std::set<S_Connection*> connections;
    bool reaperEnding = false;
    std::thread reaper;

    void CloseListening() {
        for (Listening& socket : listening) {
            if (socket.fd >= 0) ::close(socket.fd);
        }
        listening.clear();
    }

    // Binds every address on one port. With --port 0 the first address picks
    // it; `error` says why not, errno-worded.
    bool Bind(std::string& error) {
        for (const std::string& address : options.addresses) {
            int reason = 0;
            bool ipv6 = false;
            const int fd = S_ListeningSocket(address, port != 0 ? port : options.port, reason, ipv6);
            if (fd >= 0) {
                if (port == 0) port = S_PortOf(fd);
                listening.push_back({address, fd, ipv6});
                continue;
            }
            // A machine without IPv6 still has its IPv4 loopback.
            if (defaultAddresses && address == "::1" && !listening.empty() &&
                (reason == EADDRNOTAVAIL || reason == EAFNOSUPPORT))
                continue;
            error = BindError(address, reason);
            lastBindError = reason;
            return false;
        }
        return true;
    }

    std::string BindError(const std::string& address, int reason) const {
        const int shown = port != 0 ? port : options.port;
        std::string where =
            defaultAddresses ? "port " + std::to_string(shown) : address + " port " + std::to_string(shown);
        if (reason == EADDRINUSE) return where + ": " + std::strerror(reason) + "; --port 0 takes a free one";
        if (reason == 0) return where + ": cannot listen there";
        return where + ": " + std::strerror(reason);
    }

    MHD_Daemon* StartDaemon(const Listening& socket) {
        unsigned int flags =
            MHD_USE_THREAD_PER_CONNECTION | MHD_USE_INTERNAL_POLLING_THREAD | MHD_USE_POLL | MHD_USE_ITC;
        if (socket.ipv6) flags |= MHD_USE_IPv6;
        return MHD_start_daemon(
            flags, 0, nullptr, nullptr, &Impl::Dispatch, this, MHD_OPTION_LISTEN_SOCKET, socket.fd,
            MHD_OPTION_CONNECTION_MEMORY_LIMIT, kConnectionMemory, MHD_OPTION_CONNECTION_LIMIT,
            kMostConnections, MHD_OPTION_PER_IP_CONNECTION_LIMIT, kMostConnectionsOfAPeer,
            MHD_OPTION_CONNECTION_TIMEOUT, kIdleSeconds, MHD_OPTION_THREAD_STACK_SIZE, kThreadStack,
            MHD_OPTION_NOTIFY_CONNECTION, &Impl::ConnectionChanged, this, MHD_OPTION_NOTIFY_COMPLETED,
            &Impl::RequestDone, this, MHD_OPTION_URI_LOG_CALLBACK, &Impl::TargetCame, this,
            MHD_OPTION_UNESCAPE_CALLBACK, &S_LeaveEscaped, nullptr, MHD_OPTION_SIGPIPE_HANDLED_BY_APP, 1,
            MHD_OPTION_END);
    }

    bool Start(std::string& error) {
        // --port 0 on two addresses: the port the first one got may be taken on the second.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (Bind(error)) break;
            CloseListening();
            port = 0;
            if (options.port != 0 || lastBindError != EADDRINUSE || attempt == 4) return false;
        }
        // Threads started now, and theirs later, inherit this thread's mask.
        const sigset_t blocked = S_SignalsOfTheWatch();
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        bool started = true;
        for (Listening& socket : listening) {
            MHD_Daemon* daemon = started ? StartDaemon(socket) : nullptr;
            if (daemon == nullptr) {
                if (started) error = BindError(socket.address, 0);
                started = false;
                continue;
            }
            daemons.push_back(daemon);
            socket.fd = -1;  // the library's now, closed when it stops
        }
        if (started) reaper = std::thread([this] { Reap(); });
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        if (!started) Stop();
        return started;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        roundCame.notify_all();
        // Each stop shuts every connection's socket down, which wakes any
        // thread that waits on its client, and waits for those threads.
        for (MHD_Daemon* daemon : daemons) MHD_stop_daemon(daemon);
        daemons.clear();
        CloseListening();
        {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            reaperEnding = true;
        }
        reaperWake.notify_all();
        if (reaper.joinable()) reaper.join();
    }

    // Whether the peer of `fd` may be answered: this server's user or root
    // on this machine, or any peer of another machine where an address that
    // others can reach was asked for.
    bool MayAnswer(int fd) const {
        uid_t owner = 0;
        if (FindPeerOwner(fd, owner) == PeerLookup::Found) return owner == user || owner == 0;
        return widened && !S_PeerIsLoopback(fd);
    }

    static void ConnectionChanged(void* self, MHD_Connection* connection, void** context,
                                  MHD_ConnectionNotificationCode code) {
        auto* server = static_cast<Impl*>(self);
        if (code == MHD_CONNECTION_NOTIFY_STARTED) {
            *context = server->Admit(connection);
            return;
        }
        server->Forget(static_cast<S_Connection*>(*context));
        *context = nullptr;
    }

    S_Connection* Admit(MHD_Connection* connection) {
        auto* record = new S_Connection;
        const MHD_ConnectionInfo* info =
            MHD_get_connection_info(connection, MHD_CONNECTION_INFO_CONNECTION_FD);
        record->fd = info == nullptr ? -1 : info->connect_fd;
        record->answered = record->fd >= 0 && MayAnswer(record->fd);
        std::lock_guard<std::mutex> lock(connectionsMutex);
        if (connections.size() >= kMostConnections) record->answered = false;
        // A peer that may not be answered is not read either.
        if (!record->answered && record->fd >= 0) {
            ::shutdown(record->fd, SHUT_RDWR);
            record->cut = true;
        }
        record->deadline = Clock::now() + kRequestDeadline;
        connections.insert(record);
        return record;
    }

    // Called before the library closes the socket, so the reaper never shuts down a number reused since.
    void Forget(S_Connection* record) {
        if (record == nullptr) return;
        {
            std::lock_guard<std::mutex> lock(connectionsMutex);
            connections.erase(record);
        }
        delete record;
    }

    void SetDeadline(S_Connection* record, Clock::time_point deadline) {
        if (record == nullptr) return;
        std::lock_guard<std::mutex> lock(connectionsMutex);
        record->deadline = deadline;
    }

    static void* TargetCame(void*, const char* target, MHD_Connection* connection) {
        S_Connection* record = S_RecordOf(connection);
        if (record != nullptr) record->targetLength = std::strlen(target);
        return nullptr;
    }

    // The next request on a connection kept open must be whole as soon after this answer as the first.
    static void RequestDone(void* self, MHD_Connection* connection, void**, MHD_RequestTerminationCode) {
        static_cast<Impl*>(self)->SetDeadline(S_RecordOf(connection), Clock::now() + kRequestDeadline);
    }

    // Shuts down the connections whose request is not whole by its deadline.
    void Reap() {
        std::unique_lock<std::mutex> lock(connectionsMutex);
        while (!reaperEnding) {
            reaperWake.wait_for(lock, std::chrono::milliseconds(100));
            const Clock::time_point now = Clock::now();
            for (S_Connection* record : connections) {
                if (record->cut || record->deadline > now) continue;
                ::shutdown(record->fd, SHUT_RDWR);
                record->cut = true;
            }
        }
    }

    bool HostAllowed(const std::string& hostHeader) const {
        const std::string host = S_Lowercase(hostHeader);
        const std::string suffix = ":" + std::to_string(port);
        std::string_view name = host;
        if (name.ends_with(suffix)) {
            name.remove_suffix(suffix.size());
        } else if (port != 80) {
            return false;
        }
        if (name == "localhost" || name == "127.0.0.1" || name == "[::1]") return true;
        // The address the server was asked to listen on is the one its first
        // line names (and --open opens).
        for (const std::string& address : options.addresses) {
            const std::string bound = S_Lowercase(address);
            if (name == (bound.find(':') != std::string::npos ? "[" + bound + "]" : bound)) return true;
        }
        // Once others may connect they name this machine by its address. A
        // page of another site can reach us only under a name, never under an address.
        return widened && S_IsIpLiteral(name);
    }

    static MHD_Result Dispatch(void* self, MHD_Connection* connection, const char* target, const char* method,
                               const char* version, const char*, size_t*, void** request) {
        // Every request is answered at its first call, before any body is
        // read; a second call could only bring a body.
        if (*request != nullptr) return MHD_NO;
        *request = self;
        return static_cast<Impl*>(self)->Answer(connection, target, method, version);
    }

    static bool HasBody(MHD_Connection* connection) {
        const char* length = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Content-Length");
        return MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Transfer-Encoding") != nullptr ||
               (length != nullptr && std::string_view(length) != "0");
    }

    MHD_Result Answer(MHD_Connection* connection, const char* target, const char* method,
                      const char* version) {
        S_Connection* record = S_RecordOf(connection);
        if (record == nullptr || !record->answered) return MHD_NO;
        SetDeadline(record, Clock::time_point::max());
        if (std::strlen(method) + record->targetLength + std::strlen(version) + 2 > kLongestLine)
            return S_SendError(connection, MHD_HTTP_URI_TOO_LONG, "The request line is too long.");
        S_HeaderCount headers;
        MHD_get_connection_values_n(connection, MHD_HEADER_KIND, &S_CountHeader, &headers);
        if (headers.lines > kMostHeaderLines || headers.longest > kLongestLine)
            return S_SendError(connection, MHD_HTTP_REQUEST_HEADER_FIELDS_TOO_LARGE,
                               "The request is too large.");
        if (headers.hosts > 1)
            return S_SendError(connection, MHD_HTTP_BAD_REQUEST, "One Host header, please.");
        const std::string_view verb = method;
        if (verb != "GET" && verb != "HEAD")
            return S_SendError(connection, MHD_HTTP_METHOD_NOT_ALLOWED,
                               "Only GET and HEAD are answered here.", "Allow", "GET, HEAD");
        if (HasBody(connection))
            return S_SendError(connection, MHD_HTTP_CONTENT_TOO_LARGE, "A request here has no body.");
        const char* host = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Host");
        if (!HostAllowed(host == nullptr ? "" : host))
            return S_SendError(connection, MHD_HTTP_FORBIDDEN, "This server answers only to localhost.");
        std::string path;
        if (!S_DecodePath(target, path)) return S_SendError(connection, MHD_HTTP_NOT_FOUND, "Not found.");
        if (path == "/") return AnswerList(connection);
        if (path == kEventsPath) return AnswerEvents(connection, verb == "HEAD");
        if (path == kWorkerPath)
            return S_Send(connection, MHD_HTTP_OK, S_TextResponse(S_WorkerScript()), "text/javascript");
        return AnswerFile(connection, path);
    }

    MHD_Result AnswerList(MHD_Connection* connection) {
        std::vector<Listed> copy;
        std::uint64_t servedRound = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            copy = listed;
            servedRound = lastRound;
        }
        bool utf8 = S_IsUtf8(options.directory);
        for (const Listed& document : copy) utf8 = utf8 && S_IsUtf8(document.title);
        const std::string folder = S_EscapeText(options.directory, true);
        std::string page = "<!DOCTYPE html>\n<html><head><meta charset=\"";
        page += utf8 ? "utf-8" : "windows-1252";
        page += "\"><title>" + folder + " - movrel-cli</title></head>\n<body>\n<h1>Documents in " + folder +
                "</h1>\n";
        if (copy.empty()) page += "<p>None yet.</p>\n";
        page += "<ol>\n";
        for (const Listed& document : copy) {
            const std::string name = S_EscapeText(document.path.substr(1), true);
            const std::string title = document.title.empty() ? name : S_EscapeText(document.title, false);
            page +=
                "<li><a href=\"" + S_EncodePath(document.path) + "\">" + title + "</a> (" + name + ")</li>\n";
        }
        page += "</ol>\n";
        page += S_ReloadScript(servedRound);
        page += "</body></html>\n";
        return S_Send(connection, MHD_HTTP_OK, S_TextResponse(page), "text/html");
    }

    // The batch's sources and its template file are never served, whatever
    // the folder: a file is known by its device and inode, as links and
    // other names of it lead there too.
    bool IsWithheld(const struct stat& file) const {
        for (const std::string& path : options.withheld) {
            struct stat info {};
            if (::stat(path.c_str(), &info) == 0 && info.st_dev == file.st_dev && info.st_ino == file.st_ino)
                return true;
        }
        return false;
    }

    MHD_Result AnswerFile(MHD_Connection* connection, const std::string& path) {
        struct stat info {};
        const int fd = S_OpenInside(options.directory, path, info);
        if (fd >= 0 && IsWithheld(info)) ::close(fd);
        if (fd < 0 || IsWithheld(info)) return S_SendError(connection, MHD_HTTP_NOT_FOUND, "Not found.");
        const std::string_view type = S_ContentType(path);
        if (type == "text/html") return AnswerDocument(connection, fd, info.st_size);
        off_t first = 0;
        off_t length = info.st_size;
        const char* range = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Range");
        const S_RangeAsked asked =
            range == nullptr ? S_RangeAsked::Whole : S_OneRange(range, info.st_size, first, length);
        if (asked == S_RangeAsked::Unsatisfiable) {
            ::close(fd);
            const std::string all = "bytes */" + std::to_string(info.st_size);
            return S_SendError(connection, MHD_HTTP_RANGE_NOT_SATISFIABLE, "No such range.", "Content-Range",
                               all.c_str());
        }
        // The library sends the file from the kernel's cache, never reading it in here.
        MHD_Response* response = MHD_create_response_from_fd_at_offset64(
            static_cast<std::uint64_t>(length), fd, static_cast<std::uint64_t>(first));
        if (response == nullptr) {
            ::close(fd);
            return MHD_NO;
        }
        MHD_add_response_header(response, "Accept-Ranges", "bytes");
        if (asked == S_RangeAsked::Whole) return S_Send(connection, MHD_HTTP_OK, response, type);
        const std::string part = "bytes " + std::to_string(first) + "-" + std::to_string(first + length - 1) +
                                 "/" + std::to_string(info.st_size);
        MHD_add_response_header(response, "Content-Range", part.c_str());
        return S_Send(connection, MHD_HTTP_PARTIAL_CONTENT, response, type);
    }

    MHD_Result AnswerDocument(MHD_Connection* connection, int fd, off_t size) {
        std::uint64_t servedRound = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            servedRound = lastRound;
        }
        auto* page = new S_InjectedPage{fd, size, S_ScriptPlace(fd, size), S_ReloadScript(servedRound)};
        MHD_Response* response = MHD_create_response_from_callback(
            page->Length(), kFileBlock, &S_ReadInjectedPage, page, &S_FreeInjectedPage);
        if (response == nullptr) {
            S_FreeInjectedPage(page);
            return MHD_NO;
        }
        return S_Send(connection, MHD_HTTP_OK, response, "text/html");
    }

    // The rounds after `since`, as one event each; empty when none.
    std::string EventsAfter(std::uint64_t since) const {
        std::string text;
        for (const auto& [number, lines] : rounds) {
            if (number <= since) continue;
            text += "id: " + std::to_string(number) + "\n" + lines + "\n";
        }
        return text;
    }

    static std::uint64_t ParseRound(const char* text) {
        if (text == nullptr || *text == '\0') return UINT64_MAX;
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text, &end, 10);
        if (*end != '\0' || errno != 0) return UINT64_MAX;
        return value;
    }

    MHD_Result AnswerEvents(MHD_Connection* connection, bool head) {
        // A reconnecting browser says the last round it saw; a new page, the round it was served in.
        const char* last = MHD_lookup_connection_value(connection, MHD_HEADER_KIND, "Last-Event-ID");
        std::uint64_t since = ParseRound(
            last != nullptr ? last : MHD_lookup_connection_value(connection, MHD_GET_ARGUMENT_KIND, "since"));
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (openStreams >= options.maxEventStreams)
                return S_SendError(connection, MHD_HTTP_SERVICE_UNAVAILABLE, "Too many pages are open.",
                                   "Retry-After", "5");
            // From another run of the server, or none at all: from now on.
            if (since > lastRound) since = lastRound;
            if (!head) ++openStreams;
        }
        if (head) return S_Send(connection, MHD_HTTP_OK, S_TextResponse(""), "text/event-stream");
        auto* stream = new EventStream{this, since, false, {}, 0};
        MHD_Response* response = MHD_create_response_from_callback(MHD_SIZE_UNKNOWN, 4096, &Impl::ReadEvents,
                                                                   stream, &Impl::EndStream);
        if (response == nullptr) {
            EndStream(stream);
            return MHD_NO;
        }
        return S_Send(connection, MHD_HTTP_OK, response, "text/event-stream");
    }

    // What a stream sends next, waiting up to a heartbeat for a round; false once the server stops.
    bool NextEvents(EventStream& stream) {
        // The first text answers at once, so the browser knows its stream is open.
        std::string text = stream.begun ? ""
                                        : "retry: 1000\n\nevent: hello\ndata: " + run + " " +
                                              std::to_string(stream.seen) + "\n\n";
        {
            std::unique_lock<std::mutex> lock(mutex);
            if (stream.begun)
                roundCame.wait_for(lock, kHeartbeat, [&] { return stopping || lastRound > stream.seen; });
            stream.begun = true;
            if (stopping) return false;
            text += EventsAfter(stream.seen);
            stream.seen = lastRound;
        }
        if (text.empty()) text = ":\n\n";
        stream.pending = std::move(text);
        stream.sent = 0;
        return true;
    }

    static ssize_t ReadEvents(void* opened, std::uint64_t, char* into, std::size_t most) {
        auto& stream = *static_cast<EventStream*>(opened);
        if (stream.sent == stream.pending.size() && !stream.server->NextEvents(stream))
            return MHD_CONTENT_READER_END_OF_STREAM;
        const std::size_t count = std::min(most, stream.pending.size() - stream.sent);
        std::memcpy(into, stream.pending.data() + stream.sent, count);
        stream.sent += count;
        return static_cast<ssize_t>(count);
    }

    static void EndStream(void* opened) {
        auto* stream = static_cast<EventStream*>(opened);
        {
            std::lock_guard<std::mutex> lock(stream->server->mutex);
            --stream->server->openStreams;
        }
        delete stream;
    }

    void Update(const WatchRound& done) {
        std::vector<Listed> now;
        std::set<std::string> written;
        for (const std::string& document : done.written) written.insert(PathOf(document));
        for (const std::string& document : done.documents) now.push_back({PathOf(document), {}});
        std::string lines;
        {
            std::lock_guard<std::mutex> lock(mutex);
            std::set<std::string> present;
            for (const Listed& document : now) present.insert(document.path);
            for (const std::string& path : written) lines += "data: written " + S_EncodePath(path) + "\n";
            for (const Listed& document : listed) {
                if (!present.contains(document.path))
                    lines += "data: removed " + S_EncodePath(document.path) + "\n";
            }
            if (!lines.empty()) {
                rounds.emplace_back(++lastRound, lines);
                if (rounds.size() > kRoundsKept) rounds.pop_front();
            }
        }
        if (!lines.empty()) roundCame.notify_all();
        // The titles for the list are read after the pages were told, so they reload at once.
        for (std::size_t i = 0; i < now.size(); ++i) {
            Listed& document = now[i];
            const auto known = titles.find(document.path);
            if (known != titles.end() && !written.contains(document.path)) {
                document.title = known->second;
            } else {
                document.title = S_TitleOf(done.documents[i]);
            }
        }
        std::lock_guard<std::mutex> lock(mutex);
        titles.clear();
        for (const Listed& document : now) titles[document.path] = document.title;
        listed = std::move(now);
    }
};

PreviewServer::PreviewServer(PreviewOptions options) : impl_(std::make_unique<Impl>(std::move(options))) {}

PreviewServer::~PreviewServer() {
    Stop();
}

bool PreviewServer::Start(std::string& error) {
    return impl_->Start(error);
}

int PreviewServer::Port() const {
    return impl_->port;
}

std::string PreviewServer::Url(std::string_view path) const {
    const std::string& address = impl_->options.addresses.front();
    std::string host = address;
    if (address == "0.0.0.0") {
        host = "127.0.0.1";
    } else if (address == "::") {
        host = "[::1]";
    } else if (address.find(':') != std::string::npos) {
        host = "[" + address + "]";
    }
    return "http://" + host + ":" + std::to_string(impl_->port) + S_EncodePath(path);
}

std::string PreviewServer::PathOf(std::string_view document) {
    const std::size_t slash = document.rfind('/');
    return "/" + std::string(slash == std::string_view::npos ? document : document.substr(slash + 1));
}

void PreviewServer::Update(const WatchRound& round) {
    impl_->Update(round);
}

void PreviewServer::Stop() {
    impl_->Stop();
}

bool IsLoopbackAddress(std::string_view address) {
    if (address == "localhost" || address == "::1" || address == "[::1]") return true;
    in_addr v4{};
    const std::string plain(address);
    return ::inet_pton(AF_INET, plain.c_str(), &v4) == 1 && (ntohl(v4.s_addr) >> 24) == 127;
}

pid_t OpenInBrowser(const std::string& url, std::string& error) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // What the browser says as it starts is not ours to show.
    posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    // The watch holds its signals back between rounds; the browser must not inherit that.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t ignoredHere;
    sigemptyset(&ignoredHere);
    for (const int signal : {SIGPIPE, SIGXFSZ}) sigaddset(&ignoredHere, signal);
    posix_spawnattr_setsigdefault(&attributes, &ignoredHere);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    std::string program = "xdg-open";
    std::string argument = url;
    char* argv[] = {program.data(), argument.data(), nullptr};
    pid_t pid = -1;
    const int failed = posix_spawnp(&pid, program.c_str(), &actions, &attributes, argv, environ);
    posix_spawnattr_destroy(&attributes);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) {
        error = "xdg-open: " + std::string(std::strerror(failed));
        return -1;
    }
    return pid;
}

}  // namespace movrel
