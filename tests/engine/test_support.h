// Fixtures shared by the engine tests: a scratch directory that is also the
// current directory, files in it, and template sets built in code.
#pragma once

#include <gtest/gtest.h>

#include <unistd.h>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <string_view>
#include <utility>

#include "conversion_state.h"
#include "engine.h"
#include "inline_translation.h"
#include "line_directives.h"
#include "source_lines.h"
#include "template_set.h"
#include "text_input.h"

namespace movrel::testing {

namespace fs = std::filesystem;

// A fresh directory that is the current directory for the test's lifetime.
class ScratchDirectory {
  public:
    ScratchDirectory() : previous_(fs::current_path()) {
        std::string pattern = (fs::temp_directory_path() / "movrel-test-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) ADD_FAILURE() << "mkdtemp failed";
        path_ = pattern;
        fs::current_path(path_);
    }
    ~ScratchDirectory() {
        fs::current_path(previous_);
        std::error_code ignored;
        fs::remove_all(path_, ignored);
    }
    const fs::path& Path() const { return path_; }

  private:
    fs::path previous_;
    fs::path path_;
};

inline void WriteFile(const fs::path& path, std::string_view bytes) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string ReadFile(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A document frame ("<t>$title</t><a>$author</a>" ... "</d>"), the author
// "Anon" and left paragraphs "<p>" ... "</p>", for configurations built on it.
inline constexpr std::string_view kFrameConfig =
    "[Document.Begin]\n<t>$title</t><a>$author</a>\n[/Document.Begin]\n"
    "[Document.End]\n</d>\n[/Document.End]\n"
    "[Author.Default]\nAnon\n[/Author.Default]\n"
    "[Paragraph.Left.Begin]\n<p>\n[/Paragraph.Left.Begin]\n[Paragraph.Left.End]\n</p>\n[/"
    "Paragraph.Left.End]\n";

// The optional sections with which a template file reads text as writers
// write it: joined paragraphs, lists, links and option hyphens.
inline constexpr Section kWriterSections[] = {
    Section::DashOption,    Section::ParagraphJoin,   Section::ListBulletBegin,
    Section::ListBulletEnd, Section::ListNumberBegin, Section::ListNumberEnd,
    Section::ListItemBegin, Section::ListItemEnd,     Section::Link,
};

// A template file's text without the sections named, their opening and
// closing lines and all between: as the format was before them.
inline std::string WithoutSections(std::string config, std::initializer_list<Section> sections) {
    for (const Section s : sections) {
        const std::string opening = "\n[" + std::string(InfoOf(s).name) + "]";
        const std::string closing = "\n[/" + std::string(InfoOf(s).name) + "]\n";
        for (std::size_t at; (at = config.find(opening)) != std::string::npos;) {
            const std::size_t end = config.find(closing, at);
            if (end == std::string::npos) break;
            config.erase(at + 1, end + closing.size() - at - 1);
        }
    }
    return config;
}

// The same without every one of kWriterSections.
inline std::string WithoutWriterSections(std::string config) {
    for (const Section s : kWriterSections) config = WithoutSections(std::move(config), {s});
    return config;
}

using SlotValues = std::initializer_list<std::pair<Section, std::string_view>>;

inline TemplateSet MakeTemplates(SlotValues values) {
    TemplateSet templates;
    for (const auto& [section, text] : values) templates.Set(section, text);
    return templates;
}

// An observer of a conversion that answers after every line as `afterLine`
// (the figures of where it stands) says, and takes no other note.
template <class Answer>
class LineObserver final : public ConversionObserver {
  public:
    explicit LineObserver(Answer answer) : answer_(std::move(answer)) {}
    void ProgressChanged(const ConversionProgress&) override {}
    bool AfterLine(const ConversionProgress& progress) override { return answer_(progress); }

  private:
    Answer answer_;
};

// Fresh per-part state with an empty body, as a conversion has it at the start of a part.
inline void StartBody(PartState& state) {
    state.OutputBuffer.Release();
    ASSERT_TRUE(state.OutputBuffer.Reserve(64));
    state.BlankRun = 1;
    state.HtmlMode = false;
    state.PreformatMode = false;
    state.Alignment = 0;
    state.Frames = {};
}

// A body as the tests state it: its CR LF pairs as line feeds. A line feed
// without its CR fails the test: the document would have one.
inline std::string InLfForm(std::string_view body) {
    std::string text;
    for (std::size_t i = 0; i < body.size(); ++i) {
        if (body[i] == '\r' && i + 1 < body.size() && body[i + 1] == '\n') continue;
        if (body[i] == '\n') {
            EXPECT_TRUE(i > 0 && body[i - 1] == '\r') << "a line feed without its CR at " << i;
        }
        text += body[i];
    }
    return text;
}

// Reads `source` line by line the way a conversion does and translates every
// line; returns the body in its LF form.
inline std::string TranslateSource(PartState& state, const TemplateSet& templates, std::string_view source) {
    const fs::path file = fs::temp_directory_path() / ("movrel-source-" + std::to_string(::getpid()));
    WriteFile(file, source);
    TextInput input;
    EXPECT_TRUE(input.Open(file.c_str()));
    EXPECT_TRUE(state.LineBuffer.Reserve(static_cast<std::size_t>(input.FileSize()) + 1));
    const TemplatesInUse inUse(templates);
    while (!input.EndOfFile()) {
        const std::size_t length = ReadSourceLine(state, input);
        TranslateLine(state, inUse, length);
    }
    CloseFrames(state, templates);
    input.Close();
    fs::remove(file);
    return InLfForm(state.OutputBuffer.View());
}

inline std::string TranslateSource(const TemplateSet& templates, std::string_view source) {
    PartState state;
    StartBody(state);
    return TranslateSource(state, templates, source);
}

}  // namespace movrel::testing
