// The preview server in this process, asked through real sockets: what it
// serves from a folder, what it refuses, and what its event stream tells
// after a watch round.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "preview_server.h"
#include "raw_http.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::Exchange;
using testing::GetRequest;
using testing::ReadFile;
using testing::WriteFile;

// The title carries an escaped ampersand and the closing body tag is in capitals on purpose: the
// list must show the title escaped exactly once, and the script must find its place whatever the
// case of the tag.
constexpr std::string_view kAlpha =
    "<html><head><title>Alpha &amp; Co</title></head><body><p>first</p></BODY></html>\n";

// Every test gets a fresh tree of files, but no server until it calls StartServer, so it can add
// files or set options first. Paths are relative throughout, and secret.txt lies beside the served
// folder, as the thing that must not come out of it.
class PreviewServerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::create_directory("out");
        WriteFile("out/a.htm", kAlpha);
        WriteFile("out/a1.htm", "<title>Alpha, part two</title><p>second</p>");
        WriteFile("out/b.htm", "<p>no title, no body</p>");
        WriteFile("out/notes.txt", "plain");
        WriteFile("out/picture.PNG", "png bytes");
        WriteFile("out/data.xyz", "whatever");
        WriteFile("out/.hidden", "hidden");
        WriteFile("out/.movrel-1234.tmp", "half written");
        WriteFile("secret.txt", "outside");
        fs::create_directory("out/sub");
        WriteFile("out/sub/style.css", "p{}");
        // A symbolic link's target is taken from the folder the link lies in, so this one climbs
        // out of out/ to secret.txt, while the next two stay inside it.
        fs::create_symlink("../secret.txt", "out/leak.txt");
        fs::create_symlink("a.htm", "out/same.htm");
        fs::create_symlink(".hidden", "out/shown.txt");
        ::mkfifo("out/pipe.htm", 0600);
    }

    // Whatever the caller sets, the folder is out and the port is 0, which lets the kernel pick a
    // free one, so tests running side by side do not collide. The real port is known only after
    // Start. A failed assertion here returns from this helper only, not from the test that called
    // it.
    void StartServer(PreviewOptions options = {}) {
        options.directory = "out";
        options.port = 0;
        server_ = std::make_unique<PreviewServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        port_ = server_->Port();
        // The first list of a round holds all documents in list order, the second those written in
        // it. The order b, a, a1 is not alphabetical, so a server that sorted the names would be
        // noticed. This counts as the first round for the event stream tests.
        server_->Update(
            WatchRound{{"out/b.htm", "out/a.htm", "out/a1.htm"}, {"out/b.htm", "out/a.htm", "out/a1.htm"}});
    }

    testing::RawResponse Get(std::string_view target) { return Exchange(port_, GetRequest(target, port_)); }

    // Members are destroyed in reverse order, so the server goes before the scratch directory it
    // serves from. Keep this one declared first.
    testing::ScratchDirectory scratch_;
    std::unique_ptr<PreviewServer> server_;
    int port_ = 0;
};

TEST_F(PreviewServerTest, ListsTheDocumentsInListOrderWithTheirTitles) {
    StartServer();
    const testing::RawResponse list = Get("/");
    ASSERT_EQ(list.status, 200);
    EXPECT_EQ(list.headers.at("content-type"), "text/html");
    EXPECT_EQ(list.headers.at("cache-control"), "no-store");
    // b.htm has no title, so its link falls back to the file name; the other two show theirs.
    const std::size_t b = list.body.find("<a href=\"/b.htm\">b.htm</a>");
    const std::size_t a = list.body.find("<a href=\"/a.htm\">Alpha &amp; Co</a>");
    const std::size_t a1 = list.body.find("<a href=\"/a1.htm\">Alpha, part two</a>");
    ASSERT_NE(b, std::string::npos) << list.body;
    ASSERT_NE(a, std::string::npos) << list.body;
    ASSERT_NE(a1, std::string::npos) << list.body;
    EXPECT_LT(b, a);
    EXPECT_LT(a, a1);
    EXPECT_NE(list.body.find("EventSource"), std::string::npos);
}

