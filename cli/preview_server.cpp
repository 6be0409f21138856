#include "preview_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <condition_variable>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <set>
#include <system_error>
#include <thread>
#include <utility>

#include <httplib.h>

#include "engine.h"

extern char** environ;

namespace movrel {

namespace {

// Where the pages' script listens; a name no file of the folder can be
// served under, since hidden names are never served.
constexpr std::string_view kEventsPath = "/.movrel/events";

// A page that finds no event for this long is sent a comment, so a stream
// whose client went away fails its write and lets its thread go.
constexpr auto kHeartbeat = std::chrono::seconds(1);

// Rounds kept for a page that connects (or reconnects) after a round it was served before.
constexpr std::size_t kRoundsKept = 64;

// A GET has no body; anything larger than this one is refused unread.
constexpr std::size_t kLargestBody = 64 * 1024;

// Threads for plain requests besides one for every event stream.
constexpr std::size_t kRequestThreads = 16;

// A document is given its script in memory; a larger one is served as it is.
constexpr off_t kLargestInjected = 64 * 1024 * 1024;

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
// fixed pool would have to be as large as the most pages allowed from the start.
class S_GrowingPool final : public httplib::TaskQueue {
  public:
    explicit S_GrowingPool(std::size_t most) : most_(most) {}
    ~S_GrowingPool() override = default;

    void enqueue(std::function<void()> task) override {
        std::unique_lock<std::mutex> lock(mutex_);
        tasks_.push_back(std::move(task));
        if (tasks_.size() > idle_ && workers_.size() < most_ && StartWorker()) return;
        if (!workers_.empty()) {
            wake_.notify_one();
            return;
        }
        // No thread at all could be had: the connection is answered here rather than never.
        std::function<void()> inHand = std::move(tasks_.back());
        tasks_.pop_back();
        lock.unlock();
        inHand();
    }

    void shutdown() override {
        {
            std::lock_guard<std::mutex> lock(mutex_);
            ending_ = true;
        }
        wake_.notify_all();
        for (std::thread& worker : workers_) worker.join();
        workers_.clear();
    }

  private:
    bool StartWorker() {
        try {
            workers_.emplace_back([this] { Work(); });
            return true;
        } catch (const std::system_error&) {
            return false;
        }
    }

    void Work() {
        std::unique_lock<std::mutex> lock(mutex_);
        for (;;) {
            ++idle_;
            wake_.wait(lock, [this] { return ending_ || !tasks_.empty(); });
            --idle_;
            if (tasks_.empty()) return;
            std::function<void()> task = std::move(tasks_.front());
            tasks_.pop_front();
            lock.unlock();
            task();
            lock.lock();
        }
    }

    const std::size_t most_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> tasks_;
    std::vector<std::thread> workers_;
    std::size_t idle_ = 0;
    bool ending_ = false;
};

// An open file that closes itself when the last response reading it is done.
class S_OpenFile {
  public:
    explicit S_OpenFile(int fd) : fd_(fd) {}
    ~S_OpenFile() { ::close(fd_); }
    S_OpenFile(const S_OpenFile&) = delete;
    S_OpenFile& operator=(const S_OpenFile&) = delete;
    int Fd() const { return fd_; }

  private:
    int fd_;
};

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

// The script every served page gets: it listens for the rounds after the
// one it was served in and reloads when one of them wrote its own path, or
// goes to the list when one took it away. The list reloads on any round.
std::string S_ReloadScript(std::uint64_t round) {
    return "<script>/* added by movrel-cli --serve */(function(){"
           "function n(p){try{return decodeURIComponent(p)}catch(e){return p}}"
           "var me=n(location.pathname);"
           "var s=new EventSource('" +
           std::string(kEventsPath) + "?since=" + std::to_string(round) +
           "');"
           "s.onmessage=function(e){var l=e.data.split('\\n');"
           "for(var i=0;i<l.length;i++){var w=l[i].split(' ');var p=n(w[1]||'');"
           "if(me==='/'){location.reload();return}"
           "if(p!==me)continue;"
           "if(w[0]==='written'){location.reload();return}"
           "if(w[0]==='removed'){location.replace('/');return}}};"
           "})();</script>\n";
}

// The script goes before the last </body>, or at the end where there is none.
void S_InjectScript(std::string& page, std::uint64_t round) {
    const std::size_t body = S_FindLastNoCase(page, "</body");
    page.insert(body == std::string::npos ? page.size() : body, S_ReloadScript(round));
}

bool S_ReadWhole(int fd, std::size_t size, std::string& bytes) {
    bytes.resize(size);
    std::size_t have = 0;
    while (have < size) {
        const ssize_t got = ::pread(fd, bytes.data() + have, size - have, static_cast<off_t>(have));
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        have += static_cast<std::size_t>(got);
    }
    bytes.resize(have);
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

// The library's server, which also lets go of a socket it bound but never
// listened on (when another address failed); the library itself keeps it.
class S_Server final : public httplib::Server {
  public:
    ~S_Server() override {
        const socket_t bound = svr_sock_.exchange(INVALID_SOCKET);
        if (bound != INVALID_SOCKET) ::close(bound);
    }
};

void S_SetError(httplib::Response& response, int status, std::string_view message) {
    response.status = status;
    response.set_header("Connection", "close");
    response.set_content(std::string(message) + "\n", "text/plain; charset=utf-8");
}

}  // namespace

struct PreviewServer::Impl {
    struct Listed {
        std::string path;  // as served: "/a.htm"
        std::string title;
    };

