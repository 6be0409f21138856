// ConvertStream: a text read from a pipe as it comes, its documents handed to
// a sink in part order, each the bytes ConvertFile writes to its file.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>
#include <algorithm>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdint>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "conversion_state.h"
#include "document_sink.h"
#include "document_writer.h"
#include "engine.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

const std::string kConfig = std::string(testing::kFrameConfig) + "[EOF.Marker]\n---\n[/EOF.Marker]\n";

// Keeps what it is handed; fails from document `failAt` on with `error`.
class RecordingSink final : public DocumentSink {
  public:
    explicit RecordingSink(unsigned failAt = ~0U, int error = 0) : failAt_(failAt), error_(error) {}
    int Take(unsigned partNumber, std::string_view head, const SpilledBody& spilled, std::string_view body,
             std::string_view tail) override {
        parts.push_back(partNumber);
        if (partNumber >= failAt_) return error_;
        std::string first;
        if (const int error = ReadSpilled(spilled, first); error != 0) return error;
        spilledBytes.push_back(spilled.size);
        largestBody = std::max(largestBody, body.size());
        documents.push_back(std::string(head) + first + std::string(body) + std::string(tail));
        return 0;
    }
    std::vector<std::uint64_t> spilledBytes;  // of each document taken
    std::size_t largestBody = 0;              // handed over in memory
    std::vector<unsigned> parts;              // every part handed over, taken or not
    std::vector<std::string> documents;

  private:
    unsigned failAt_;
    int error_;
};

class ConvertStreamTest : public ::testing::Test {
  protected:
    void SetUp() override {
        WriteFile("movreld.txt", kConfig);
        ASSERT_EQ(::pipe(feed_), 0);
    }
    void TearDown() override {
        for (const int fd : feed_)
            if (fd >= 0) ::close(fd);
    }
    // Writes all of `text` to the pipe and closes its writing end.
    void Feed(const std::string& text) {
        ASSERT_EQ(::write(feed_[1], text.data(), text.size()), static_cast<ssize_t>(text.size()));
        ::close(feed_[1]);
        feed_[1] = -1;
    }
    // The documents ConvertFile writes for `text`, in part order.
    std::vector<std::string> AsFiles(const std::string& text) {
        WriteFile("src.txt", text);
        ConvertFile({state, templates}, "src.txt", "./src");
        std::vector<std::string> documents;
        for (unsigned part = 0;; ++part) {
            const std::string name = part == 0 ? "src.htm" : "src" + std::to_string(part) + ".htm";
            if (!std::filesystem::exists(name)) return documents;
            documents.push_back(ReadFile(name));
        }
    }

    ScratchDirectory dir;
    ConversionState state;
    TemplateSet templates;
    int feed_[2] = {-1, -1};
};

TEST_F(ConvertStreamTest, DocumentsAreThoseOfTheSameTextAsAFile) {
    const std::string text = "$title T\none\n---\r\ntwo\n---\n$author Me\nthree";
    const std::vector<std::string> files = AsFiles(text);
    ASSERT_EQ(files.size(), 3u);
    Feed(text);
    RecordingSink sink;
    ConvertStream({state, templates}, feed_[0], "-", sink);
    EXPECT_STREQ(state.StatusText, "Ok (split to 3 files)");
    EXPECT_EQ(sink.parts, (std::vector<unsigned>{0, 1, 2}));
    EXPECT_EQ(sink.documents, files);
    // The descriptor is the caller's.
    EXPECT_EQ(::fcntl(feed_[0], F_GETFD), 0);
}

// A part of any length is held a piece at a time: what the sink is handed in
// memory stays small, and the document is the one its file would hold.
TEST_F(ConvertStreamTest, LongPartSpillsAndStaysTheSameDocument) {
    std::string text = "$title Long\n";
    while (text.size() < 5 * DocumentStream::kPieceSize)
        text += "a line of a part that never ends **x** - y\n";
    text += "---\n$author Late\nshort\n";
    const std::vector<std::string> files = AsFiles(text);
    std::thread writer([&] { Feed(text); });
    RecordingSink sink;
    ConvertStream({state, templates}, feed_[0], "-", sink);
    writer.join();
    EXPECT_STREQ(state.StatusText, "Ok (split to 2 files)");
    EXPECT_TRUE(sink.documents == files) << "the documents differ from those of the text as a file";
    EXPECT_EQ(sink.spilledBytes.size(), 2u);
    EXPECT_GT(sink.spilledBytes.at(0), 0u);
    EXPECT_EQ(sink.spilledBytes.at(1), 0u);
    EXPECT_LT(sink.largestBody, 2 * DocumentStream::kPieceSize);
}