TEST_F(PreviewServerTest, ServesADocumentWithTheScriptAddedAndTheFileUnchanged) {
    StartServer();
    const testing::RawResponse page = Get("/a.htm");
    ASSERT_EQ(page.status, 200);
    EXPECT_EQ(page.headers.at("content-type"), "text/html");
    EXPECT_EQ(page.headers.at("cache-control"), "no-store");
    const std::size_t script = page.body.find("<script>");
    ASSERT_NE(script, std::string::npos);
    // The closing script tag and its newline are 10 characters, so the body tag has to start
    // exactly there, with nothing in between.
    EXPECT_EQ(page.body.find("</BODY>"), page.body.find("</script>\n") + 10)
        << "the script goes before </body>";
    std::string withoutScript = page.body;
    // Cuts from the opening script tag through the newline after the closing one. What is left
    // must equal the file byte for byte, which shows that the script is the only change to the
    // page.
    withoutScript.erase(script, page.body.find("</script>\n") + 10 - script);
    EXPECT_EQ(withoutScript, kAlpha);
    EXPECT_EQ(ReadFile("out/a.htm"), kAlpha);

    // Without a </body> the script goes at the end; HEAD gives the same headers and no body.
    const testing::RawResponse bare = Get("/b.htm");
    EXPECT_TRUE(bare.body.starts_with("<p>no title, no body</p><script>")) << bare.body;
    const testing::RawResponse head = Exchange(port_, GetRequest("/b.htm", port_, "HEAD"));
    EXPECT_EQ(head.status, 200);
    // The length announced for HEAD is that of the page with its script, not the size of the file
    // on disk.
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(bare.body.size()));
    EXPECT_EQ(head.body, "");
}

// Refused targets all answer 404, the same as a missing file, so an answer does not tell whether
// something exists behind the name.
TEST_F(PreviewServerTest, ServesOnlyRegularFilesInsideTheFolder) {
    StartServer();
    struct Case {
        std::string target;
        int status;
        std::string type;  // when served
        std::string body;  // when served
    };
    // "/sub/../notes.txt" would end inside the folder and is still refused: dot-dot is not
    // resolved, plain or as %2e%2e. %00 decodes to a NUL, where a C string would end and leave
    // a.htm. Without its first slash "//etc/passwd" is an absolute path, which would replace the
    // folder when joined to it. pipe.htm has no writer, so a plain open for reading would hang.
    // The capitals of picture.PNG must not change its type.
    const std::vector<Case> cases = {
        {"/notes.txt", 200, "text/plain", "plain"},
        {"/picture.PNG", 200, "image/png", "png bytes"},
        {"/data.xyz", 200, "application/octet-stream", "whatever"},
        {"/sub/style.css", 200, "text/css", "p{}"},
        {"/sub/../notes.txt", 404, "", ""},
        {"/../secret.txt", 404, "", ""},
        {"/%2e%2e/secret.txt", 404, "", ""},
        {"/sub/%2E%2E/%2E%2E/secret.txt", 404, "", ""},
        {"/leak.txt", 404, "", ""},  // a link that leads out
        {"/.hidden", 404, "", ""},
        {"/shown.txt", 404, "", ""},  // a link to a hidden file
        {"/.movrel-1234.tmp", 404, "", ""},
        {"/sub", 404, "", ""},
        {"/sub/", 404, "", ""},
        {"/pipe.htm", 404, "", ""},
        {"/missing.htm", 404, "", ""},
        {"/a.htm%00.txt", 404, "", ""},
        {"//etc/passwd", 404, "", ""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        testing::RawResponse response = Get(c.target);
        EXPECT_EQ(response.status, c.status);
        if (c.status != 200) continue;
        // Header names are looked up in lower case. The brackets insert an empty string for a
        // header that is absent, which is why the response is not const here.
        EXPECT_EQ(response.headers["content-type"], c.type);
        EXPECT_EQ(response.body, c.body);
    }
    const testing::RawResponse same = Get("/same.htm");  // a link inside the folder is served
    EXPECT_EQ(same.status, 200);
    EXPECT_NE(same.body.find("<p>first</p>"), std::string::npos);
}

TEST_F(PreviewServerTest, AnswersOnlyLoopbackNamesWithItsPort) {
    StartServer();
    const std::string port = std::to_string(port_);
    struct Case {
        std::string host;  // empty: no Host header
        int status;
    };
    // The whole host is compared, regardless of case, and the port has to be there: "localhost"
    // alone means port 80 to a browser, so it is refused, as is a request with no Host at all.
    // "localhost.evil.example" would get past a check of the beginning only.
    const std::vector<Case> cases = {
        {"localhost:" + port, 200},
        {"LocalHost:" + port, 200},
        {"127.0.0.1:" + port, 200},
        {"[::1]:" + port, 200},
        {"evil.example:" + port, 403},  // a name that an attacker made resolve to 127.0.0.1
        {"localhost.evil.example:" + port, 403},
        {"192.168.1.5:" + port, 403},
        {"localhost", 403},
        {"localhost:1", 403},
        {"", 403},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.host);
        const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
        EXPECT_EQ(Exchange(port_, "GET /a.htm HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n").status,
                  c.status);
    }
    // Also on the IPv6 loopback, where the machine has one.
    const int v6 = testing::ConnectLoopback(port_, true);
    if (v6 >= 0) {
        ::close(v6);
        EXPECT_EQ(Exchange(port_, GetRequest("/a.htm", port_), true).status, 200);
    }
}

