// movrel-cli --serve as a user runs it: the built binary in a scratch
// directory, asked through real sockets while its sources change.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <poll.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <exception>
#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "raw_http.h"
#include "test_support.h"

// Starts the built movrel-cli as a child process and checks its printed lines, its HTTP answers,
// its event stream and its exit status. A typical test builds a CliProcess, learns from Port()
// which free port the server took, talks to it through Exchange or an open stream while it
// rewrites the sources, and closes with End(). The child inherits the test's current directory, so
// relative names mean the same files to both. Waits look for an awaited text up to a deadline, so
// a slow machine delays a test without failing it.
extern char** environ;

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::Exchange;
using testing::GetRequest;
using testing::WriteFile;

// Generous: the machine may be loaded; what never comes fails the test, what is slow does not.
constexpr int kTimeoutMilliseconds = 30000;

// One movrel-cli process with its standard output and standard error apart.
class CliProcess {
  public:
    explicit CliProcess(const std::vector<std::string>& args, std::string program = MOVREL_CLI_PATH) {
        int out[2];
        int err[2];
        // Close-on-exec keeps the pipe ends out of every spawned program; only the copies made by
        // dup2 below survive the exec. Otherwise a second CliProcess would hold the first one's
        // descriptors open.
        if (::pipe2(out, O_CLOEXEC) != 0 || ::pipe2(err, O_CLOEXEC) != 0) return;
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_adddup2(&actions, out[1], STDOUT_FILENO);
        posix_spawn_file_actions_adddup2(&actions, err[1], STDERR_FILENO);
        std::vector<std::string> copies = args;
        // argv only points into program and copies, so neither may change before the spawn.
        std::vector<char*> argv{program.data()};
        for (std::string& arg : copies) argv.push_back(arg.data());
        argv.push_back(nullptr);
        // posix_spawn takes the path as it stands, without a PATH search. The child gets the
        // environment of this moment, which the xdg-open test relies on.
        if (posix_spawn(&pid_, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
        // The parent's write ends are closed next: while they stayed open, the read ends would
        // never come to end of file.
        posix_spawn_file_actions_destroy(&actions);
        ::close(out[1]);
        ::close(err[1]);
        out_ = out[0];
        err_ = err[0];
    }
    ~CliProcess() {
        // Skipped when the spawn failed or End() has reaped the child: kill with -1 would signal
        // every process this user may signal.
        if (pid_ > 0) {
            ::kill(pid_, SIGKILL);
            ::waitpid(pid_, nullptr, 0);
        }
        ::close(out_);
        ::close(err_);
    }
    // A copy would kill the same process and close the same descriptors a second time.
    CliProcess(const CliProcess&) = delete;
    CliProcess& operator=(const CliProcess&) = delete;

    // Reads standard error until `what` is in it; false after the timeout.
    bool ErrorsShow(std::string_view what) {
        return testing::ReadUntil(err_, errors_, what, kTimeoutMilliseconds);
    }
    bool OutputShows(std::string_view what) {
        return testing::ReadUntil(out_, output_, what, kTimeoutMilliseconds);
    }
    // Holds only what ErrorsShow(), Port() or End() has read so far; it does not read the pipe
    // itself.
    const std::string& Errors() const { return errors_; }
    const std::string& Output() const { return output_; }

    // The port of the line "serving DIR at http://127.0.0.1:PORT/", 0 without one.
    int Port() {
        // Waits for the end of the line, not just for the address, so the port's digits cannot be
        // cut short by a partial read.
        if (!ErrorsShow("(Ctrl-C stops)\n")) return 0;
        const std::size_t at = errors_.find("http://127.0.0.1:");
        return at == std::string::npos ? 0 : std::atoi(errors_.c_str() + at + 17);
    }

    // Sends `signal` (none: waits for an end of its own) and returns the exit status.
    int End(int signal = 0) {
        if (signal != 0) ::kill(pid_, signal);
        // Both streams are read before the wait, so what the child prints while ending is there
        // for Errors() and Output().
        testing::ReadUntil(err_, errors_, {}, kTimeoutMilliseconds);
        testing::ReadUntil(out_, output_, {}, kTimeoutMilliseconds);
        int status = 0;
        ::waitpid(pid_, &status, 0);
        // Once reaped, the number may pass to another process, which the destructor must not kill.
        pid_ = -1;
        // As a shell counts it: death by SIGTERM, signal 15, gives 143. A process that itself
        // exits with 143 looks the same here.
        return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }

  private:
    pid_t pid_ = -1;
    int out_ = -1;
    int err_ = -1;
    std::string output_;
    std::string errors_;
};

class MovrelServe : public ::testing::Test {
  protected:
    void SetUp() override {
        fs::copy_file(MOVREL_DEFAULT_CONFIG, "movreld.txt");
        // Two parts under one title become a.htm and a1.htm, both listed as Alpha.
        WriteFile("a.txt", "$title Alpha\nfirst text\n[next part]\nsecond part\n");
        WriteFile("b.txt", "$title Beta\nother text\n");
        fs::create_directory("out");
    }

    testing::ScratchDirectory scratch_;
};

// The answer to a GET of `target` once its body holds `what`: the server
// hears of a round just after its result lines are printed.
testing::RawResponse S_GetOnceShowing(int port, const std::string& target, std::string_view what) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMilliseconds);
    testing::RawResponse response = Exchange(port, GetRequest(target, port));
    // At the deadline the last answer is returned as it is, so the caller's own expectation on the
    // body reports the failure.
    while (response.body.find(what) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
        response = Exchange(port, GetRequest(target, port));
    }
    return response;
}

