// Bare links in prose: where each begins and ends, by the rules of GitHub's
// autolink extension, and what is no link.
#include "bare_links.h"

#include <gtest/gtest.h>

#include <string>

namespace movrel {
namespace {

// The links of `text`, each as "[shown text]" with its kind's scheme to add.
std::string S_Links(std::string_view text) {
    std::string found;
    for (std::size_t from = 0;;) {
        const std::optional<BareLink> link = FindBareLink(text, from);
        if (!link) return found;
        found += std::string(LinkSchemeToAdd(link->kind)) + "[" +
                 std::string(text.substr(link->begin, link->end - link->begin)) + "]";
        from = link->end;
    }
}

TEST(BareLinks, BeginAndEndAsTheAutolinkExtensionHasThem) {
    const struct {
        const char* text;
        const char* links;
    } cases[] = {
        {"See https://example.com/a-b for more.", "[https://example.com/a-b]"},
        {"(see http://x.org/wiki/Foo_(bar)) and", "[http://x.org/wiki/Foo_(bar)]"},
        {"at www.commonmark.org/help, or", "http://[www.commonmark.org/help]"},
        {"ftp://files.example.net/a?b=1&c=2;", "[ftp://files.example.net/a?b=1&c=2]"},
        {"Ask jane.doe+tag@mail.example.org.", "mailto:[jane.doe+tag@mail.example.org]"},
        // The next address's local part begins no further back than the last one's end.
        {"Two, one after the other: a@b.cc+x@d.org", "mailto:[a@b.cc]mailto:[+x@d.org]"},
        {"two: http://a.b/1 and http://c.d/2!", "[http://a.b/1][http://c.d/2]"},
        {"<https://a.b/c>", ""},
        {"*https://a.b/c*", "[https://a.b/c]"},
        {"HTTPS://A.B", "[HTTPS://A.B]"},
        {"https://a.b/x<y", "[https://a.b/x]"},
        // No link: no domain, a domain without a full stop, an underscore
        // near its end, a scheme glued to a word, an address ending badly.
        {"http:// nothing", ""},
        {"http://localhost/x", ""},
        {"www.a_b.c_d", ""},
        {"xhttp://a.b", ""},
        {"a@b", ""},
        {"a@b.c-", ""},
        {"serial-getty@.service, a@.c", ""},
        {"@home.org", ""},
        {"wwwx.org", ""},
        {"", ""},
    };
    for (const auto& c : cases) EXPECT_EQ(S_Links(c.text), c.links) << c.text;
}

TEST(BareLinks, MayHoldLinkPassesLinesWithoutAny) {
    EXPECT_FALSE(MayHoldLink("Plain prose: no address here."));
    EXPECT_TRUE(MayHoldLink("see http://a.b"));
    EXPECT_TRUE(MayHoldLink("mail me@a.b"));
    EXPECT_TRUE(MayHoldLink("www.a.b"));
}

// The look goes sixteen bytes at a time: each hint, and each near miss, at
// every place of the first rounds and of the bytes after them.
TEST(BareLinks, MayHoldLinkSeesAHintWhereverItLies) {
    struct Case {
        const char* piece;
        bool hint;
    };
    const Case cases[] = {{"a@b", true}, {"x://", true}, {"www.", true},  {"WWW.", true}, {"x:/", false},
                          {"x:", false}, {"ww.", false}, {"wWw.", false}, {"x.y", false}, {": //", false}};
    for (const Case& c : cases) {
        for (std::size_t before = 0; before < 40; ++before) {
            for (const std::size_t after : {std::size_t{0}, std::size_t{1}, std::size_t{17}}) {
                const std::string line = std::string(before, 'q') + c.piece + std::string(after, 'q');
                EXPECT_EQ(MayHoldLink(line), c.hint) << line;
            }
        }
    }
}

// The look for the bytes a link may begin at goes sixteen bytes at a time:
// each kind of link at every place of the first rounds, after near misses.
TEST(BareLinks, FindsALinkWhereverItLies) {
    const struct {
        const char* piece;
        const char* links;
    } cases[] = {{"http://x.org", "[http://x.org]"},
                 {"WWW.x.org", "http://[WWW.x.org]"},
                 {"a.b@x.org", "mailto:[a.b@x.org]"}};
    for (const auto& c : cases) {
        for (std::size_t before = 0; before < 40; ++before) {
            const std::string_view nearMisses = "ww. :/ w@ www: ";
            std::string line;
            for (std::size_t i = 0; i < before; ++i) line += nearMisses[i % nearMisses.size()];
            line += std::string(" ") + c.piece + " w";
            EXPECT_EQ(S_Links(line), c.links) << line;
        }
    }
}

// A web address's path is looked at sixteen bytes at a time: where it ends,
// and the brackets it holds, at every place of the first rounds.
TEST(BareLinks, PathEndsWhereverItLies) {
    const struct {
        const char* tail;
        const char* kept;
    } cases[] = {{"(a)) x", "(a)"}, {"((a)) x", "((a))"}, {") (", ""},    {"<b", ""},
                 {"\tb", ""},       {").", ""},           {"a.b!", "a.b"}};
    for (const auto& c : cases) {
        for (std::size_t before = 0; before < 40; ++before) {
            const std::string path = "http://x.org/" + std::string(before, 'p');
            EXPECT_EQ(S_Links(path + c.tail), "[" + path + c.kept + "]") << path + c.tail;
        }
    }
}

// The walks over a domain and a local part take sixteen bytes at a time,
// the text's last sixteen overlapping those before: addresses of every
// length, at the text's end or before more, with the rules at the end.
TEST(BareLinks, AddressesOfEveryLengthEndWhereTheyShould) {
    const struct {
        const char* tail;        // after the domain
        const char* kept;        // of it in the web link, or null for none
        const char* keptInMail;  // of it in the e-mail link, which ends in a letter or a digit
    } tails[] = {{"", "", ""},         {">", ">", ""},        {". x", "", ""},
                 {".y z", ".y", ".y"}, {"_x", nullptr, "_x"}, {"-", "-", nullptr}};
    for (std::size_t length = 1; length < 40; ++length) {
        const std::string name(length, 'd');
        for (const auto& t : tails) {
            const std::string url = "http://" + name + ".org";
            const std::string mail = std::string(length, 'l') + "@" + name + ".org";
            EXPECT_EQ(S_Links(url + t.tail), t.kept ? "[" + url + t.kept + "]" : "") << url + t.tail;
            EXPECT_EQ(S_Links("x " + mail + t.tail),
                      t.keptInMail ? "mailto:[" + mail + t.keptInMail + "]" : "")
                << mail + t.tail;
        }
        // An underscore in either of a web domain's last two segments, and no further.
        EXPECT_EQ(S_Links("www." + name + "_.org"), "") << name;
        EXPECT_EQ(S_Links("www.a_" + name + ".b.org"), "http://[www.a_" + name + ".b.org]") << name;
    }
}

// Long addresses and lines of little else take time in proportion to their length.
TEST(BareLinks, HostileLinesAreLinear) {
    const std::string longUrl = "https://a.b/" + std::string(100000, 'x') + std::string(50000, ')');
    EXPECT_EQ(S_Links(longUrl), "[https://a.b/" + std::string(100000, 'x') + "]");
    std::string ats;
    for (int i = 0; i < 50000; ++i) ats += "a@";
    EXPECT_EQ(S_Links(ats), "");
    std::string schemes;
    for (int i = 0; i < 30000; ++i) schemes += "http://";
    EXPECT_EQ(S_Links(schemes), "");
}

}  // namespace
}  // namespace movrel