TEST_F(PreviewServerTest, AListeningAddressThatIsNotLoopbackAlsoTakesAddressesAsHosts) {
    PreviewOptions options;
    options.addresses = {"0.0.0.0"};
    StartServer(options);
    const std::string port = std::to_string(port_);
    EXPECT_EQ(Exchange(port_, "GET / HTTP/1.1\r\nHost: 192.168.1.5:" + port + "\r\nConnection: close\r\n\r\n")
                  .status,
              200);
    EXPECT_EQ(
        Exchange(port_, "GET / HTTP/1.1\r\nHost: evil.example:" + port + "\r\nConnection: close\r\n\r\n")
            .status,
        403);
}

// The address given to listen on is the one the serving line names: a
// browser that opens it is answered.
TEST_F(PreviewServerTest, TheAddressItListensOnIsAGoodHost) {
    PreviewOptions options;
    options.addresses = {"127.0.0.1", "127.0.0.2"};
    StartServer(options);
    const std::string port = std::to_string(port_);
    EXPECT_EQ(
        Exchange(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.2:" + port + "\r\nConnection: close\r\n\r\n").status,
        200);
    EXPECT_EQ(
        Exchange(port_, "GET / HTTP/1.1\r\nHost: 127.0.0.3:" + port + "\r\nConnection: close\r\n\r\n").status,
        403);
}

TEST_F(PreviewServerTest, AnswersOnlyGetAndHead) {
    StartServer();
    // The literals become std::string here so that the request can be put together with + below.
    for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        SCOPED_TRACE(method);
        testing::RawResponse response =
            Exchange(port_, method + " /a.htm HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                                "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
        EXPECT_EQ(response.status, 405);
        EXPECT_EQ(response.headers["allow"], "GET, HEAD");
    }
    // Neither the PUT nor the DELETE above may have touched the file.
    EXPECT_EQ(ReadFile("out/a.htm"), kAlpha);
}

TEST_F(PreviewServerTest, BoundsTheSizeOfARequest) {
    StartServer();
    const testing::RawResponse longTarget = Get("/" + std::string(20000, 'a') + ".htm");
    // Only the kind of answer is asked for here; RefusesRequestsPastItsBounds pins the exact
    // statuses and limits.
    EXPECT_GE(longTarget.status, 400);
    const testing::RawResponse longHeader =
        Exchange(port_, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                            "\r\nX-Pad: " + std::string(200000, 'x') + "\r\nConnection: close\r\n\r\n");
    EXPECT_NE(longHeader.status, 200);
    EXPECT_EQ(Get("/").status, 200);
}

// Reads an event stream's bytes until `until` comes; false after 10 s.
bool S_StreamShows(int fd, std::string& stream, std::string_view until) {
    return testing::ReadUntil(fd, stream, until, 10000);
}

// Returns -1 when there is no connection; otherwise the caller closes the descriptor. The request
// offers compression so that a test can see it declined, and it does not ask for the connection to
// be closed, since a stream stays open. A query, when given, starts with its question mark.
int S_OpenStream(int port, std::string_view query = "") {
    const int fd = testing::ConnectLoopback(port);
    if (fd < 0) return -1;
    testing::SendAll(fd, "GET /.movrel/events" + std::string(query) + " HTTP/1.1\r\nHost: localhost:" +
                             std::to_string(port) + "\r\nAccept-Encoding: gzip, br\r\n\r\n");
    return fd;
}

TEST_F(PreviewServerTest, TellsTheStreamWhatARoundWroteAndWhatItTookAway) {
    StartServer();
    const int fd = S_OpenStream(port_);
    ASSERT_GE(fd, 0);
    std::string stream;
    // Waiting for this first event matters: connecting returns before the server has taken the
    // request, and a round that came earlier might not reach the stream. The blank line ends an
    // event, and 1000 is the time in milliseconds a browser waits before it connects again.
    ASSERT_TRUE(S_StreamShows(fd, stream, "retry: 1000\n\n")) << stream;
    const testing::RawResponse head = testing::ParseResponse(stream);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(testing::ParseResponse(stream).headers["content-encoding"], "")
        << "events are never held in a compressor";

    server_->Update(WatchRound{{"out/b.htm", "out/a.htm", "out/a1.htm"}, {"out/a.htm"}});
    EXPECT_TRUE(S_StreamShows(fd, stream, "data: written /a.htm\n\n")) << stream;
    // The round does not say what was removed. The server finds it by comparing lists: a1.htm was
    // in the last one and is missing from this one. b.htm is listed but not written, so nothing is
    // told about it.
    server_->Update(WatchRound{{"out/b.htm", "out/a.htm"}, {"out/a.htm"}});
    EXPECT_TRUE(S_StreamShows(fd, stream, "data: written /a.htm\ndata: removed /a1.htm\n\n")) << stream;
    ::close(fd);

    // A page served before a round hears of it when it connects after.
    const int late = S_OpenStream(port_, "?since=1");
    ASSERT_GE(late, 0);
    std::string lateStream;
    EXPECT_TRUE(S_StreamShows(late, lateStream, "data: removed /a1.htm\n\n")) << lateStream;
    ::close(late);
}

TEST_F(PreviewServerTest, BoundsTheOpenStreamsAndFreesThoseWhoseClientsLeft) {
    StartServer();
    // Taken from the default options, which StartServer also uses, so the test follows the limit
    // when it changes; the next line keeps it from falling below 100.
    const std::size_t most = PreviewOptions{}.maxEventStreams;
    EXPECT_GE(most, 100u);
    std::vector<int> streams;
    for (std::size_t i = 0; i < most; ++i) {
        streams.push_back(S_OpenStream(port_));
        std::string begun;
        // Each stream must have begun before the next is opened. Only then are all of them surely
        // counted when the one too many asks.
        ASSERT_TRUE(S_StreamShows(streams.back(), begun, "retry:")) << "stream " << i;
    }
    const testing::RawResponse refused = Exchange(port_, GetRequest("/.movrel/events", port_));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(Get("/a.htm").status, 200) << "pages are still served";

    for (const int fd : streams) ::close(fd);
    // Each stream finds out at its next heartbeat that nobody reads it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // Each try opens a stream of its own: 503 means that no place is free yet, 200 that one of the
    // closed streams was dropped.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = S_OpenStream(port_);
        std::string begun;
        // Reads only to the end of the head, because an accepted stream would not end by itself.
        testing::ReadUntil(fd, begun, "\r\n\r\n", 5000);
        ::close(fd);
        status = testing::ParseResponse(begun).status;
        if (status == 200) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
    EXPECT_EQ(status, 200);
}

TEST_F(PreviewServerTest, APortInUseIsAClearError) {
    StartServer();
    PreviewOptions options;
    options.directory = "out";
    options.port = port_;
    // Built by hand, since StartServer would set the port back to 0 and so avoid the clash.
    PreviewServer second(options);
    std::string error;
    EXPECT_FALSE(second.Start(error));
    EXPECT_EQ(error, "port " + std::to_string(port_) + ": Address already in use; --port 0 takes a free one");
}

TEST_F(PreviewServerTest, AnEmptyFolderIsTheCurrentDirectory) {
    PreviewOptions options;
    options.directory = "";
    options.port = 0;
    PreviewServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    // The round names a file that is written only afterwards, and has no folder in its path: with
    // an empty directory the path from the round is already the one in the link.
    server.Update(WatchRound{{"secret.htm"}, {"secret.htm"}});
    WriteFile("secret.htm", "<title>Here</title>");
    const int port = server.Port();
    // The same secret.txt that the other tests must not get is inside the folder here, so it is
    // served.
    EXPECT_EQ(Exchange(port, GetRequest("/secret.txt", port)).body, "outside");
    EXPECT_NE(Exchange(port, GetRequest("/", port)).body.find("<a href=\"/secret.htm\">"), std::string::npos);
}

// What comes back to a client that runs `prefix` bash (another user, through
// setpriv) and asks for `target` over the loopback address `address`.
std::string S_FetchThroughShell(const std::string& prefix, const std::string& address, int port,
                                const std::string& target) {
    // The doubled backslashes leave \r and \n for the shell's printf to turn into bytes. The
    // request is printf's format inside a single-quoted command, so a target must hold no percent
    // sign, quote or backslash.
    const std::string request = "GET " + target + " HTTP/1.1\\r\\nHost: localhost:" + std::to_string(port) +
                                "\\r\\nConnection: close\\r\\n\\r\\n";
    // popen runs sh, and /dev/tcp is a feature of bash, so bash is called by name. Descriptor 3 is
    // the socket, for both directions. Errors are dropped, so a failed connection and one closed
    // without an answer both come back as an empty string.
    const std::string command = prefix + "bash -c 'exec 3<>/dev/tcp/" + address + "/" + std::to_string(port) +
                                " && printf \"" + request + "\" >&3 && timeout 10 cat <&3' 2>/dev/null";
    std::FILE* shell = ::popen(command.c_str(), "r");
    if (shell == nullptr) return {};
    std::string answer;
    char block[4096];
    // Reads until the command closes its output, and only then waits for it with pclose, so it
    // cannot be stuck writing to a full pipe.
    for (std::size_t got; (got = std::fread(block, 1, sizeof block, shell)) > 0;) answer.append(block, got);
    ::pclose(shell);
    return answer;
}

TEST_F(PreviewServerTest, AnswersOnlyTheUserWhoStartedItAndRoot) {
    if (::geteuid() != 0) GTEST_SKIP() << "being another user takes root (setpriv); the tests run as a user";
    if (std::system("command -v setpriv >/dev/null 2>&1") != 0)
        GTEST_SKIP() << "setpriv (util-linux) is missing";
    StartServer();
    // setpriv wants to be told what happens to the supplementary groups when the group changes;
    // clearing them also leaves nothing of root's groups to the other user.
    const std::string other = "setpriv --reuid=65534 --regid=65534 --clear-groups ";
    // This server runs as root, so root is both its own user and the one let in besides.
    const std::vector<std::string> addresses = {"127.0.0.1", "::1"};
    for (const std::string& address : addresses) {
        SCOPED_TRACE(address);
        // Fetching as root first shows that bash, the address and the server work. Without that,
        // the empty answers expected below could just as well come from a broken command.
        const std::string own = S_FetchThroughShell("", address, port_, "/notes.txt");
        if (own.empty() && address == "::1") continue;  // a machine without IPv6
        EXPECT_TRUE(own.starts_with("HTTP/1.1 200")) << own;
        EXPECT_TRUE(own.ends_with("plain")) << own;
        // Not even a 403 is sent: the other user gets no byte at all.
        EXPECT_EQ(S_FetchThroughShell(other, address, port_, "/notes.txt"), "")
            << "another user of the machine is not answered";
        EXPECT_EQ(S_FetchThroughShell(other, address, port_, "/"), "");
    }
}

TEST_F(PreviewServerTest, ServesNeitherTheSourcesNorTheTemplateFile) {
    WriteFile("out/letter.txt", "the source");
    WriteFile("out/movreld.txt", "the templates");
    // A hard link has a path of its own that leads to no other name, so comparing paths, even
    // resolved ones, would let it through. Only the identity of the file shows that it is the
    // withheld one. The symbolic link below is the easier case.
    fs::create_hard_link("out/letter.txt", "out/letter-too.txt");
    fs::create_symlink("movreld.txt", "out/templates.txt");
    PreviewOptions options;
    options.withheld = {"out/letter.txt", "out/movreld.txt"};
    StartServer(options);
    for (const char* target : {"/letter.txt", "/movreld.txt", "/letter-too.txt", "/templates.txt"}) {
        SCOPED_TRACE(target);
        EXPECT_EQ(Get(target).status, 404);
    }
    EXPECT_EQ(Get("/notes.txt").status, 200) << "a file of the writer's is served";
    EXPECT_EQ(Get("/a.htm").status, 200);
}

// A request of `extra` header lines besides Host and Connection.
std::string S_RequestWith(int port, const std::string& target, const std::string& extra) {
    return "GET " + target + " HTTP/1.1\r\nHost: localhost:" + std::to_string(port) + "\r\n" + extra +
           "Connection: close\r\n\r\n";
}

std::string S_HeaderLines(std::size_t count) {
    std::string lines;
    for (std::size_t i = 0; i < count; ++i) lines += "X-Line-" + std::to_string(i) + ": " + "value\r\n";
    return lines;
}

TEST_F(PreviewServerTest, RefusesRequestsPastItsBounds) {
    StartServer();
    const std::string port = std::to_string(port_);
    struct Case {
        std::string what;
        std::string request;
        int status;
    };
    // The limit of a line is 8192 bytes. "GET /" and " HTTP/1.1" add 14, so 8150 letters make 8164
    // and pass, to end as a plain 404, while 8200 make 8214. "X-Pad: " adds 7: 8187 passes, 8207
    // does not. Host and Connection count too, so 98 extra lines make 100 and 99 make 101. The
    // helper already sends a Host, so one more makes two, even when both say the same.
    const std::vector<Case> cases = {
        {"a request line of 8 KiB", S_RequestWith(port_, "/" + std::string(8150, 'a'), ""), 404},
        {"a longer request line", S_RequestWith(port_, "/" + std::string(8200, 'a'), ""), 414},
        {"a header line of 8 KiB", S_RequestWith(port_, "/", "X-Pad: " + std::string(8180, 'x') + "\r\n"),
         200},
        {"a longer header line", S_RequestWith(port_, "/", "X-Pad: " + std::string(8200, 'x') + "\r\n"), 431},
        {"100 header lines", S_RequestWith(port_, "/", S_HeaderLines(98)), 200},
        {"101 header lines", S_RequestWith(port_, "/", S_HeaderLines(99)), 431},
        {"two Host headers", S_RequestWith(port_, "/", "Host: evil.example:" + port + "\r\n"), 400},
        {"the same Host twice", S_RequestWith(port_, "/", "host: localhost:" + port + "\r\n"), 400},
        {"a body on a GET", S_RequestWith(port_, "/", "Content-Length: 5\r\n") + "hello", 413},
        {"a chunked body",
         S_RequestWith(port_, "/", "Transfer-Encoding: chunked\r\n") + "5\r\nhello\r\n0\r\n\r\n", 413},
        {"an empty body", S_RequestWith(port_, "/", "Content-Length: 0\r\n"), 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(Exchange(port_, c.request).status, c.status);
    }
}

// How many bytes of `head` and then `filler`, over and over, the server
// takes before it answers or closes; it is sent at most `most`.
std::size_t S_BytesTaken(int port, const std::string& head, const std::string& filler, std::size_t most) {
    const int fd = testing::ConnectLoopback(port);
    if (fd < 0) return 0;
    const timeval patience{2, 0};  // a server that stops reading takes no more either
    ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &patience, sizeof patience);
    // The block is at least 256 KiB, so that few calls are needed to send many megabytes.
    std::string block = head;
    while (block.size() < 256 * 1024) block += filler;
    std::size_t taken = 0;
    while (taken < most) {
        // MSG_NOSIGNAL turns writing to a closed connection into an error; otherwise SIGPIPE would
        // end the whole test program.
        const ssize_t sent = ::send(fd, block.data(), block.size(), MSG_NOSIGNAL);
        if (sent <= 0) break;
        taken += static_cast<std::size_t>(sent);
        // The total equals the block's size only after a first send that took all of it. From then
        // on the block is filler alone, so the server sees one request that goes on and on.
        if (taken == block.size()) block.erase(0, head.size());  // the head only once
        char answer[4096];
        // Looks for an answer without waiting. When there is none yet, recv fails and the sending
        // goes on.
        if (::recv(fd, answer, sizeof answer, MSG_DONTWAIT) > 0) break;
    }
    ::close(fd);
    return taken;
}

// One client cannot make the server hold what it sends: the head of a
// request is refused as soon as it outgrows its bounds, and no body is read.
TEST_F(PreviewServerTest, HoldsNoMoreOfARequestThanItsBounds) {
    StartServer();
    const std::string host = "Host: localhost:" + std::to_string(port_) + "\r\n";
    struct Case {
        std::string what;
        std::string head;
        std::string filler;
    };
    // The header lines are short and complete, so no limit on a single line can stop them, only
    // one on the whole head. The announced bodies of 300000000 bytes are longer than the 128 MiB
    // sent at most, so they do not end on their own.
    const std::vector<Case> cases = {
        {"a line without an end", "GET /", "aaaaaaaa"},
        {"header lines without an end", "GET / HTTP/1.1\r\n" + host, "X-A: b\r\n"},
        {"a body after a refused method", "POST / HTTP/1.1\r\n" + host + "Content-Length: 300000000\r\n\r\n",
         "xxxxxxxx"},
        {"a body on a GET", "GET / HTTP/1.1\r\n" + host + "Content-Length: 300000000\r\n\r\n", "xxxxxxxx"},
    };
    constexpr std::size_t kSent = 128 * 1024 * 1024;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        // What the sockets' buffers hold on the way is all the server lets in.
        EXPECT_LT(S_BytesTaken(port_, c.head, c.filler, kSent), kSent / 4);
    }
    EXPECT_EQ(Get("/").status, 200);
}