// Returns with the request sent and nothing read yet; the caller closes the descriptor.
int S_OpenStream(int port) {
    const int fd = testing::ConnectLoopback(port);
    testing::SendAll(fd, GetRequest("/.movrel/events", port));
    return fd;
}

TEST_F(MovrelServe, ServesTheListAndTellsThePagesOfEveryChange) {
    CliProcess serve({"--serve", "--port", "0", "-o", "out", "a.txt", "b.txt"});
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Errors();
    EXPECT_EQ(serve.Errors(),
              "movrel-cli: serving out/ at http://127.0.0.1:" + std::to_string(port) + "/ (Ctrl-C stops)\n");
    // b is the last source, so once its line is there, a's line has been read too and needs no
    // wait of its own.
    ASSERT_TRUE(serve.OutputShows("::b: Ok\n")) << serve.Output();
    EXPECT_NE(serve.Output().find("::a: Ok (split to 2 files)\n"), std::string::npos);

    const testing::RawResponse list = S_GetOnceShowing(port, "/", "Beta");
    const std::size_t alpha = list.body.find("<a href=\"/a.htm\">Alpha</a>");
    const std::size_t second = list.body.find("<a href=\"/a1.htm\">Alpha</a>");
    const std::size_t beta = list.body.find("<a href=\"/b.htm\">Beta</a>");
    // Only beta needs this check: npos is the largest value, so a missing alpha or second link
    // fails the comparisons below, while a missing beta would pass them.
    ASSERT_NE(beta, std::string::npos) << list.body;
    EXPECT_LT(alpha, second);
    EXPECT_LT(second, beta);
    const testing::RawResponse page = Exchange(port, GetRequest("/b.htm", port));
    EXPECT_NE(page.body.find("other text"), std::string::npos);
    EXPECT_NE(page.body.find("EventSource"), std::string::npos);

    const int stream = S_OpenStream(port);
    std::string events;
    // The first text from the server shows that the stream is being served; an edit made before
    // that might go by untold.
    ASSERT_TRUE(testing::ReadUntil(stream, events, "retry:", kTimeoutMilliseconds));
    WriteFile("b.txt", "$title Beta\nedited text\n");
    EXPECT_TRUE(testing::ReadUntil(stream, events, "data: written /b.htm\n", kTimeoutMilliseconds)) << events;
    EXPECT_NE(S_GetOnceShowing(port, "/b.htm", "edited text").body.find("edited text"), std::string::npos);
    // The part that an edit took away sends its page to the list.
    WriteFile("a.txt", "$title Alpha\nonly one part now\n");
    EXPECT_TRUE(testing::ReadUntil(stream, events, "data: removed /a1.htm\n", kTimeoutMilliseconds))
        << events;
    ::close(stream);

    EXPECT_EQ(serve.End(SIGTERM), 128 + SIGTERM);
}

// The options a watch takes hold for a served watch too: -q silences the
// source's warnings.
TEST_F(MovrelServe, QuietHoldsAsInAWatch) {
    // The unclosed block would draw a warning on standard error without -q.
    WriteFile("w.txt", "[pre]\nnever closed\n");
    CliProcess serve({"--serve", "-q", "--port", "0", "-o", "out", "w.txt"});
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Errors();
    ASSERT_TRUE(serve.OutputShows("::w: Ok\n")) << serve.Output();
    EXPECT_EQ(serve.End(SIGTERM), 128 + SIGTERM);
    // Compared after End(), so a warning printed late would be seen too.
    EXPECT_EQ(serve.Errors(),
              "movrel-cli: serving out/ at http://127.0.0.1:" + std::to_string(port) + "/ (Ctrl-C stops)\n");
}

