// Every run scan of the character pass, each forced, against the rule
// written out byte by byte: which scan a conversion takes depends on the
// processor and the templates, so none may be left to chance.
#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <ostream>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "conversion_state.h"
#include "inline_translation.h"
#include "template_set.h"
#include "test_support.h"

namespace movrel {
namespace {

// The templates each inline marker appends, in the order markers are tried.
constexpr Section kAppended[8] = {
    Section::BoldBegin,      Section::BoldEnd,      Section::ItalicBegin,    Section::ItalicEnd,
    Section::UnderlineBegin, Section::UnderlineEnd, Section::PreformatBegin, Section::PreformatEnd,
};

struct PlainModes {
    bool html = false;
    bool preformat = false;
    int blankRun = 1;
};

bool S_FreeHyphen(std::string_view line, std::size_t i) {
    if (i == 0 || i + 1 == line.size()) return true;
    return line[i - 1] == ' ' || line[i + 1] == ' ' || line[i - 1] == '.' || line[i + 1] == '.';
}

// A free hyphen after a blank or at the start whose run of hyphens a letter or digit follows.
bool S_OptionHyphen(std::string_view line, std::size_t i) {
    if (i > 0 && line[i - 1] != ' ') return false;
    std::size_t j = i + 1;
    while (j < line.size() && line[j] == '-') ++j;
    if (j == line.size()) return false;
    const char c = line[j];
    return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

// The character pass one byte at a time, as the format states it.
std::string PlainPass(const TemplateSet& t, std::string_view line, std::string_view closing,
                      PlainModes& modes) {
    std::string out;
    std::int64_t column = 0;
    const auto startsWith = [&](std::size_t at, std::string_view marker) {
        return !marker.empty() && line.substr(at).starts_with(marker);
    };
    for (std::size_t i = 0; i < line.size();) {
        if (modes.html) {
            const std::string_view postfix = t.View(Section::HtmlMarkerPostfix);
            if (startsWith(i, postfix)) {
                i += postfix.size();
                modes.html = false;
            } else {
                out += line[i++];
            }
            continue;
        }
        std::size_t marker = 0;
        while (marker < kInlineMarkers.size() && !startsWith(i, t.View(kInlineMarkers[marker]))) ++marker;
        if (marker < kInlineMarkers.size()) {
            i += t.Length(kInlineMarkers[marker]);
            if (marker == 8) {
                modes.html = true;
                continue;
            }
            out += t.View(kAppended[marker]);
            column += t.Length(kAppended[marker]);
            if (marker == 6) modes.preformat = true;
            if (marker == 7) modes.preformat = false;
            continue;
        }
        const char c = line[i];
        switch (c) {
            case '"':
                out += "&quot;";
                break;
            case '&':
                out += "&amp;";
                break;
            case '<':
                out += "&lt;";
                break;
            case '>':
                out += "&gt;";
                break;
            case '-':
                if (!S_FreeHyphen(line, i)) {
                    out += '-';
                } else if (!modes.preformat && t.Length(Section::DashOption) > 0 && S_OptionHyphen(line, i)) {
                    out += t.View(Section::DashOption);
                } else if (modes.preformat && t.Length(Section::PreformatDash) > 0) {
                    out += t.View(Section::PreformatDash);
                } else if (t.Length(Section::Dash) > 0) {
                    out += t.View(Section::Dash);
                } else {
                    out += '\x96';
                }
                break;
            case ' ':
                if (!modes.preformat && column > 64) {
                    out += '\n';
                    column = 0;
                } else {
                    out += ' ';
                }
                break;
            default:
                out += c;
        }
        ++column;
        ++i;
    }
    if (!modes.html && !modes.preformat) {
        if (!line.empty()) {
            modes.blankRun = 0;
        } else {
            if (modes.blankRun == 0) out += "<br>";
            ++modes.blankRun;
        }
    }
    out += modes.html || modes.preformat ? std::string_view("\n") : closing;
    return out;
}

// The engine's pass over `line` (in the LF form of the body), held in a block of its own exact size so
// that a scan reading past the line's end shows under the address sanitizer.
std::string EnginePass(const TemplatesInUse& templates, PartState& state, std::string_view line,
                       std::string_view closing) {
    const auto text = std::make_unique<char[]>(line.size() + 1);
    line.copy(text.get(), line.size());
    text[line.size()] = '\0';
    state.CurrentLine = text.get();
    state.OutputBuffer.Clear();
    templates.TranslateLineBody(state, state.OutputBuffer, closing, line.size());
    state.CurrentLine = nullptr;
    return testing::InLfForm(state.OutputBuffer.View());
}

using Slots = std::vector<std::pair<Section, std::string>>;

struct RunScanCase {
    const char* name;
    Slots markers;
    bool nibblesFit;  // whether the bytes that end a run have at most eight high halves
    std::vector<std::string> lines;
};

void PrintTo(const RunScanCase& c, std::ostream* os) {
    *os << c.name;
}

TemplateSet CaseTemplates(const RunScanCase& c) {
    TemplateSet t = testing::MakeTemplates({
        {Section::BoldBegin, "<b>"},
        {Section::BoldEnd, "</b>"},
        {Section::ItalicBegin, "<i>"},
        {Section::ItalicEnd, "</i>"},
        {Section::UnderlineBegin, "<u>"},
        {Section::UnderlineEnd, "</u>"},
        {Section::PreformatBegin, "<pre>"},
        {Section::PreformatEnd, "</pre>"},
    });
    for (const auto& [section, text] : c.markers) t.Set(section, text);
    return t;
}

// Lines drawn from the bytes that matter to `t` (marker texts and their
// first bytes, escaped bytes, hyphens, full stops, blanks, bytes of both
// halves of the code page) and plain letters, of every length up to past
// the wrap column, so a stop falls at each place of a sixteen-byte round.
std::vector<std::string> DrawnLines(const TemplateSet& t) {
    std::vector<std::string> pieces = {"\"", "&", "<",  ">",    "-",    ".",   " ",
                                       "  ", "a", "bc", "\x96", "\xe9", "\x7f"};
    for (const Section s : kInlineMarkers) {
        const std::string_view marker = t.View(s);
        if (marker.empty()) continue;
        pieces.emplace_back(marker);
        pieces.emplace_back(marker.substr(0, 1));
        pieces.emplace_back(marker.substr(0, marker.size() - 1));
    }
    if (t.Length(Section::HtmlMarkerPostfix) > 0) pieces.emplace_back(t.View(Section::HtmlMarkerPostfix));
    std::uint64_t seed = 0x2545f4914f6cdd1dull;
    const auto next = [&seed](std::size_t below) {
        seed ^= seed << 13;
        seed ^= seed >> 7;
        seed ^= seed << 17;
        return static_cast<std::size_t>(seed % below);
    };
    std::vector<std::string> lines;
    for (std::size_t length = 0; lines.size() < 400; length = (length + 7) % 150) {
        std::string line;
        while (line.size() < length) {
            line += next(3) == 0 ? pieces[next(pieces.size())] : std::string(1 + next(20), 'x');
        }
        lines.push_back(line);
    }
    return lines;
}

const char* ScanName(RunScan scan) {
    constexpr const char* kNames[] = {"_Table", "_Sse2", "_Ssse3", "_Avx2"};
    return kNames[static_cast<int>(scan)];
}

class RunScanPaths : public ::testing::TestWithParam<std::tuple<RunScanCase, RunScan>> {};

TEST_P(RunScanPaths, MatchThePlainRule) {
    const auto& [c, scan] = GetParam();
    const TemplateSet t = CaseTemplates(c);
    ASSERT_EQ(t.StopNibblesFit(), c.nibblesFit) << "the case no longer tests what it says";
    const bool nibbles = scan == RunScan::Ssse3 || scan == RunScan::Avx2;
    if (!RunScanServes(scan, t)) {
        // Where the nibbles are not exact they must not be taken.
        if (nibbles && !c.nibblesFit) return;
        if (scan <= MachineRunScan()) FAIL() << "the scan is there on this processor and must serve";
        GTEST_SKIP() << "not on this processor";
    }
    // A conversion takes the fastest scan that serves.
    if (scan == MachineRunScan()) {
        EXPECT_EQ(TemplatesInUse(t).Scan(), nibbles && !c.nibblesFit ? RunScan::Sse2 : scan);
    }
    const TemplatesInUse forced(t, scan);
    ASSERT_EQ(forced.Scan(), scan);

    std::vector<std::string> lines = c.lines;
    const std::vector<std::string> drawn = DrawnLines(t);
    lines.insert(lines.end(), drawn.begin(), drawn.end());
    PartState state;
    testing::StartBody(state);
    PlainModes modes;
    // One line after the other, so blocks opened on one line carry to the next.
    for (const std::string& line : lines) {
        const std::string expected = PlainPass(t, line, "</p>", modes);
        EXPECT_EQ(EnginePass(forced, state, line, "</p>"), expected) << '"' << line << '"';
        ASSERT_EQ(state.HtmlMode, modes.html) << line;
        ASSERT_EQ(state.PreformatMode, modes.preformat) << line;
        ASSERT_EQ(state.BlankRun, modes.blankRun) << line;
    }
}

const std::string kWrapping =
    std::string(60, 'w') + " one two three four five six " + std::string(70, 'y') + " z";

INSTANTIATE_TEST_SUITE_P(
    Cases, RunScanPaths,
    ::testing::Combine(
        ::testing::Values(RunScanCase{"EscapesOnly",
                                      {},
                                      true,
                                      {"", "plain text of more than sixteen bytes", "a - b",
                                       "x--y \"q\" & <t>", kWrapping}},
                          RunScanCase{"BracketMarkers",
                                      {{Section::BoldMarkerPrefix, "[b]"},
                                       {Section::BoldMarkerPostfix, "[/b]"},
                                       {Section::ItalicMarkerPrefix, "[i]"},
                                       {Section::ItalicMarkerPostfix, "[/i]"},
                                       {Section::PreformatMarkerPrefix, "[pre]"},
                                       {Section::PreformatMarkerPostfix, "[/pre]"},
                                       {Section::HtmlMarkerPrefix, "{{"},
                                       {Section::HtmlMarkerPostfix, "}}"},
                                       {Section::PreformatDash, "~"}},
                                      true,
                                      {"[b]bold[/b] and [i]it[/i] [x] [/ {", "{{<raw \"html\">}} after",
                                       "[pre]  " + kWrapping, "- in pre -x x- - ",
                                       "still pre [/pre] " + kWrapping, "- out of pre -"}},
                          // Hyphens that begin options, with the dash rule around them and
                          // blocks, where the option text is not used.
                          RunScanCase{"OptionHyphens",
                                      {{Section::DashOption, "<o>"},
                                       {Section::Dash, "~"},
                                       {Section::PreformatMarkerPrefix, "[pre]"},
                                       {Section::PreformatMarkerPostfix, "[/pre]"}},
                                      true,
                                      {"-v --verbose -0300 a - b a -- b 1.-2 x - -.5 ---x y-z -",
                                       "run -x[pre] -v --all [/pre] -Z " + kWrapping + " -q", "--"}},
                          // Stops of exactly eight high halves, most of them in the upper
                          // half of the code page: the largest set the nibbles take.
                          RunScanCase{"EightHighHalves",
                                      {{Section::BoldMarkerPrefix, "@b"},
                                       {Section::BoldMarkerPostfix, "\x80/b"},
                                       {Section::ItalicMarkerPrefix, "\x91i"},
                                       {Section::ItalicMarkerPostfix, "\xc3\xa9"},
                                       {Section::UnderlineMarkerPrefix, "\xe2\x80\x94"},
                                       {Section::UnderlineMarkerPostfix, "\xff\xfe"},
                                       {Section::Dash, "&ndash;"}},
                                      true,
                                      {"@b\x80/b\x91i\xc3\xa9\xe2\x80\x94\xff\xfe",
                                       "caf\xc3\xa9 \xc3 \xe2\x80 - \xff"}},
                          // One high half more: only the table is exact.
                          RunScanCase{"NineHighHalves",
                                      {{Section::BoldMarkerPrefix, "@b"},
                                       {Section::BoldMarkerPostfix, "\x80/b"},
                                       {Section::ItalicMarkerPrefix, "\x91i"},
                                       {Section::ItalicMarkerPostfix, "\xc3\xa9"},
                                       {Section::UnderlineMarkerPrefix, "\xe2\x80\x94"},
                                       {Section::UnderlineMarkerPostfix, "\xff\xfe"},
                                       {Section::PreformatMarkerPrefix, "\xb0pre"},
                                       {Section::PreformatMarkerPostfix, "\xb1pre"}},
                                      false,
                                      {"\xb0pre " + kWrapping + " \xb1pre " + kWrapping,
                                       "\x80\x81\x90\xa0\xb0\xc0\xd0\xe0\xf0"}},
                          // Markers that share first bytes with each other and with the
                          // escaped bytes, and markers longer than one word.
                          RunScanCase{"SharedAndLongMarkers",
                                      {{Section::BoldMarkerPrefix, "<<"},
                                       {Section::BoldMarkerPostfix, ">>"},
                                       {Section::ItalicMarkerPrefix, "<<<"},
                                       {Section::ItalicMarkerPostfix, "-/"},
                                       {Section::UnderlineMarkerPrefix, "%%underline%%"},
                                       {Section::UnderlineMarkerPostfix, "%%/underline%%"},
                                       {Section::HtmlMarkerPrefix, "&raw&"},
                                       {Section::HtmlMarkerPostfix, "&/raw&"}},
                                      true,
                                      {"<<< << >> -/ - < > %%underline%%x%%/underline%% %%underline",
                                       "&raw& kept & \"raw\" &/raw& then &amp"}},
                          // Markers of one byte, and markers told apart by their second
                          // byte only, some of them at a line's end.
                          RunScanCase{"OneByteAndSecondByteMarkers",
                                      {{Section::BoldMarkerPrefix, "*"},
                                       {Section::BoldMarkerPostfix, "/*"},
                                       {Section::ItalicMarkerPrefix, "_"},
                                       {Section::ItalicMarkerPostfix, "/_"},
                                       {Section::UnderlineMarkerPrefix, ".u"},
                                       {Section::UnderlineMarkerPostfix, "./u"},
                                       {Section::PreformatMarkerPrefix, ".pre"},
                                       {Section::PreformatMarkerPostfix, "./pre"},
                                       {Section::HtmlMarkerPrefix, "<!"},
                                       {Section::HtmlMarkerPostfix, "!>"}},
                                      true,
                                      {"* a.b. x.u y./u ./ .p ./p ./pr", "/ /* /_ _ *", "e.g. 1.2.3 .u",
                                       ".pre kept ./pre", "<! raw ! > !>", "end with one *"}}),
        ::testing::ValuesIn(kRunScans)),
    [](const auto& test) {
        return std::string(std::get<0>(test.param).name) + ScanName(std::get<1>(test.param));
    });

}  // namespace
}  // namespace movrel
