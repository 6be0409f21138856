// The preview server in this process, asked through real sockets: what it
// serves from a folder, what it refuses, and what its event stream tells
// after a watch round.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>
#include <chrono>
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

// The title carries an escaped ampersand and the closing body tag is in upper case, so the tests
// below show that an entity reaches the list unchanged and that the tag is found whatever its
// case.
constexpr std::string_view kAlpha =
    "<html><head><title>Alpha &amp; Co</title></head><body><p>first</p></BODY></html>\n";

class PreviewServerTest : public ::testing::Test {
  protected:
    // Lays out one file for each rule the tests check. secret.txt lies beside out, so its text in
    // an answer would mean that the server had left the folder. Opening a named pipe for reading
    // normally waits for a writer, so pipe.htm would hang a server that opened it like a file.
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
        // A link's target is read from the link's own directory: "../secret.txt" leads out of the
        // folder, while the next two links stay inside it.
        fs::create_symlink("../secret.txt", "out/leak.txt");
        fs::create_symlink("a.htm", "out/same.htm");
        fs::create_symlink(".hidden", "out/shown.txt");
        ::mkfifo("out/pipe.htm", 0600);
    }

    // Overwrites the directory and port in its own copy of the options, so a test sets only the
    // rest, such as the addresses.
    void StartServer(PreviewOptions options = {}) {
        options.directory = "out";
        // Port 0 lets the system pick a free port, so tests running at once don't collide. The
        // real number is known only after Start.
        options.port = 0;
        server_ = std::make_unique<PreviewServer>(options);
        std::string error;
        ASSERT_TRUE(server_->Start(error)) << error;
        port_ = server_->Port();
        // The first list holds the documents in order, the second those the round wrote. b.htm
        // comes first so that list order can be told from sorted order.
        server_->Update(
            WatchRound{{"out/b.htm", "out/a.htm", "out/a1.htm"}, {"out/b.htm", "out/a.htm", "out/a1.htm"}});
    }

    // Opens a new connection for each request, and needs the port that StartServer stores.
    testing::RawResponse Get(std::string_view target) { return Exchange(port_, GetRequest(target, port_)); }

    // Members are destroyed in reverse order, so the server goes before the scratch directory it
    // serves from.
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
    // b.htm has no title, so its file name serves as the link text.
    const std::size_t b = list.body.find("<a href=\"/b.htm\">b.htm</a>");
    const std::size_t a = list.body.find("<a href=\"/a.htm\">Alpha &amp; Co</a>");
    const std::size_t a1 = list.body.find("<a href=\"/a1.htm\">Alpha, part two</a>");
    ASSERT_NE(b, std::string::npos) << list.body;
    ASSERT_NE(a, std::string::npos) << list.body;
    ASSERT_NE(a1, std::string::npos) << list.body;
    // Offsets in the body stand for order on the page. A list sorted by name would put a.htm
    // before b.htm and fail here.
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
    // "</script>\n" is 10 characters long, so adding 10 gives the offset just behind it, where the
    // closing body tag must begin.
    EXPECT_EQ(page.body.find("</BODY>"), page.body.find("</script>\n") + 10)
        << "the script goes before </body>";
    // Cutting out the script with its line feed must leave the source bytes, which proves that the
    // server only inserted and changed nothing else.
    std::string withoutScript = page.body;
    withoutScript.erase(script, page.body.find("</script>\n") + 10 - script);
    EXPECT_EQ(withoutScript, kAlpha);
    EXPECT_EQ(ReadFile("out/a.htm"), kAlpha);

    // Without a </body> the script goes at the end; HEAD gives the same headers and no body.
    const testing::RawResponse bare = Get("/b.htm");
    EXPECT_TRUE(bare.body.starts_with("<p>no title, no body</p><script>")) << bare.body;
    const testing::RawResponse head = Exchange(port_, GetRequest("/b.htm", port_, "HEAD"));
    EXPECT_EQ(head.status, 200);
    // The length counts the added script, so it is larger than the file on disk.
    EXPECT_EQ(head.headers.at("content-length"), std::to_string(bare.body.size()));
    EXPECT_EQ(head.body, "");
}