TEST_F(MovrelServe, APortInUseEndsTheRunBeforeAnyConversion) {
    CliProcess first({"--serve", "--port", "0", "-o", "out", "b.txt"});
    const int port = first.Port();
    ASSERT_GT(port, 0) << first.Errors();
    // A directory of its own, since the first server writes b.htm into out and would hide a
    // conversion by the second.
    fs::create_directory("other");
    CliProcess second({"--serve", "--port", std::to_string(port), "-o", "other", "b.txt"});
    EXPECT_EQ(second.End(), 2);
    EXPECT_EQ(second.Errors(), "movrel-cli: port " + std::to_string(port) +
                                   ": Address already in use; --port 0 takes a free one\n");
    EXPECT_EQ(second.Output(), "");
    EXPECT_TRUE(fs::is_empty("other"));
    EXPECT_EQ(first.End(SIGINT), 128 + SIGINT);
}

TEST_F(MovrelServe, AWiderAddressIsToldWhoCanRead) {
    CliProcess serve({"--serve", "--bind", "0.0.0.0", "--port", "0", "-o", "out", "b.txt"});
    ASSERT_TRUE(serve.ErrorsShow("(Ctrl-C stops)\n")) << serve.Errors();
    EXPECT_TRUE(
        serve.Errors().starts_with("movrel-cli: warning: listening on 0.0.0.0: anyone who can reach this "
                                   "machine there on port "))
        << serve.Errors();
    EXPECT_NE(serve.Errors().find("can read the documents in out/ (only other users of this machine are "
                                  "refused; who connects from another machine cannot be checked)\n"),
              std::string::npos)
        << "the check of the user holds only on this machine";
    EXPECT_EQ(serve.End(SIGHUP), 128 + SIGHUP);
}

// With the documents beside their sources, as -o . puts them, a browser
// gets the documents, the list and the writer's other files, never a source
// or the template file.
TEST_F(MovrelServe, ServesNeitherTheSourcesNorTheTemplateFile) {
    WriteFile("style.css", "p{}");
    CliProcess serve({"--serve", "--port", "0", "a.txt", "b.txt"});
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Errors();
    ASSERT_NE(S_GetOnceShowing(port, "/b.htm", "other text").status, 0);
    struct Case {
        std::string target;
        int status;
    };
    const std::vector<Case> cases = {
        {"/a.txt", 404},  {"/b.txt", 404}, {"/movreld.txt", 404}, {"/b.htm", 200},
        {"/a1.htm", 200}, {"/", 200},      {"/style.css", 200},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.target);
        EXPECT_EQ(Exchange(port, GetRequest(c.target, port)).status, c.status);
    }
    EXPECT_EQ(serve.End(SIGTERM), 128 + SIGTERM);
}

// A stop signal ends the run at once, though clients hold connections with
// requests they never finish, event streams and answers they do not read.
TEST_F(MovrelServe, AStopSignalEndsItWhateverTheClientsDo) {
    WriteFile("big.txt", std::string(16 * 1024 * 1024, 'x'));
    fs::copy_file("big.txt", "out/big.bin");
    CliProcess serve({"--serve", "--port", "0", "-o", "out", "a.txt", "b.txt"});
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Errors();
    ASSERT_TRUE(serve.OutputShows("::b: Ok\n")) << serve.Output();
    std::vector<int> clients;
    for (int i = 0; i < 50; ++i) {
        clients.push_back(testing::ConnectLoopback(port));
        testing::SendAll(clients.back(), "GET /a.htm HTTP/1.1\r\nX-Slow: ");
    }
    for (int i = 0; i < 3; ++i) clients.push_back(S_OpenStream(port));
    for (int i = 0; i < 3; ++i) {
        clients.push_back(testing::ConnectLoopback(port));
        testing::SendAll(clients.back(), GetRequest("/big.bin", port));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(300));
    const auto begun = std::chrono::steady_clock::now();
    EXPECT_EQ(serve.End(SIGTERM), 128 + SIGTERM);
    EXPECT_LT(std::chrono::steady_clock::now() - begun, std::chrono::seconds(1));
    for (const int fd : clients) ::close(fd);
}