// A descriptor whoever shares it set non-blocking still waits for the writer.
TEST_F(ConvertStreamTest, NonBlockingPipeWaitsForData) {
    ASSERT_EQ(::fcntl(feed_[0], F_SETFL, O_NONBLOCK), 0);
    std::thread writer([this] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        Feed("late\n---\nlater\n");
    });
    RecordingSink sink;
    ConvertStream({state, templates}, feed_[0], "-", sink);
    writer.join();
    EXPECT_STREQ(state.StatusText, "Ok (split to 2 files)");
    ASSERT_EQ(sink.documents.size(), 2u);
    EXPECT_NE(sink.documents[1].find("later"), std::string::npos);
}

// A stop asked for while the writer keeps the pipe open and silent is heard
// without a signal to end the wait: one that came just before the wait began
// would otherwise leave the read waiting for good.
TEST_F(ConvertStreamTest, StopIsHeardWhileThePipeStaysSilent) {
    ASSERT_EQ(::write(feed_[1], "begun\n", 6), 6);
    // Served once for the line; asked again only by the wait that follows it.
    testing::LineObserver observer([served = 0](const ConversionProgress&) mutable { return ++served > 1; });
    // Should the stop go unheard, the writer gives up after a while and the
    // text ends, so the test fails instead of waiting for good.
    std::atomic<bool> ended{false};
    std::atomic<bool> gaveUp{false};
    std::thread watchdog([this, &ended, &gaveUp] {
        for (int wait = 0; wait < 500 && !ended; ++wait)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        if (!ended) {
            gaveUp = true;
            ::close(std::exchange(feed_[1], -1));
        }
    });
    RecordingSink sink;
    ConvertStream({.state = state, .templates = templates, .observer = &observer}, feed_[0], "-", sink);
    ended = true;
    watchdog.join();
    EXPECT_FALSE(gaveUp) << "the stop was heard only once the text ended";
    EXPECT_STREQ(state.StatusText, "Stopped");
    EXPECT_TRUE(sink.parts.empty());
}

// A signal that asks for no stop (one with a handler, as a front end may
// have for its own ends) ends no wait: the text is read on when it comes.
TEST_F(ConvertStreamTest, ASignalThatAsksNoStopIsNoReadFault) {
    struct sigaction action {};
    struct sigaction previous {};
    action.sa_handler = [](int) {};
    sigemptyset(&action.sa_mask);  // no SA_RESTART: the wait sees EINTR
    ASSERT_EQ(::sigaction(SIGUSR1, &action, &previous), 0);
    testing::LineObserver observer([](const ConversionProgress&) { return false; });
    const pthread_t reader = ::pthread_self();
    std::thread writer([this, reader] {
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        ::pthread_kill(reader, SIGUSR1);
        std::this_thread::sleep_for(std::chrono::milliseconds(30));
        Feed("late\n");
    });
    RecordingSink sink;
    ConvertStream({.state = state, .templates = templates, .observer = &observer}, feed_[0], "-", sink);
    writer.join();
    ::sigaction(SIGUSR1, &previous, nullptr);
    EXPECT_STREQ(state.StatusText, "Ok");
    ASSERT_EQ(sink.documents.size(), 1u);
}

// The first document the sink does not take ends the conversion: later ones
// could not follow it in order.
TEST_F(ConvertStreamTest, SinkFailureEndsTheConversion) {
    Feed("a\n---\nb\n---\nc\n");
    RecordingSink sink(1, EPIPE);
    ConvertStream({state, templates}, feed_[0], "-", sink);
    EXPECT_STREQ(state.StatusText, "Fault: Writing -");
    EXPECT_EQ(state.FaultReason, "-: Broken pipe");
    EXPECT_EQ(sink.parts, (std::vector<unsigned>{0, 1}));
}

// A failure that is no lack of memory is not called one: the result names it.
TEST_F(ConvertStreamTest, ExceptionOtherThanMemoryNamesItself) {
    struct ThrowingSink final : DocumentSink {
        int Take(unsigned, std::string_view, const SpilledBody&, std::string_view,
                 std::string_view) override {
            throw std::runtime_error("sink on fire");
        }
    } sink;
    Feed("a\n");
    ConvertStream({state, templates}, feed_[0], "-", sink);
    EXPECT_EQ(state.Result, ResultKind::InternalFault);
    EXPECT_STREQ(state.StatusText, "Fault: Internal error: sink on fire");
    EXPECT_EQ(state.FaultReason, "-: sink on fire");
}

TEST_F(ConvertStreamTest, UnreadableDescriptorIsAReadingFault) {
    const int directory = ::open(".", O_RDONLY | O_DIRECTORY);
    ASSERT_GE(directory, 0);
    RecordingSink sink;
    ConvertStream({state, templates}, directory, "-", sink);
    ::close(directory);
    EXPECT_STREQ(state.StatusText, "Fault: Reading -");
    EXPECT_EQ(state.FaultReason, "-: Is a directory");
    EXPECT_TRUE(sink.parts.empty());
}

}  // namespace
}  // namespace movrel