TEST_F(PreviewServerTest, ServesOnlyRegularFilesInsideTheFolder) {
    StartServer();
    struct Case {
        std::string target;
        int status;
        std::string type;  // when served
        std::string body;  // when served
    };
    // "/sub/../notes.txt" would end at a file that is served, yet it is refused: a ".." is not
    // resolved even when it stays inside. %2e is a dot in percent form, and %00 is a zero byte, at
    // which a C string would end as "a.htm". In "//etc/passwd" an absolute path is left once the
    // first slash is taken off.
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
        // Not const, because the [] lookup below gives an empty string for a missing header where
        // at() would throw.
        testing::RawResponse response = Get(c.target);
        EXPECT_EQ(response.status, c.status);
        if (c.status != 200) continue;
        EXPECT_EQ(response.headers["content-type"], c.type);
        EXPECT_EQ(response.body, c.body);
    }
    // Kept out of the table because the added script rules out an exact comparison of the body.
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
    // The name is compared without regard to case and as a whole, so "localhost" as a mere
    // beginning is not enough. The port must be there and be the server's own.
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
        // An empty host leaves the whole header line out, which is not the same as sending a Host
        // with no value.
        const std::string host = c.host.empty() ? "" : "Host: " + c.host + "\r\n";
        EXPECT_EQ(Exchange(port_, "GET /a.htm HTTP/1.1\r\n" + host + "Connection: close\r\n\r\n").status,
                  c.status);
    }
    // Also on the IPv6 loopback, where the machine has one.
    const int v6 = testing::ConnectLoopback(port_, true);
    // The first connection only probes and is closed at once; Exchange makes its own. Where the
    // probe fails, the check is skipped.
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
    for (const std::string method : {"POST", "PUT", "DELETE", "OPTIONS", "PATCH"}) {
        SCOPED_TRACE(method);
        // The 5 bytes of "hello" match Content-Length, so the request is complete and the method
        // alone is the ground for refusal.
        testing::RawResponse response =
            Exchange(port_, method + " /a.htm HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                                "\r\nContent-Length: 5\r\nConnection: close\r\n\r\nhello");
        EXPECT_EQ(response.status, 405);
        EXPECT_EQ(response.headers["allow"], "GET, HEAD");
    }
    // Neither PUT nor DELETE may have touched the file.
    EXPECT_EQ(ReadFile("out/a.htm"), kAlpha);
}

TEST_F(PreviewServerTest, BoundsTheSizeOfARequest) {
    StartServer();
    const testing::RawResponse longTarget = Get("/" + std::string(20000, 'a') + ".htm");
    // Any error status will do, but there must be an answer: a dropped connection parses as status
    // 0 and fails.
    EXPECT_GE(longTarget.status, 400);
    const testing::RawResponse longHeader =
        Exchange(port_, "GET / HTTP/1.1\r\nHost: localhost:" + std::to_string(port_) +
                            "\r\nX-Pad: " + std::string(200000, 'x') + "\r\nConnection: close\r\n\r\n");
    // The server may close while the header is still being sent. SendAll then fails and the status
    // stays 0, which counts as a refusal here.
    EXPECT_NE(longHeader.status, 200);
    EXPECT_EQ(Get("/").status, 200);
}

// Reads an event stream's bytes until `until` comes; false after 10 s.
bool S_StreamShows(int fd, std::string& stream, std::string_view until) {
    // The search covers all that `stream` has gathered over earlier calls, so `until` must be text
    // that has not come before, or this returns at once.
    return testing::ReadUntil(fd, stream, until, 10000);
}

