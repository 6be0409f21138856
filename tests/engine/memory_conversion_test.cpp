// The engine as a front end sees it, through engine.h alone: a text in
// memory, with templates set in code, converted into documents in memory.
#include <gtest/gtest.h>

#include <cerrno>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace movrel {
namespace {

// Keeps every document it is handed, or fails from document `failAt` on.
class MemorySink final : public DocumentSink {
  public:
    explicit MemorySink(unsigned failAt = ~0u) : failAt_(failAt) {}
    int Take(unsigned partNumber, std::string_view head, const SpilledBody& spilled, std::string_view body,
             std::string_view tail) override {
        if (partNumber >= failAt_) return EPIPE;
        std::string first;
        if (const int error = ReadSpilled(spilled, first); error != 0) return error;
        documents.push_back(std::string(head).append(first).append(body).append(tail));
        return 0;
    }
    std::vector<std::string> documents;

  private:
    unsigned failAt_;
};

std::unique_ptr<TemplateSet> Templates() {
    auto templates = std::make_unique<TemplateSet>();
    templates->Set(Section::DocumentBegin, "<h>$title|$author</h>");
    templates->Set(Section::DocumentEnd, "<e>");
    templates->Set(Section::AuthorDefault, "Anon");
    templates->Set(Section::ParagraphLeftBegin, "<p>");
    templates->Set(Section::ParagraphLeftEnd, "</p>\n");
    templates->Set(Section::BoldMarkerPrefix, "**");
    templates->Set(Section::BoldBegin, "<b>");
    templates->Set(Section::EofMarker, "---");
    return templates;
}

struct MemoryCase {
    const char* name;
    std::string_view text;
    const char* result;
    std::vector<std::string> documents;
};

void PrintTo(const MemoryCase& c, std::ostream* out) {
    *out << c.name;
}

class MemoryConversion : public ::testing::TestWithParam<MemoryCase> {};

TEST_P(MemoryConversion, GivesTheDocumentsOfItsParts) {
    const MemoryCase& c = GetParam();
    ConversionState state;
    const auto templates = Templates();
    MemorySink sink;
    const ConversionOutcome& outcome =
        ConvertText({.state = state, .templates = *templates, .configPath = nullptr}, c.text, "notes", sink);
    EXPECT_STREQ(outcome.StatusText, c.result);
    EXPECT_EQ(sink.documents, c.documents);
}

INSTANTIATE_TEST_SUITE_P(
    Engine, MemoryConversion,
    ::testing::Values(
        MemoryCase{"OnePart", "a & **b", "Ok", {"<h>Untitled|Anon</h>\r\n<p>a &amp; <b>b</p>\r\n\r\n<e>"}},
        MemoryCase{
            "TwoPartsWithNames",
            "$title T\n\"x\"\n---\n$author Me\ny",
            "Ok (split to 2 files)",
            {"<h>T|Anon</h>\r\n<p>&quot;x&quot;</p>\r\n\r\n<e>", "<h>T|Me</h>\r\n<p>y</p>\r\n\r\n<e>"}},
        // Its one empty line equals the empty quote marker, whose text is empty.
        MemoryCase{"EmptyText", "", "Ok", {"<h>Untitled|Anon</h>\r\n\r\n<e>"}},
        MemoryCase{"CrLfAndCtrlZ",
                   "a\r\nb\x1A"
                   "c",
                   "Ok",
                   {"<h>Untitled|Anon</h>\r\n<p>a</p>\r\n<p>b</p>\r\n\r\n<e>"}}),
    [](const auto& test) { return std::string(test.param.name); });

// A text of many read blocks goes through whole, its lines as they were
// in a file, the ones across the blocks' borders too.
TEST(MemoryConversion, ReadsAcrossItsBlocks) {
    std::string text;
    std::string body;
    for (int i = 0; text.size() < 700000; ++i) {
        const std::string line =
            "line " + std::to_string(i) + std::string(static_cast<std::size_t>(i % 50), 'x');
        text += line + (i % 3 == 0 ? "\r\n" : "\n");
        body += "<p>" + line + "</p>\r\n";
    }
    ConversionState state;
    const auto templates = Templates();
    MemorySink sink;
    ConvertText({.state = state, .templates = *templates, .configPath = nullptr}, text, "notes", sink);
    EXPECT_STREQ(state.StatusText, "Ok");
    ASSERT_EQ(sink.documents.size(), 1u);
    // The last line feed ends an empty line, the empty quote marker.
    EXPECT_TRUE(sink.documents[0] == "<h>Untitled|Anon</h>\r\n" + body + "\r\n<e>");
}

// The first document the sink does not take ends the conversion, and the
// result line names the source.
TEST(MemoryConversion, ASinkThatFailsIsAWritingFault) {
    ConversionState state;
    const auto templates = Templates();
    MemorySink sink(1);
    const ConversionOutcome& outcome = ConvertText(
        {.state = state, .templates = *templates, .configPath = nullptr}, "a\n---\nb\n---\nc", "notes", sink);
    EXPECT_STREQ(outcome.StatusText, "Fault: Writing notes");
    EXPECT_EQ(outcome.Result, ResultKind::WriteFault);
    EXPECT_EQ(outcome.FaultReason, "notes: Broken pipe");
    EXPECT_EQ(sink.documents.size(), 1u);
}

}  // namespace
}  // namespace movrel
