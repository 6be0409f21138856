// Fixtures of the fault tests: a scratch directory that is the current
// directory (where movreld.txt is read), files in it, and conversions run the
// way a batch runs them.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "batch_rules.h"
#include "engine.h"

namespace movrel::faults {

namespace fs = std::filesystem;

inline void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
    ASSERT_TRUE(out.good()) << path;
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// The names in `directory`, sorted; a temporary file left behind shows here.
inline std::vector<std::string> NamesIn(const fs::path& directory) {
    std::vector<std::string> names;
    std::error_code error;
    for (const auto& entry : fs::directory_iterator(directory, error))
        names.push_back(entry.path().filename());
    std::sort(names.begin(), names.end());
    return names;
}

// A small configuration: a frame, left paragraphs and "----" as the end-of-part marker.
inline constexpr std::string_view kConfig =
    "[Document.Begin]\n<html>$title\n[/Document.Begin]\n"
    "[Document.End]\n</html>\n[/Document.End]\n"
    "[Paragraph.Left.Begin]\n<p>\n[/Paragraph.Left.Begin]\n"
    "[Paragraph.Left.End]\n</p>\n[/Paragraph.Left.End]\n"
    "[EOF.Marker]\n----\n[/EOF.Marker]\n";

// A document under kConfig with the title "Untitled" and `body`, as it lies
// on disk: every line feed written as CR LF.
inline std::string DocumentWithBody(std::string_view body) {
    std::string document = "<html>Untitled\r\n\r\n";
    for (const char c : body) document += c == '\n' ? std::string_view("\r\n") : std::string_view(&c, 1);
    return document + "\r\n</html>\r\n";
}

// The document of a source that is the one line `line`, without a line feed.
inline std::string DocumentOf(std::string_view line) {
    return DocumentWithBody("<p>\n" + std::string(line) + "</p>\n");
}

// An observer that answers after every line as `answer` (the figures of
// where the conversion stands) says.
template <class Answer>
class LineObserver final : public ConversionObserver {
  public:
    explicit LineObserver(Answer answer) : answer_(std::move(answer)) {}
    void ProgressChanged(const ConversionProgress&) override {}
    bool AfterLine(const ConversionProgress& progress) override { return answer_(progress); }

  private:
    Answer answer_;
};

class ScratchTest : public ::testing::Test {
  protected:
    void SetUp() override {
        previous_ = fs::current_path();
        std::string pattern = (fs::temp_directory_path() / "movrel-faults-XXXXXX").string();
        ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
        scratch_ = pattern;
        fs::current_path(scratch_);
        WriteFile(kConfigFileName, kConfig);
        fs::create_directory("out");
    }
    void TearDown() override {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::permissions(scratch_, fs::perms::owner_all, fs::perm_options::add, ignored);
        fs::remove_all(scratch_, ignored);
    }

    // Converts `source` into `base` and returns the result message.
    std::string Convert(const std::string& source, const std::string& base,
                        PartWorkers workers = PartWorkers::Automatic) {
        ConvertFile({.state = state_, .templates = templates_, .observer = observer_}, source.c_str(),
                    base.c_str(), workers);
        EXPECT_TRUE(state_.LineBuffer.Capacity() == 0 && state_.OutputBuffer.Capacity() == 0)
            << "a buffer outlived the file";
        return state_.StatusText;
    }

    // Converts one list line into `directory` and returns the line that replaces it.
    std::string ConvertLine(const std::string& line, std::string_view directory = "out") {
        return ConvertListLine(state_, templates_, line, directory, kConfigFileName, observer_);
    }

    fs::path Scratch() const { return scratch_; }

    ConversionState state_;
    TemplateSet templates_;
    ConversionObserver* observer_ = nullptr;  // follows every conversion, if set

  private:
    fs::path previous_;
    fs::path scratch_;
};

}  // namespace movrel::faults