// Leaves the connection open and hands the descriptor to the caller, who must close it. It offers
// compression so that a test can see the server decline it.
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
    // Waiting for the first bytes makes sure that the stream is open before the next round. A
    // blank line ends an event.
    ASSERT_TRUE(S_StreamShows(fd, stream, "retry: 1000\n\n")) << stream;
    const testing::RawResponse head = testing::ParseResponse(stream);
    EXPECT_EQ(head.status, 200);
    EXPECT_EQ(testing::ParseResponse(stream).headers["content-encoding"], "")
        << "events are never held in a compressor";

    // Three documents are listed but one was written, so the event names only that one.
    server_->Update(WatchRound{{"out/b.htm", "out/a.htm", "out/a1.htm"}, {"out/a.htm"}});
    EXPECT_TRUE(S_StreamShows(fd, stream, "data: written /a.htm\n\n")) << stream;
    // Nothing names a1.htm as removed; it follows from its absence in a list that held it the
    // round before. Both lines belong to one event.
    server_->Update(WatchRound{{"out/b.htm", "out/a.htm"}, {"out/a.htm"}});
    EXPECT_TRUE(S_StreamShows(fd, stream, "data: written /a.htm\ndata: removed /a1.htm\n\n")) << stream;
    ::close(fd);

    // A page served before a round hears of it when it connects after.
    const int late = S_OpenStream(port_, "?since=1");
    ASSERT_GE(late, 0);
    std::string lateStream;
    // Update has run three times by now, once in StartServer and twice above. The new string
    // starts empty, so the removal can only come from this connection.
    EXPECT_TRUE(S_StreamShows(late, lateStream, "data: removed /a1.htm\n\n")) << lateStream;
    ::close(late);
}

TEST_F(PreviewServerTest, BoundsTheOpenStreamsAndFreesThoseWhoseClientsLeft) {
    StartServer();
    // Read from the default options, which StartServer leaves alone, so the test follows a change
    // of the default.
    const std::size_t most = PreviewOptions{}.maxEventStreams;
    EXPECT_GE(most, 100u);
    std::vector<int> streams;
    for (std::size_t i = 0; i < most; ++i) {
        streams.push_back(S_OpenStream(port_));
        std::string begun;
        // Waiting for each stream to begin makes sure that it is being served before the next one
        // is opened.
        ASSERT_TRUE(S_StreamShows(streams.back(), begun, "retry:")) << "stream " << i;
    }
    const testing::RawResponse refused = Exchange(port_, GetRequest("/.movrel/events", port_));
    EXPECT_EQ(refused.status, 503);
    EXPECT_EQ(Get("/a.htm").status, 200) << "pages are still served";

    for (const int fd : streams) ::close(fd);
    // Each stream finds out at its next heartbeat that nobody reads it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    int status = 0;
    // Places come free only with time, so this keeps trying. A try that succeeds takes a place
    // itself and gives it back by closing.
    while (std::chrono::steady_clock::now() < deadline) {
        const int fd = S_OpenStream(port_);
        std::string begun;
        // Stops at the end of the headers, since a granted stream would not end by itself.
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
    // The first server still holds this port, so Start must return false and fill in the error.
    options.port = port_;
    PreviewServer second(options);
    std::string error;
    EXPECT_FALSE(second.Start(error));
    EXPECT_EQ(error, "port " + std::to_string(port_) + ": Address already in use; --port 0 takes a free one");
}

TEST_F(PreviewServerTest, AnEmptyFolderIsTheCurrentDirectory) {
    PreviewOptions options;
    // StartServer would set the directory to "out", so this test builds its own server.
    // secret.txt, out of reach elsewhere, now lies inside the served folder.
    options.directory = "";
    options.port = 0;
    PreviewServer server(options);
    std::string error;
    ASSERT_TRUE(server.Start(error)) << error;
    // The round names the document without a directory, and the link must come out the same way.
    // The file is written only afterwards, but before the first request.
    server.Update(WatchRound{{"secret.htm"}, {"secret.htm"}});
    WriteFile("secret.htm", "<title>Here</title>");
    const int port = server.Port();
    EXPECT_EQ(Exchange(port, GetRequest("/secret.txt", port)).body, "outside");
    EXPECT_NE(Exchange(port, GetRequest("/", port)).body.find("<a href=\"/secret.htm\">"), std::string::npos);
}

TEST(PreviewServerAddresses, LoopbackAddressesAreKnown) {
    for (const char* address : {"127.0.0.1", "127.1.2.3", "::1", "localhost"})
        EXPECT_TRUE(IsLoopbackAddress(address));
    for (const char* address : {"0.0.0.0", "::", "192.168.1.5", "128.0.0.1", "example.org"})
        EXPECT_FALSE(IsLoopbackAddress(address)) << address;
}

}  // namespace
}  // namespace movrel
