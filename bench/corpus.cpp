/*
 * Builds benchmark text by drawing from a random generator that the caller owns, so the same seed,
 * markers and sizes give the same bytes. The markers are first copied out of a template set; the
 * source text is then put together line by line, with prose lines also serving as the words of
 * headers. Each draw moves the generator on, so adding, dropping or reordering one changes all
 * text after it and makes earlier figures hard to compare.
 */
#include "corpus.h"

#include <iterator>

#include "template_set.h"

namespace movrel::bench {

namespace {

constexpr const char* kWords[] = {
    "the",    "river",  "ran",    "through",  "a",       "narrow", "valley", "of",      "grey",  "stone",
    "and",    "light",  "where",  "old",      "houses",  "stood",  "in",     "crooked", "rows",  "beside",
    "quiet",  "yet",    "every",  "one",      "had",     "its",    "story",  "told",    "by",    "night",
    "market", "to",     "small",  "children", "letters", "were",   "sent",   "from",    "far",   "towns",
    "with",   "news",   "that",   "nobody",   "read",    "until",  "spring", "came",    "again", "over",
    "the",    "hills",  "people", "said",     "it",      "was",    "a",      "good",    "year",  "for",
    "apples", "though", "rain",   "fell",
};
constexpr const char* kCompounds[] = {"well-known", "twenty-one", "long-lost", "so-called", "mother-in-law"};

const char* S_Word(Random& random) {
    return kWords[random.Below(std::size(kWords))];
}

// The marker pair of one emphasis kind that the set defines, or null.
const std::string* S_Emphasis(Random& random, const Markers& markers) {
    // The kind is drawn before it is known to be defined, and a pair with one half empty counts as
    // undefined. The caller then falls back to something else, so an undefined kind makes its
    // share plain text instead of being drawn again.
    const std::string* pair = markers.emphasis[random.Below(3)];
    return pair[0].empty() || pair[1].empty() ? nullptr : pair;
}

}  // namespace

Markers MarkersOf(const TemplateSet& t) {
    Markers m;
    const Section emphasis[3][2] = {{Section::BoldMarkerPrefix, Section::BoldMarkerPostfix},
                                    {Section::ItalicMarkerPrefix, Section::ItalicMarkerPostfix},
                                    {Section::UnderlineMarkerPrefix, Section::UnderlineMarkerPostfix}};
    // The order bold, italic, underline and prefix before postfix is what the index into
    // `emphasis` means from here on.
    for (int i = 0; i < 3; ++i) {
        for (int j = 0; j < 2; ++j) m.emphasis[i][j] = t.View(emphasis[i][j]);
    }
    m.bigHeader[0] = t.View(Section::BigHeaderMarkerPrefix);
    m.bigHeader[1] = t.View(Section::BigHeaderMarkerPostfix);
    m.header[0] = t.View(Section::HeaderMarkerPrefix);
    m.header[1] = t.View(Section::HeaderMarkerPostfix);
    m.alignment[0] = t.View(Section::ParagraphLeftMarker);
    m.alignment[1] = t.View(Section::ParagraphRightMarker);
    m.alignment[2] = t.View(Section::ParagraphCenterMarker);
    m.endOfPart = t.View(Section::EofMarker);
    return m;
}

std::string ProseLine(Random& random, const Markers& markers, std::size_t length) {
    std::string line;
    std::string piece;
    for (;;) {
        piece.clear();
        // Out of 100 draws about 3 give a compound, 2 a loose hyphen, 2 a quoted word, 1 an
        // ampersand and 3 an emphasised pair of words; the rest, and emphasis without markers,
        // give a plain word.
        const std::size_t kind = random.Below(100);
        if (kind < 3) {
            piece += kCompounds[random.Below(std::size(kCompounds))];
        } else if (kind < 5) {
            piece += "- ";
            piece += S_Word(random);
        } else if (kind < 7) {
            piece += '"';
            piece += S_Word(random);
            piece += '"';
        } else if (kind < 8) {
            piece += "& ";
            piece += S_Word(random);
        } else if (const std::string* pair = kind < 11 ? S_Emphasis(random, markers) : nullptr) {
            piece += pair[0];
            piece += S_Word(random);
            piece += ' ';
            piece += S_Word(random);
            piece += pair[1];
        } else {
            piece += S_Word(random);
        }
        // Room for the separator and the closing full stop.
        if (!line.empty() && line.size() + piece.size() + 3 > length) break;
        if (!line.empty()) line += random.OneIn(12) ? ", " : " ";
        line += piece;
    }
    line += '.';
    return line;
}

std::string DenseLine(Random& random, const Markers& markers, std::size_t length) {
    static constexpr const char* kPieces[] = {"\"",  "&", "<",   ">",     " - ",
                                              "a-b", "-", "x&y", "<tag>", "\"q\""};
    std::string line;
    while (line.size() < length) {
        if (const std::string* pair = random.OneIn(2) ? S_Emphasis(random, markers) : nullptr) {
            // Only one half of the pair is written, chosen at random, so markers often open
            // without closing or close without having opened.
            line += pair[random.Below(2)];
        } else {
            line += kPieces[random.Below(std::size(kPieces))];
        }
        if (random.OneIn(3)) line += ' ';
    }
    return line;
}

std::string SourceText(Random& random, const Markers& markers, std::size_t bytes, bool crLf) {
    std::string text;
    // The loop stops after the line that reaches `bytes`, so the text runs over a little; 256
    // leaves room for a prose line of 200 with CR LF.
    text.reserve(bytes + 256);
    while (text.size() < bytes) {
        // The bands out of 4000 are 1 end-of-part marker, 11 alignment markers, 28 big headers, 80
        // headers and 400 empty lines, with prose for the rest. A band whose marker is empty falls
        // through to the next test that holds: 5 picks alignment 2, or a big header if that one is
        // undefined.
        const std::size_t kind = random.Below(4000);
        if (kind == 0 && !markers.endOfPart.empty()) {
            text += markers.endOfPart;
        } else if (kind < 12 && !markers.alignment[kind % 3].empty()) {
            text += markers.alignment[kind % 3];
        } else if (kind < 40 && !markers.bigHeader[0].empty()) {
            text += markers.bigHeader[0] + ' ' + ProseLine(random, markers, 20) + ' ' + markers.bigHeader[1];
        } else if (kind < 120 && !markers.header[0].empty()) {
            text += markers.header[0] + ' ' + ProseLine(random, markers, 30) + ' ' + markers.header[1];
        } else if (kind >= 3600) {
            // an empty line: a paragraph break
        } else {
            // Below(161) gives 0 to 160, hence lengths from 40 to 200.
            text += ProseLine(random, markers, 40 + random.Below(161));
        }
        text += crLf ? "\r\n" : "\n";
    }
    return text;
}

}  // namespace movrel::bench