TEST_F(MovrelServe, OpenStartsTheBrowserOnTheFirstDocument) {
    // An xdg-open of the test's own, which notes what it was asked to open and fails.
    fs::create_directory("bin");
    WriteFile("bin/xdg-open", "#!/bin/sh\necho $$ > xdg-open.pid\nprintf '%s' \"$1\" > opened.txt\nexit 3\n");
    fs::permissions("bin/xdg-open", fs::perms::owner_all);
    const std::string path = std::getenv("PATH") != nullptr ? std::getenv("PATH") : "/usr/bin:/bin";
    ::setenv("PATH", (fs::current_path() / "bin").string().append(":").append(path).c_str(), 1);
    CliProcess serve({"--serve", "--open", "--port", "0", "-o", "out", "a.txt", "b.txt"});
    ::setenv("PATH", path.c_str(), 1);
    const int port = serve.Port();
    ASSERT_GT(port, 0) << serve.Errors();
    const std::string url = "http://127.0.0.1:" + std::to_string(port) + "/a.htm";
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(kTimeoutMilliseconds);
    while (testing::ReadFile("opened.txt") != url && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(testing::ReadFile("opened.txt"), url);
    // Ended: a zombie not yet reaped, or reaped already, which a read of its
    // status that fails (ESRCH) or finds nothing tells.
    const std::string stat =
        "/proc/" + std::to_string(std::atoi(testing::ReadFile("xdg-open.pid").c_str())) + "/stat";
    const auto ended = [&stat] {
        try {
            const std::string status = testing::ReadFile(stat);
            return status.empty() || status.find(") Z ") != std::string::npos;
        } catch (const std::exception&) {
            return true;
        }
    };
    while (!ended() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    EXPECT_EQ(serve.End(SIGTERM), 128 + SIGTERM);
    EXPECT_NE(serve.Errors().find("movrel-cli: xdg-open could not open " + url + "\n"), std::string::npos)
        << serve.Errors();
}

TEST_F(MovrelServe, ServeOptionsAreChecked) {
    // The first three give a server's option without --serve. Then come ports that are no number,
    // one above the largest (65535) and negative, a server without a source, and two modes at
    // once.
    const std::vector<std::vector<std::string>> cases = {
        {"--port", "8800", "b.txt"},
        {"--open", "b.txt"},
        {"--bind", "0.0.0.0", "b.txt"},
        {"--serve", "--port", "http", "b.txt"},
        {"--serve", "--port", "65536", "b.txt"},
        {"--serve", "--port", "-1", "b.txt"},
        {"--serve"},
        {"--serve", "--check-config"},
    };
    for (const std::vector<std::string>& args : cases) {
        // The lone --serve case has no second argument to name.
        SCOPED_TRACE(args.size() > 1 ? args[0] + " " + args[1] : args[0]);
        CliProcess run(args);
        EXPECT_EQ(run.End(), 2);
        EXPECT_NE(run.Errors().find("Try 'movrel-cli --help'"), std::string::npos) << run.Errors();
    }
}

// A copy of movrel-cli outside the build tree and without an installation
// has no server to run: it says so and converts nothing. A movrel-serve in
// the current directory or next to the copy is never taken for the helper.
TEST_F(MovrelServe, WithoutItsHelperServeFailsClearly) {
    fs::create_directory("bin");
    fs::copy_file(MOVREL_CLI_PATH, "bin/movrel-cli");
    // The path is absolute, so the trace is found whatever directory the script would run in.
    const std::string impostor = "#!/bin/sh\ntouch " + (fs::current_path() / "impostor-ran").string() + "\n";
    for (const char* place : {"movrel-serve", "bin/movrel-serve"}) {
        WriteFile(place, impostor);
        // Both are made executable, so that a missing permission cannot be what keeps them from
        // running.
        fs::permissions(place, fs::perms::owner_all);
    }
    CliProcess run({"--serve", "--port", "0", "-o", "out", "b.txt"},
                   (fs::current_path() / "bin/movrel-cli").string());
    EXPECT_EQ(run.End(), 2);
    EXPECT_TRUE(run.Errors().starts_with("movrel-cli: --serve is not available: ")) << run.Errors();
    EXPECT_NE(run.Errors().find("movrel-serve: No such file or directory\n"), std::string::npos)
        << run.Errors();
    EXPECT_FALSE(fs::exists("impostor-ran"));
    EXPECT_FALSE(fs::exists("out/b.htm"));
}

}  // namespace
}  // namespace movrel