// Slow clients, from one peer or many, neither keep others waiting nor stay
// past the deadline of their request, however they trickle.
TEST_F(PreviewServerTest, SlowClientsNeitherHoldItNorStay) {
    StartServer();
    std::vector<int> slow;
    for (int i = 0; i < 300; ++i) {
        const int fd = testing::ConnectLoopbackFrom(port_, "127.0.0.2");
        if (fd < 0) continue;
        testing::SendAll(fd, "GET /a.htm HTTP/1.1\r\nX-Slow: ");
        slow.push_back(fd);
    }
    ASSERT_EQ(slow.size(), 300u);
    const int fd = testing::ConnectLoopback(port_);
    testing::SendAll(fd, GetRequest("/a.htm", port_));
    std::string answer;
    // The 3 s allowed are less than the 5 s a request's head may take, so the quick client must be
    // answered while the slow ones are still there.
    testing::ReadUntil(fd, answer, {}, 3000);
    ::close(fd);
    EXPECT_EQ(testing::ParseResponse(answer).status, 200) << "another peer is answered at once";

    // One byte every half second from each: a timeout from the last byte would never end them.
    std::size_t closed = 0;
    std::vector<bool> open(slow.size(), true);
    // Leaves ample room after the 5 s deadline. At one byte every half second a header grows by
    // about 30 bytes in this time, far below the bounds on size, so those are not what ends a
    // request.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    while (closed < slow.size() && std::chrono::steady_clock::now() < until) {
        for (std::size_t i = 0; i < slow.size(); ++i) {
            if (!open[i]) continue;
            // The probe does not wait, and a send that fails counts as closed too. The flag in
            // `open` keeps a connection from being counted twice.
            if (testing::ClosedByPeer(slow[i], 0) || ::send(slow[i], "x", 1, MSG_NOSIGNAL) != 1) {
                open[i] = false;
                ++closed;
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
    for (const int each : slow) ::close(each);
    EXPECT_EQ(closed, slow.size()) << "every slow request ended at its deadline";
}

// How many of `each` connections from each of `peers`, every one with a
// request begun, the server closed at once, long before any deadline.
std::size_t S_RefusedAtOnce(int port, const std::vector<const char*>& peers, int each) {
    std::vector<int> opened;
    for (const char* peer : peers) {
        for (int i = 0; i < each; ++i) {
            const int fd = testing::ConnectLoopbackFrom(port, peer);
            if (fd < 0) continue;
            testing::SendAll(fd, "GET / HTTP/1.1\r\n");  // a request begun, not a connection kept idle
            opened.push_back(fd);
        }
    }
    // A server slowed down (a sanitizer, a loaded machine) takes its time to
    // accept them all: the count is taken once it stays the same a while,
    // and well before the deadline of a request's head (5 s) closes the rest.
    std::vector<bool> closed(opened.size(), false);
    std::size_t refused = 0;
    // The count has settled after five equal looks in a row, 100 ms apart: 40, 60, 60, 60, 60, 60,
    // 60 stops at the last. A count of 0 is not taken as settled, since the server may not have
    // begun, so without refusals the loop runs its full 3.5 s.
    std::size_t stableFor = 0;
    const auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(3500);
    while (stableFor < 5 && std::chrono::steady_clock::now() < until) {
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        std::size_t now = refused;
        for (std::size_t i = 0; i < opened.size(); ++i) {
            if (!closed[i] && testing::ClosedByPeer(opened[i], 0)) {
                closed[i] = true;
                ++now;
            }
        }
        stableFor = now == refused && now > 0 ? stableFor + 1 : 0;
        refused = now;
    }
    for (const int fd : opened) ::close(fd);
    return refused;
}

TEST_F(PreviewServerTest, CapsTheConnectionsOfAPeerAndInTotal) {
    StartServer();
    const std::size_t ofOnePeer = S_RefusedAtOnce(port_, {"127.0.0.3"}, 360);
    // Some refused and some kept: the cap of one peer lies below 360 but is not zero.
    EXPECT_GT(ofOnePeer, 0u);
    EXPECT_LT(ofOnePeer, 360u);
    const std::size_t ofTwo = S_RefusedAtOnce(port_, {"127.0.0.4", "127.0.0.5"}, 200);
    EXPECT_GT(ofTwo, 0u) << "no peer is past its cap, the two together are past the total";
    EXPECT_LT(ofTwo, 400u);
    // The connections of the peers gone, everyone is answered again.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    int status = 0;
    // The server needs a moment to notice that the clients have gone, so a refusal here only means
    // trying again.
    while (status != 200 && std::chrono::steady_clock::now() < until) {
        status = Get("/").status;
        if (status != 200) std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    EXPECT_EQ(status, 200);
}

// Listing /proc/self/fd opens a descriptor that is counted as well. It is there in each count, so
// two counts can still be compared.
std::size_t S_EntriesOf(const char* folder) {
    std::size_t count = 0;
    for ([[maybe_unused]] const auto& entry : fs::directory_iterator(folder)) ++count;
    return count;
}

// A stop ends every connection at once, whatever its client does, and
// leaves no thread and no open file behind.
TEST_F(PreviewServerTest, StopsAtOnceWhateverItsClientsDo) {
    // 32 MiB are far more than the socket buffers take, so an answer nobody reads leaves the
    // server stuck in sending. The .htm is sent with the script and the .bin as it is, so both
    // ways of answering are stopped midway.
    WriteFile("out/big.htm", std::string(32 * 1024 * 1024, 'x'));
    WriteFile("out/big.bin", std::string(32 * 1024 * 1024, 'y'));
    // Both counts are taken before the server starts, so whatever it leaves behind shows as a
    // difference at the end.
    const std::size_t threads = S_EntriesOf("/proc/self/task");
    const std::size_t files = S_EntriesOf("/proc/self/fd");
    StartServer();
    std::vector<int> clients;
    for (int i = 0; i < 20; ++i) {  // the head of a request, never ended
        clients.push_back(testing::ConnectLoopback(port_));
        testing::SendAll(clients.back(), "GET / HTTP/1.1\r\nX-Slow: ");
    }
    for (int i = 0; i < 5; ++i) {
        clients.push_back(S_OpenStream(port_));
        std::string begun;
        EXPECT_TRUE(S_StreamShows(clients.back(), begun, "retry:"));
    }
    for (const char* target : {"/big.htm", "/big.bin", "/big.htm"}) {  // answers that nobody reads
        clients.push_back(testing::ConnectLoopback(port_));
        testing::SendAll(clients.back(), GetRequest(target, port_));
    }
    // Gives the server time to take up the last requests and fill the buffers, so that Stop meets
    // answers under way.
    std::this_thread::sleep_for(std::chrono::milliseconds(300));

    const auto begun = std::chrono::steady_clock::now();
    server_->Stop();
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
    // The clients live in this process too, so their sockets have to be closed before the open
    // files are counted again.
    for (const int fd : clients) {
        EXPECT_TRUE(testing::ClosedByPeer(fd, 5000));
        ::close(fd);
    }
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer starts a thread of its own once others run, and keeps it.
    EXPECT_LE(S_EntriesOf("/proc/self/task"), threads + 1);
#else
    EXPECT_EQ(S_EntriesOf("/proc/self/task"), threads);
#endif
    EXPECT_EQ(S_EntriesOf("/proc/self/fd"), files);
}

TEST_F(PreviewServerTest, AnswersOneByteRangeAtMost) {
    WriteFile("out/digits.bin", "0123456789");
    StartServer();
    // 201 ranges that each ask for the whole file. The value is 809 characters long, well within
    // the limit of a header line, so the request is judged by its ranges and not refused for its
    // size.
    std::string many = "bytes=0-9";
    for (int i = 0; i < 200; ++i) many += ",0-9";
    struct Case {
        std::string range;
        int status;
        std::string body;
        std::string contentRange;
    };
    // Offsets run from 0 to 9 and both ends are included: 2-4 is three bytes, -3 the last three,
    // and 5-99 is cut at 9. Several ranges, a backward one and an unknown unit are ignored, and
    // the whole file comes with 200. A range that starts past the end, or asks for the last 0
    // bytes, can give nothing and gets 416 with the size.
    const std::vector<Case> cases = {
        {"bytes=2-4", 206, "234", "bytes 2-4/10"}, {"bytes=7-", 206, "789", "bytes 7-9/10"},
        {"bytes=-3", 206, "789", "bytes 7-9/10"},  {"bytes=5-99", 206, "56789", "bytes 5-9/10"},
        {"bytes=0-1,3-4", 200, "0123456789", ""},  {many, 200, "0123456789", ""},
        {"bytes=4-2", 200, "0123456789", ""},      {"pages=1-2", 200, "0123456789", ""},
        {"bytes=20-", 416, "", "bytes */10"},      {"bytes=-0", 416, "", "bytes */10"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.range);
        testing::RawResponse response =
            Exchange(port_, S_RequestWith(port_, "/digits.bin", "Range: " + c.range + "\r\n"));
        EXPECT_EQ(response.status, c.status);
        EXPECT_EQ(response.headers["content-range"], c.contentRange);
        if (c.status != 416) {
            EXPECT_EQ(response.body, c.body);
        }
    }
    // A document, which is sent with its script, is always sent whole.
    const testing::RawResponse page = Exchange(port_, S_RequestWith(port_, "/a.htm", "Range: bytes=0-3\r\n"));
    EXPECT_EQ(page.status, 200);
    EXPECT_NE(page.body.find("<script>"), std::string::npos);
}

// Compressing costs more on loopback than it saves: what a browser offers is not taken.
TEST_F(PreviewServerTest, SendsDocumentsAsTheyAre) {
    std::string large = "<html><body>";
    while (large.size() < 1200 * 1024) large += "<p>A paragraph of a large document, sent as it is.</p>\n";
    large += "</body></html>\n";
    WriteFile("out/large.htm", large);
    StartServer();
    for (const char* target : {"/a.htm", "/large.htm", "/notes.txt", "/"}) {
        SCOPED_TRACE(target);
        testing::RawResponse response =
            Exchange(port_, S_RequestWith(port_, target, "Accept-Encoding: gzip, deflate, br\r\n"));
        EXPECT_EQ(response.status, 200);
        // Asks with count, because the brackets would add the missing header and hide that it was
        // absent.
        EXPECT_EQ(response.headers.count("content-encoding"), 0u);
        EXPECT_EQ(response.headers["content-length"], std::to_string(response.body.size()));
    }
    const testing::RawResponse page = Get("/large.htm");
    // The closing tags move back by exactly the length of the script: if they stand at 1000 in the
    // file and at 1300 in the page, the page must be 300 bytes longer, with nothing lost or added
    // elsewhere.
    EXPECT_EQ(page.body.size(),
              large.size() + page.body.find("</body></html>\n") - large.find("</body></html>\n"));
    EXPECT_TRUE(page.body.ends_with("</script>\n</body></html>\n"));
}

TEST(PreviewServerAddresses, LoopbackAddressesAreKnown) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(IsLoopbackAddress(address));
    for (const char* address : {"0.0.0.0", "::", "192.168.1.5", "128.0.0.1", "example.org"})
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
}

}  // namespace
}  // namespace movrel