    explicit Impl(PreviewOptions preview) : options(std::move(preview)) {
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
    bool defaultAddresses = false;
    bool widened = false;  // some address is not loopback: IP literals are good Hosts too
    int port = 0;
    int lastBindError = 0;  // the errno of the last address that could not be had
    std::vector<std::unique_ptr<S_Server>> servers;
    std::vector<std::thread> listeners;

    std::mutex mutex;
    std::condition_variable roundCame;
    bool stopping = false;
    std::uint64_t lastRound = 0;                               // the last round that told pages anything
    std::deque<std::pair<std::uint64_t, std::string>> rounds;  // its lines, and those of some before it
    std::size_t openStreams = 0;
    std::vector<Listed> listed;
    std::map<std::string, std::string> titles;  // by served path

    void Configure(httplib::Server& server) {
        server.new_task_queue = [this] {
            return new S_GrowingPool(options.maxEventStreams + kRequestThreads);
        };
        // The library's default adds SO_REUSEPORT, with which a second server
        // (another run on the same port) would share the port rather than be
        // refused. SO_REUSEADDR alone lets a run start again at once after the last.
        server.set_socket_options([](socket_t sock) {
            const int yes = 1;
            ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
        });
        server.set_tcp_nodelay(true);
        // A browser's idle connection holds a thread, and the end of the run waits for it.
        server.set_keep_alive_timeout(1);
        server.set_read_timeout(5);
        server.set_write_timeout(5);
        server.set_payload_max_length(kLargestBody);
        server.set_default_headers({{"Cache-Control", "no-store"}, {"X-Content-Type-Options", "nosniff"}});
        // Every request is answered here, before the library's own routing.
        server.set_pre_routing_handler([this](const httplib::Request& request, httplib::Response& response) {
            Answer(request, response);
            return httplib::Server::HandlerResponse::Handled;
        });
    }

    // Binds every address on one port. With --port 0 the first address picks
    // it; `error` says why not, errno-worded.
    bool Bind(std::string& error) {
        for (const std::string& address : options.addresses) {
            auto server = std::make_unique<S_Server>();
            Configure(*server);
            errno = 0;
            bool bound = false;
            if (port == 0 && options.port == 0) {
                port = server->bind_to_any_port(address);
                bound = port > 0;
                if (!bound) port = 0;
            } else {
                bound = server->bind_to_port(address, port == 0 ? options.port : port);
                if (bound && port == 0) port = options.port;
            }
            if (bound) {
                servers.push_back(std::move(server));
                continue;
            }
            const int reason = errno;
            // A machine without IPv6 still has its IPv4 loopback.
            if (defaultAddresses && address == "::1" && !servers.empty() &&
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

    bool Start(std::string& error) {
        // --port 0 on two addresses: the port the first one got may be taken on the second.
        for (int attempt = 0; attempt < 5; ++attempt) {
            if (Bind(error)) break;
            servers.clear();
            port = 0;
            if (options.port != 0 || lastBindError != EADDRINUSE || attempt == 4) return false;
        }
        // Threads started now, and theirs later, inherit this thread's mask.
        const sigset_t blocked = S_SignalsOfTheWatch();
        sigset_t previous;
        pthread_sigmask(SIG_BLOCK, &blocked, &previous);
        std::vector<std::shared_ptr<std::atomic<bool>>> ended;
        for (const auto& server : servers) {
            S_Server* listening = server.get();
            auto done = std::make_shared<std::atomic<bool>>(false);
            ended.push_back(done);
            listeners.emplace_back([listening, done] {
                listening->listen_after_bind();
                *done = true;
            });
        }
        pthread_sigmask(SIG_SETMASK, &previous, nullptr);
        // The library's stop() does nothing to a server that has not begun
        // listening yet, so a Stop() soon after would wait forever.
        for (std::size_t i = 0; i < servers.size(); ++i) {
            while (!servers[i]->is_running() && !*ended[i])
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        }
        return true;
    }

    void Stop() {
        {
            std::lock_guard<std::mutex> lock(mutex);
            stopping = true;
        }
        roundCame.notify_all();
        for (const auto& server : servers) server->stop();
        for (std::thread& listener : listeners) listener.join();
        listeners.clear();
        servers.clear();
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

    void Answer(const httplib::Request& request, httplib::Response& response) {
        if (request.method != "GET" && request.method != "HEAD") {
            S_SetError(response, 405, "Only GET and HEAD are answered here.");
            response.set_header("Allow", "GET, HEAD");
            return;
        }
        if (!HostAllowed(request.get_header_value("Host"))) {
            S_SetError(response, 403, "This server answers only to localhost.");
            return;
        }
        if (request.path == "/") return AnswerList(response);
        if (request.path == kEventsPath) return AnswerEvents(request, response);
        AnswerFile(request, response);
    }

    void AnswerList(httplib::Response& response) {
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
        page += "</ol>\n</body></html>\n";
        S_InjectScript(page, servedRound);
        response.set_content(page, "text/html");
    }

    void AnswerFile(const httplib::Request& request, httplib::Response& response) {
        struct stat info {};
        const int fd = S_OpenInside(options.directory, request.path, info);
        if (fd < 0) {
            S_SetError(response, 404, "Not found.");
            return;
        }
        const auto file = std::make_shared<S_OpenFile>(fd);
        const std::string_view type = S_ContentType(request.path);
        if (type == "text/html" && info.st_size <= kLargestInjected) {
            std::uint64_t servedRound = 0;
            {
                std::lock_guard<std::mutex> lock(mutex);
                servedRound = lastRound;
            }
            std::string page;
            S_ReadWhole(file->Fd(), static_cast<std::size_t>(info.st_size), page);
            S_InjectScript(page, servedRound);
            response.set_content(page, std::string(type));
            return;
        }
        response.set_content_provider(
            static_cast<std::size_t>(info.st_size), std::string(type),
            [file](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                char block[65536];
                const ssize_t got =
                    ::pread(file->Fd(), block, std::min(length, sizeof block), static_cast<off_t>(offset));
                return got > 0 && sink.write(block, static_cast<std::size_t>(got));
            });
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

    static std::uint64_t ParseRound(const std::string& text) {
        errno = 0;
        char* end = nullptr;
        const unsigned long long value = std::strtoull(text.c_str(), &end, 10);
        if (text.empty() || *end != '\0' || errno != 0) return UINT64_MAX;
        return value;
    }

    void AnswerEvents(const httplib::Request& request, httplib::Response& response) {
        // A reconnecting browser says the last round it saw; a new page, the round it was served in.
        std::uint64_t since =
            ParseRound(request.has_header("Last-Event-ID") ? request.get_header_value("Last-Event-ID")
                                                           : request.get_param_value("since"));
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (openStreams >= options.maxEventStreams) {
                S_SetError(response, 503, "Too many pages are open.");
                response.set_header("Retry-After", "5");
                return;
            }
            ++openStreams;
            // From another run of the server, or none at all: from now on.
            if (since > lastRound) since = lastRound;
        }
        if (request.method == "HEAD") {
            ReleaseStream();
            response.set_content("", "text/event-stream");
            return;
        }
        auto seen = std::make_shared<std::uint64_t>(since);
        auto first = std::make_shared<bool>(true);
        response.set_chunked_content_provider(
            "text/event-stream",
            [this, seen, first](std::size_t, httplib::DataSink& sink) {
                // The first call answers at once, so the browser knows its stream is open.
                std::string text = *first ? "retry: 1000\n\n" : "";
                {
                    std::unique_lock<std::mutex> lock(mutex);
                    if (!*first)
                        roundCame.wait_for(lock, kHeartbeat, [&] { return stopping || lastRound > *seen; });
                    *first = false;
                    if (stopping) return false;
                    text += EventsAfter(*seen);
                    *seen = lastRound;
                }
                if (text.empty()) text = ":\n\n";
                return sink.write(text.data(), text.size());
            },
            [this](bool) { ReleaseStream(); });
    }

    void ReleaseStream() {
        std::lock_guard<std::mutex> lock(mutex);
        --openStreams;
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
