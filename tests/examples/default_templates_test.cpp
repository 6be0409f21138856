// The default templates on real texts: long prose comes out as its own words
// with no markup that it did not ask for, in paragraphs of joined lines (and
// one paragraph a line without the sections that join them), and a UTF-8
// text stays UTF-8.
#include <gtest/gtest.h>

#include <locale.h>
#include <cwchar>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "engine.h"
#include "test_support.h"

namespace movrel {
namespace {

namespace fs = std::filesystem;
using testing::ReadFile;
using testing::ScratchDirectory;
using testing::WriteFile;

const fs::path kExamples = MOVREL_EXAMPLES_DIR;

struct Converted {
    std::string status;
    std::string document;  // the first part, its CR LF line ends read as LF
    bool split = false;
    TemplateSet templates;
    ConversionState state;
};

// The default templates as they are, or without the sections that read
// text as writers write it.
enum class Defaults { AsShipped, OneParagraphALine };

// Converts `source` with the default templates in a scratch directory.
void Convert(const std::string& source, Converted& out, Defaults defaults = Defaults::AsShipped) {
    ScratchDirectory dir;
    const std::string config = ReadFile(kExamples / "movreld.txt");
    WriteFile("movreld.txt",
              defaults == Defaults::AsShipped ? config : testing::WithoutWriterSections(config));
    WriteFile("source.txt", source);
    SetName(out.state.Title, "");
    ConvertFile({out.state, out.templates}, "source.txt", "source");
    out.status = out.state.StatusText;
    for (char c : ReadFile("source.htm")) {
        if (c != '\r') out.document += c;
    }
    out.split = fs::exists("source1.htm");
}

// A frame with its placeholders replaced, as the document writer does for a
// source that is not split: its links to other parts are none.
std::string Framed(std::string_view frame, std::string_view author, std::string_view title) {
    std::string out;
    for (std::size_t i = 0; i < frame.size();) {
        if (frame.substr(i).starts_with("$author")) {
            out += author;
            i += 7;
        } else if (frame.substr(i).starts_with("$title")) {
            out += title;
            i += 6;
        } else if (frame.substr(i).starts_with("$previous")) {
            i += 9;
        } else if (frame.substr(i).starts_with("$next")) {
            i += 5;
        } else {
            out += frame[i++];
        }
    }
    return out;
}

bool IsBlankByte(char c) {
    return static_cast<unsigned char>(c) >= 1 && static_cast<unsigned char>(c) <= 32;
}

std::string Trimmed(std::string_view line) {
    while (!line.empty() && IsBlankByte(line.front())) line.remove_prefix(1);
    while (!line.empty() && IsBlankByte(line.back())) line.remove_suffix(1);
    return std::string(line);
}

// The source as the converter sees it: one trimmed line per line feed, and one after the last.
std::vector<std::string> SourceLines(std::string_view source) {
    std::vector<std::string> lines;
    std::string line;
    for (char c : source) {
        if (c == '\n') {
            lines.push_back(Trimmed(line));
            line.clear();
        } else if (c != '\r') {
            line += c;
        }
    }
    lines.push_back(Trimmed(line));
    return lines;
}

// Whether `line`, trimmed, is an item of a list: "- ", "* ", or up to nine
// digits and ". " or ") "; `text` gets the item's text.
bool IsItem(std::string_view line, std::string& text, char& kind) {
    std::size_t mark = 0;
    if (!line.empty() && (line[0] == '-' || line[0] == '*')) {
        mark = 1;
        kind = '*';
    } else {
        while (mark < line.size() && mark <= 9 && line[mark] >= '0' && line[mark] <= '9') ++mark;
        if (mark == 0 || mark > 9 || mark == line.size() || (line[mark] != '.' && line[mark] != ')'))
            return false;
        ++mark;
        kind = '#';
    }
    if (mark >= line.size() || !IsBlankByte(line[mark])) return false;
    text = Trimmed(line.substr(mark));
    return true;
}

// The paragraphs and list items the default templates make of `source`, a
// string each: lines up to an empty one joined by a blank, an item ("* "
// or "# " and its text) with the indented lines after it.
std::vector<std::string> JoinedBlocks(std::string_view source) {
    std::vector<std::string> blocks;
    enum { None, Paragraph, Item } open = None;
    std::size_t from = 0;
    for (std::size_t at = 0; at <= source.size(); ++at) {
        if (at < source.size() && source[at] != '\n') continue;
        std::string raw(source.substr(from, at - from));
        from = at + 1;
        std::erase(raw, '\r');
        const std::string line = Trimmed(raw);
        std::string text;
        char kind = 0;
        if (line.empty()) {
            open = None;
        } else if (IsItem(line, text, kind)) {
            blocks.push_back(std::string(1, kind) + " " + text);
            open = Item;
        } else if (open == Paragraph || (open == Item && IsBlankByte(raw[0]))) {
            blocks.back() += " " + line;
        } else {
            blocks.push_back(line);
            open = Paragraph;
        }
    }
    return blocks;
}

// The text of a paragraph's or item's HTML: no tag but links to the
// addresses they show, only the escapes and the dash of the templates; line
// breaks read as blanks.
std::string TextOf(std::string_view html, std::string_view dash) {
    if (html == "<br>") html = {};
    std::string text;
    for (std::size_t i = 0; i < html.size();) {
        const std::string_view rest = html.substr(i);
        const auto take = [&](std::string_view entity, char plain) {
            if (!rest.starts_with(entity)) return false;
            text += plain;
            i += entity.size();
            return true;
        };
        if ((!dash.empty() && take(dash, '-')) || take("&quot;", '"') || take("&amp;", '&') ||
            take("&lt;", '<') || take("&gt;", '>')) {
            continue;
        }
        if (rest.starts_with("<a href=\"")) {
            const std::size_t hrefEnd = rest.find("\">");
            const std::size_t linkEnd = rest.find("</a>");
            if (hrefEnd != std::string_view::npos && linkEnd != std::string_view::npos && hrefEnd < linkEnd) {
                const std::string_view href = rest.substr(9, hrefEnd - 9);
                const std::string_view shown = rest.substr(hrefEnd + 2, linkEnd - hrefEnd - 2);
                EXPECT_TRUE(href == shown || href == "http://" + std::string(shown) ||
                            href == "mailto:" + std::string(shown))
                    << "a link to " << href << " that shows " << shown;
                text += TextOf(shown, {});
                i += linkEnd + 4;
                continue;
            }
        }
        if (html[i] == '<' || html[i] == '>' || html[i] == '&') {
            ADD_FAILURE() << "markup the text did not ask for: " << html;
            break;
        }
        text += html[i] == '\n' ? ' ' : html[i];  // a wrapped line, or two joined
        ++i;
    }
    return text;
}

// The items of the list at the start of `body`, each as "* " or "# " and its
// text, taken off `body`; false where no list begins there.
bool TakeList(std::string_view& body, const TemplateSet& t, std::vector<std::string>& blocks) {
    char kind = 0;
    std::string_view end;
    if (t.Length(Section::ListBulletBegin) == 0 || t.Length(Section::ListItemBegin) == 0) return false;
    if (body.starts_with(t.View(Section::ListBulletBegin))) {
        kind = '*';
        body.remove_prefix(t.Length(Section::ListBulletBegin));
        end = t.View(Section::ListBulletEnd);
    } else if (body.starts_with("<ol start=\"")) {
        kind = '#';
        body.remove_prefix(body.find(">\n") + 2);
        end = t.View(Section::ListNumberEnd);
    } else {
        return false;
    }
    const std::string_view open = t.View(Section::ListItemBegin);
    const std::string_view close = t.View(Section::ListItemEnd);
    while (body.starts_with(open)) {
        const std::size_t closing = body.find(close);
        if (closing == std::string_view::npos) break;
        blocks.push_back(std::string(1, kind) + " " +
                         TextOf(body.substr(open.size(), closing - open.size()), t.View(Section::Dash)));
        body.remove_prefix(closing + close.size());
    }
    EXPECT_TRUE(body.starts_with(end)) << body.substr(0, 120);
    body.remove_prefix(std::min(body.size(), end.size()));
    return true;
}

// Reads the body back into plain text, a string for each paragraph and
// list item: every paragraph must be a left one (TextOf).
std::vector<std::string> TextOfBody(const Converted& c) {
    const TemplateSet& t = c.templates;
    const std::string begin = Framed(t.View(Section::DocumentBegin), c.state.Author, c.state.Title) + "\n";
    const std::string end =
        std::string("\n").append(Framed(t.View(Section::DocumentEnd), c.state.Author, c.state.Title));
    EXPECT_TRUE(c.document.starts_with(begin) && c.document.ends_with(end)) << c.document.substr(0, 200);
    std::string_view body(c.document);
    body = body.substr(begin.size(), body.size() - begin.size() - end.size());

    const std::string_view open = t.View(Section::ParagraphLeftBegin);
    const std::string_view close = t.View(Section::ParagraphLeftEnd);
    std::vector<std::string> lines;
    while (!body.empty()) {
        if (TakeList(body, t, lines)) continue;
        const std::size_t closing = body.find(close);
        if (!body.starts_with(open) || closing == std::string_view::npos) {
            ADD_FAILURE() << "not a left paragraph: " << body.substr(0, 120);
            break;
        }
        lines.push_back(TextOf(body.substr(open.size(), closing - open.size()), t.View(Section::Dash)));
        body.remove_prefix(closing + close.size());
    }
    return lines;
}

void ExpectTextComesThrough(const std::string& source) {
    for (const Defaults defaults : {Defaults::AsShipped, Defaults::OneParagraphALine}) {
        SCOPED_TRACE(defaults == Defaults::AsShipped ? "default templates" : "one paragraph a line");
        Converted c;
        Convert(source, c, defaults);
        EXPECT_EQ(c.status, "Ok");
        EXPECT_FALSE(c.split);
        const std::vector<std::string> expected =
            defaults == Defaults::AsShipped ? JoinedBlocks(source) : SourceLines(source);
        const std::vector<std::string> actual = TextOfBody(c);
        ASSERT_EQ(actual.size(), expected.size());
        for (std::size_t i = 0; i < expected.size(); ++i)
            ASSERT_EQ(actual[i], expected[i]) << "paragraph " << i + 1;
    }
}

TEST(DefaultTemplates, LongProseNeedsNoMarkup) {
    const fs::path license = "/usr/share/common-licenses/GPL-3";
    if (!fs::exists(license)) GTEST_SKIP() << license << " is not installed";
    ExpectTextComesThrough(ReadFile(license));
}

// What plain texts hold that a careless choice of markers would take for markup.
TEST(DefaultTemplates, AddressesArrowsAndCodeNeedNoMarkup) {
    ExpectTextComesThrough(
        "See https://example.org/a?b=1&c=[2]#top or write to first.last@example.com.\n"
        "Arrows: a -> b, c => d, e <- f, x <= y, p >> q, r << s, <-->.\n"
        "for (i = 0; i < n; i++) a[i] = b[i] * c[*p] + d[_k] / e[/x/];\n"
        "char **argv; int *ptr = &x; std::vector<int> v{1, 2}; if (a && !b || c) {}\n"
        "Footnotes [1], [sic], [...], [citation needed], [b], [i], [u], [x] and [*].\n"
        "*stars*, **double**, _under_, /slashes/, ~tilde~, `ticks`, ==equal==, {{braces}}.\n"
        "[Section]\n"
        "key = value ; an INI line\n"
        "=====\n"
        "-----\n"
        "* a bullet\n"
        "# a heading in another format\n"
        "> a quoted e-mail line\n"
        "$ ls -la /tmp\n"
        "The price is $5, 100% off; the $title of a paragraph is no keyword here.\n"
        "<html><b>tags written in a text</b></html> &amp; entities too\n"
        "\t  \n"
        "  indented text\t\n");
}

// True when `bytes` is well-formed UTF-8 from start to end; `where` tells the first fault.
bool IsUtf8(std::string_view bytes, std::size_t& where) {
    const locale_t utf8 = ::newlocale(LC_CTYPE_MASK, "C.UTF-8", nullptr);
    if (utf8 == nullptr) {
        ADD_FAILURE() << "no C.UTF-8 locale";
        return false;
    }
    const locale_t previous = ::uselocale(utf8);
    std::mbstate_t state{};
    bool valid = true;
    for (where = 0; where < bytes.size();) {
        wchar_t c;
        const std::size_t n = std::mbrtowc(&c, bytes.data() + where, bytes.size() - where, &state);
        if (n == static_cast<std::size_t>(-1) || n == static_cast<std::size_t>(-2)) {
            valid = false;
            break;
        }
        where += n == 0 ? 1 : n;
    }
    ::uselocale(previous);
    ::freelocale(utf8);
    return valid;
}

TEST(DefaultTemplates, Utf8TextStaysUtf8) {
    // Hyphens in every position the dash rule knows, beside characters of two and three bytes.
    const std::string hyphens = "-été à Montréal - peut-être €-10 1.-2 ça-. fin-\n";
    for (const std::string& source : {ReadFile(kExamples / "bonjour.txt"), hyphens}) {
        Converted c;
        Convert(source, c);
        EXPECT_EQ(c.status, "Ok");
        std::size_t where = 0;
        EXPECT_TRUE(IsUtf8(c.document, where))
            << "invalid at byte " << where << ": " << c.document.substr(where > 40 ? where - 40 : 0, 80);
        if (source == hyphens) {
            EXPECT_NE(c.document.find(
                          "&ndash;été à Montréal &ndash; peut-être €-10 1.&ndash;2 ça&ndash;. fin&ndash;"),
                      std::string::npos)
                << c.document;
        }
    }
}

}  // namespace
}  // namespace movrel
