/*
 * Runs the template loader with a listener attached and turns what the listener hears into
 * findings, each with a line, a section index and a message. While the loader reads, S_Checker
 * judges events as they arrive and remembers which sections were opened, at which lines, and which
 * were swallowed as content. After a successful load CheckSlots combines that memory with the
 * loaded slots to find missing, empty or shadowed markers, so it has to run last. CheckConfigWith
 * drives both steps and sorts the findings by line. The functions at the end print text and whole
 * template sets in visible form.
 */
#include "config_check.h"

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <limits>
#include <memory>

#include "marker_spelling.h"
#include "text_helpers.h"

namespace movrel {

namespace {

// Stands for "no section" wherever a section is passed as an int; the same value ends up in
// ConfigFinding::section, so it must stay outside the indexes of kSections.
constexpr int kNone = -1;

int S_Index(Section s) {
    return static_cast<int>(s);
}
// Built by appending: GCC 12 warns falsely about `"[" + std::string(...)` (-Wrestrict).
std::string S_Bracketed(std::string_view opening, std::string_view text, std::string_view closing) {
    std::string out(opening);
    out.append(text);
    out.append(closing);
    return out;
}

std::string S_Tag(int section) {
    return S_Bracketed("[", kSections[section].name, "]");
}

// Compares exactly, letter case included: a name that differs in case alone gives kNone here and
// is left to S_NearestSection, which finds it at distance 0.
int S_SectionIndex(std::string_view name) {
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        if (kSections[i].name == name) return static_cast<int>(i);
    }
    return kNone;
}

// Section names are ASCII, so only its letters have a case here.
char S_Lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool S_EqualIgnoringCase(std::string_view a, std::string_view b) {
    // The sizes are compared first because std::equal is given no end for `b` and would read past
    // it if `b` were the shorter.
    return a.size() == b.size() &&
           std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) { return S_Lower(x) == S_Lower(y); });
}

// Edit distance, letter case ignored; once every way is past `limit`, some
// distance past it.
std::size_t S_Distance(std::string_view a, std::string_view b, std::size_t limit) {
    // Both sides are lowered in copies, so a difference in case alone costs nothing: "link"
    // against "Link" gives 0.
    const auto lowered = [](std::string_view text) {
        std::string lower(text);
        for (char& c : lower) c = S_Lower(c);
        return lower;
    };
    return EditDistance(lowered(a), lowered(b), limit);
}

// What a tag view that starts with "[" names: the text up to "]" (or up to
// the first blank when there is no "]"), with the "/" of a closing line apart.
struct BracketedName {
    bool present = false;
    bool closing = false;
    bool hasBracket = false;
    // A view into the tag line, not a copy. Callers find the end of the written tag by pointer
    // arithmetic from name.data(), so it must go on pointing into that same line.
    std::string_view name;
};

BracketedName S_ReadBracketedName(const char* tag) {
    BracketedName result;
    if (tag[0] != '[') return result;
    result.present = true;
    const char* start = tag + 1;
    if (*start == '/') {
        result.closing = true;
        ++start;
    }
    const char* close = std::strchr(start, ']');
    result.hasBracket = close != nullptr;
    // With a "]" the name may contain blanks, as all up to the bracket counts; without one it
    // stops at the first blank, so "[Link here" gives "Link".
    const char* end = start;
    if (close != nullptr) {
        end = close;
    } else {
        while (*end != '\0' && !IsBlank(*end)) ++end;
    }
    result.name = std::string_view(start, end - start);
    return result;
}

// The section name a slip of the pen most likely meant, or kNone.
int S_NearestSection(std::string_view name) {
    if (name.empty()) return kNone;
    // At least two edits are allowed, and one for every four letters once that is more: a name of
    // 4 or 8 letters may be 2 away, one of 12 letters 3.
    const std::size_t allowed = std::max<std::size_t>(2, name.size() / 4);
    int best = kNone;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        // Names that differ in length by more than the allowed distance are
        // at least that far apart: most lines of a file are not measured.
        const std::size_t other = kSections[i].name.size();
        // The larger size comes first in the subtraction, since the sizes are unsigned and a
        // negative difference would wrap to a huge one.
        if ((name.size() > other ? name.size() - other : other - name.size()) > allowed) continue;
        const std::size_t d = S_Distance(name, kSections[i].name, allowed);
        // A strict comparison, so of two sections equally near, the one declared first wins. A
        // distance past `allowed` may be stored here too; the return below rejects it.
        if (d < bestDistance) {
            bestDistance = d;
            best = static_cast<int>(i);
        }
    }
    // The second test keeps very short names from matching by having every letter replaced: a name
    // of 2 letters is accepted at distance 0 or 1, though 2 is allowed. With no candidate
    // bestDistance is still the maximum and fails the first test.
    return bestDistance <= allowed && bestDistance < name.size() ? best : kNone;
}

// Returns text to be appended to a message, with its leading blank, or an empty string when no
// section is near; LineIgnored relies on the empty string to tell whether a line resembles a tag.
std::string S_Suggestion(std::string_view name, bool closing) {
    const int nearest = S_NearestSection(name);
    if (nearest == kNone) return {};
    const std::string tag = S_Bracketed(closing ? "[/" : "[", kSections[nearest].name, "]");
    if (S_EqualIgnoringCase(name, kSections[nearest].name)) return " (letter case counts: " + tag + ")";
    return " (did you mean " + tag + "?)";
}

std::string S_Quoted(std::string_view text) {
    return S_Bracketed("\"", EscapeForDisplay(text), "\"");
}

// What an empty whole-line marker does to every empty source line.
const char* S_EmptyLineEffect(Section s) {
    switch (s) {
        case Section::EofMarker:
            return "ends a document";
        case Section::QuoteMarkerPrefix:
            return "opens a quote";
        case Section::QuoteMarkerPostfix:
            return "closes a quote";
        case Section::ParagraphLeftMarker:
            return "sets left alignment (and gives no <br>)";
        case Section::ParagraphRightMarker:
            return "sets right alignment (and gives no <br>)";
        case Section::ParagraphCenterMarker:
            return "sets center alignment (and gives no <br>)";
        default:
            // Callers that may pass other sections must test for null. The loop over
            // kWholeLineMarkers in CheckSlots does not, so a marker added to that array needs a
            // phrase here as well.
            return nullptr;
    }
}

// Whole-line markers in the order a source line is compared with them: the
// end-of-part test comes before every directive.
constexpr std::array<Section, 6> kWholeLineMarkers{
    Section::EofMarker,           Section::QuoteMarkerPrefix,    Section::QuoteMarkerPostfix,
    Section::ParagraphLeftMarker, Section::ParagraphRightMarker, Section::ParagraphCenterMarker,
};

bool S_DeclaresUtf8(std::string_view frame) {
    return DeclaresUtf8(frame.data(), frame.size());
}

// Listens to the loader and judges what it does with each line; the
// findings about the loaded slots follow once reading has ended.
class S_Checker : public LoadListener {
  public:
    // Keeps a reference: the vector must outlive the checker, and the findings are added in the
    // order they arise, not yet in the order of lines.
    explicit S_Checker(std::vector<ConfigFinding>& findings) : findings_(findings) {}

    // False when the file never opened, so the loader read nothing.
    bool ReadingBegan() const { return ended_; }

    void SectionOpened(Section s, std::size_t here) override {
        const std::size_t index = static_cast<std::size_t>(s);
        const int opened = S_Index(s);
        // Lines count from 1, so 0 can mean that the section was not opened so far.
        if (firstOpened_[index] != 0) {
            Add(ConfigIssue::Repeated, false, here, opened,
                S_Tag(opened) + " occurs again (first at line " + std::to_string(firstOpened_[index]) +
                    "); its content is added to what the slot holds");
        } else {
            firstOpened_[index] = here;
        }
        lastOpened_[index] = here;
        open_ = opened;
        openedAt_ = here;
    }

    // Called for lines outside the sections. One that does not start with "[" is passed over
    // without a finding, as free text between sections is.
    void LineIgnored(const char* tag, std::size_t here) override {
        const BracketedName bracketed = S_ReadBracketedName(tag);
        if (!bracketed.present) return;
        // Cuts the tag out of its line, from "[" through "]" if there is one: for "[Foo] x" the
        // name starts at offset 1 and has 3 letters, and 1 more for the bracket gives the five
        // characters "[Foo]".
        const std::string written(
            tag, bracketed.name.data() + bracketed.name.size() + (bracketed.hasBracket ? 1 : 0));
        if (bracketed.closing) {
            std::string message = EscapeForDisplay(written) + " closes nothing: no section is open here";
            if (S_SectionIndex(bracketed.name) == kNone) message += S_Suggestion(bracketed.name, true);
            // A closing line whose name is right carries that section's index and no suggestion;
            // with an unknown name the index is kNone and a near name is offered instead.
            Add(ConfigIssue::StrayClosing, true, here, S_SectionIndex(bracketed.name), message);
            return;
        }
        const std::string suggestion = S_Suggestion(bracketed.name, false);
        if (!bracketed.hasBracket) {
            // Without its "]" a line is a tag only to a reader's eye; warn when it looks like one.
            if (!suggestion.empty()) {
                Add(ConfigIssue::UnknownName, true, here, kNone,
                    EscapeForDisplay(written) + " has no closing \"]\" and opens nothing" + suggestion);
            }
            return;
        }
        Add(ConfigIssue::UnknownName, true, here, kNone,
            EscapeForDisplay(written) + " is no section name; the line is ignored" + suggestion);
    }

    // Inside a section a line that looks like a tag is content; say so when it
    // names a section, or nearly does, since a slip there swallows the file.
    // Once per opening: after a misspelt closing line every later tag would
    // say the same.
    void TagAsContent(Section, const char* tag, std::size_t here) override {
        // Requiring the "]" keeps ordinary content that merely starts with "[" from being
        // reported, and makes sure that the name is set before it is used below.
        const BracketedName bracketed = S_ReadBracketedName(tag);
        if (!bracketed.hasBracket) return;
        const int named = S_SectionIndex(bracketed.name);
        // Noted before the test for an earlier report, because CheckSlots needs every swallowed
        // opening, also those that get no finding of their own; otherwise they would be called
        // missing too.
        if (named != kNone && !bracketed.closing) swallowed_[static_cast<std::size_t>(named)] = true;
        if (tagAsContentTold_) return;
        if (named == kNone && S_NearestSection(bracketed.name) == kNone) return;
        const std::string written(tag, bracketed.name.data() + bracketed.name.size() + 1);
        Add(ConfigIssue::TagAsContent, true, here, open_,
            EscapeForDisplay(written) + " is taken as content of " + S_Tag(open_) + ", which only [/" +
                std::string(kSections[open_].name) + "] ends");
        tagAsContentTold_ = true;
    }

    // Concerns slots that hold one line and cut it to fit. `size` is the length before the cut, so
    // a line that fills the capacity exactly gives no finding.
    void ContentTaken(Section s, std::size_t size, std::size_t here) override {
        const std::size_t capacity = InfoOf(s).capacity;
        if (InfoOf(s).kind != ContentKind::LastLine || size <= capacity) return;
        Add(ConfigIssue::LineCut, true, here, open_,
            "line cut to its first " + std::to_string(capacity) + " characters (it has " +
                std::to_string(size) + ")");
    }

    void LineDropped(Section s, std::size_t size, std::size_t held, std::size_t here) override {
        // The first drop of an opening is told in full, the rest in one line
        // at the section's end: a section that swallows the file drops many.
        if (dropTold_) {
            // The last dropped line is remembered because the summary is reported there, not at
            // the line that closes the section.
            ++moreDrops_;
            lastDrop_ = here;
            return;
        }
        Add(ConfigIssue::LineDropped, true, here, open_,
            "line dropped: " + S_Tag(open_) + " holds " + std::to_string(held) + " of " +
                std::to_string(InfoOf(s).capacity) + " characters and this line adds " +
                std::to_string(size));
        dropTold_ = true;
    }

    void LineFeedDropped(Section s, std::size_t held, std::size_t here) override {
        Add(ConfigIssue::LineFeedDropped, true, here, open_,
            "the line feed of this closing line is dropped: " + S_Tag(open_) + " is full (" +
                std::to_string(held) + " of " + std::to_string(InfoOf(s).capacity) + " characters)");
    }

    void SectionClosed(Section, std::size_t) override { EndOfOpening(); }

    void ReadingEnded(std::optional<Section> open, int readError, std::size_t here) override {
        // Set on a read error as well, so that CheckConfigWith does not add "cannot be opened" to
        // a failure that is already told here.
        ended_ = true;
        if (readError != 0) {
            // What was read is no template set: a conversion refuses it.
            if (open) EndOfOpening();
            // Belongs to no section, and the slots are not judged afterwards if the load reports
            // failure, since they may hold just part of the file.
            Add(ConfigIssue::CannotOpen, true, here, kNone,
                std::string("reading failed here: ") + std::strerror(readError) +
                    "; a conversion with this file gives \"Fault: Reading default config (movreld.txt) "
                    "file\"");
            return;
        }
        if (open) {
            // Reported at the opening line, where the mistake can be looked for, and added before
            // EndOfOpening, which resets open_ to kNone.
            Add(ConfigIssue::NeverClosed, true, openedAt_, open_,
                S_Tag(open_) + " is never closed: every later line of the file went into it");
            EndOfOpening();
        }
    }

    // Expects a load that succeeded and a ReadingEnded already received: it reads the slots
    // together with firstOpened_, lastOpened_ and swallowed_, which are complete only then.
    void CheckSlots(const TemplateSet& t) {
        for (std::size_t i = 0; i < kSectionCount; ++i) {
            const Section s = static_cast<Section>(i);
            // A section whose opening line went into another is told there.
            if (firstOpened_[i] != 0 || swallowed_[i] || IsOptional(s)) continue;
            std::string message = "no " + S_Tag(static_cast<int>(i)) + " section: its slot stays empty";
            if (const char* effect = S_EmptyLineEffect(s))
                message += std::string(", so every empty line ") + effect;
            Add(ConfigIssue::Missing, true, 0, static_cast<int>(i), message);
        }
        // Sections that were opened but left their slot empty. Those that do not occur are handled
        // by the loop above, so the two loops do not report the same marker twice.
        for (const Section s : kWholeLineMarkers) {
            if (t.Length(s) == 0 && Opened(s)) {
                Add(ConfigIssue::EmptyLineMarker, true, LastOpened(s), S_Index(s),
                    S_Tag(S_Index(s)) + " is empty, so every empty line " + S_EmptyLineEffect(s));
            }
        }
        CheckShadowing(t, kWholeLineMarkers, true);
        CheckShadowing(t, kInlineMarkers, false);
        CheckBlockEnd(t, Section::PreformatMarkerPrefix, Section::PreformatMarkerPostfix,
                      "a preformatted block");
        CheckBlockEnd(t, Section::HtmlMarkerPrefix, Section::HtmlMarkerPostfix, "a raw-HTML block");
        // Covers both an absent [Dash] and an empty one; for an absent one LastOpened gives 0. A
        // swallowed one is left out, since the cause is the section that took its opening line.
        if (t.Length(Section::Dash) == 0 && !swallowed_[static_cast<std::size_t>(Section::Dash)]) {
            const bool utf8 = S_DeclaresUtf8(t.View(Section::DocumentBegin));
            // `utf8` serves as the warning flag as well: byte 150 (0x96) alone is a stray
            // continuation byte in UTF-8, hence a warning, but a valid character in Windows-1252,
            // hence a note.
            Add(ConfigIssue::NoDash, utf8, LastOpened(Section::Dash), S_Index(Section::Dash),
                utf8 ? "no [Dash] text: free-standing hyphens become the byte 150, which is not valid in the "
                       "UTF-8 that [Document.Begin] declares"
                     : "no [Dash] text: free-standing hyphens become the byte 150, an en dash in "
                       "Windows-1252");
        }
        CheckBlockDash(t);
        CheckLists(t);
        CheckLink(t);
    }

  private:
    // The values are in the order of ConfigFinding's fields; a field added or moved there must be
    // followed here and in CheckConfigWith.
    void Add(ConfigIssue issue, bool warning, std::size_t line, int section, std::string message) {
        findings_.push_back({issue, warning, line, section, std::move(message)});
    }

    bool Opened(Section s) const { return firstOpened_[static_cast<std::size_t>(s)] != 0; }
    std::size_t LastOpened(Section s) const { return lastOpened_[static_cast<std::size_t>(s)]; }

    // Ends the bookkeeping of one opening. Must run while open_ still names the section, because
    // the summary of drops uses it; with five lines dropped the first was told in full and this
    // one says "4 more lines".
    void EndOfOpening() {
        if (moreDrops_ > 0) {
            Add(ConfigIssue::LineDropped, true, lastDrop_, open_,
                std::to_string(moreDrops_) + " more line" + (moreDrops_ == 1 ? "" : "s") + " dropped from " +
                    S_Tag(open_) + ", the last on this line");
        }
        open_ = kNone;
        dropTold_ = false;
        moreDrops_ = 0;
        tagAsContentTold_ = false;
    }

    // `order` is the order in which the markers are tried, so each is compared with those before
    // it. Whole-line markers clash only when equal, inline ones already when the earlier begins
    // the later: with "*" tried before "**", the second is never reached.
    template <std::size_t N>
    void CheckShadowing(const TemplateSet& t, const std::array<Section, N>& order, bool wholeLine) {
        for (std::size_t j = 1; j < N; ++j) {
            const std::string_view later = t.View(order[j]);
            // Empty markers are skipped on both sides: two empty ones would count as equal, and an
            // empty text begins every other. Their emptiness is dealt with in CheckSlots.
            if (later.empty()) continue;
            for (std::size_t i = 0; i < j; ++i) {
                const std::string_view earlier = t.View(order[i]);
                if (earlier.empty() || !(wholeLine ? later == earlier : later.starts_with(earlier))) continue;
                Add(ConfigIssue::ShadowedMarker, true, LastOpened(order[j]), S_Index(order[j]),
                    S_Tag(S_Index(order[j])) + " " + S_Quoted(later) +
                        " never takes effect: " + S_Tag(S_Index(order[i])) + " " + S_Quoted(earlier) +
                        (wholeLine ? " equals it" : " begins it") + " and is tried first");
                // One finding for a marker is enough; the earliest marker that shadows it is the
                // one named.
                break;
            }
        }
    }

    void CheckBlockEnd(const TemplateSet& t, Section prefix, Section postfix, const char* block) {
        if (t.Length(prefix) == 0 || t.Length(postfix) > 0) return;
        // Points to the empty closing marker's section if the file has one, else to the opening
        // marker, which is the nearest line there is.
        Add(ConfigIssue::UnendingBlock, true, Opened(postfix) ? LastOpened(postfix) : LastOpened(prefix),
            S_Index(postfix),
            S_Tag(S_Index(postfix)) + " is empty: " + block +
                ", once opened, lasts to the end of the document");
    }

    // Preformat.Dash given but of no use: told as a note, since blocks then
    // simply follow Dash as they do without the section.
    void CheckBlockDash(const TemplateSet& t) {
        if (!Opened(Section::PreformatDash)) return;
        const int index = S_Index(Section::PreformatDash);
        if (t.Length(Section::PreformatDash) == 0) {
            Add(ConfigIssue::IdleBlockDash, false, LastOpened(Section::PreformatDash), index,
                S_Tag(index) + " is empty: hyphens in preformatted blocks follow [Dash]");
        } else if (t.Length(Section::PreformatMarkerPrefix) == 0) {
            Add(ConfigIssue::IdleBlockDash, false, LastOpened(Section::PreformatDash), index,
                S_Tag(index) + " takes no effect: [Preformat.Marker.Prefix] is empty, so no block opens");
        }
    }

    // Lists of a kind are on with their Begin; they need the rest to make
    // sense of them.
    void CheckLists(const TemplateSet& t) {
        constexpr Section kKinds[2][2] = {{Section::ListBulletBegin, Section::ListBulletEnd},
                                          {Section::ListNumberBegin, Section::ListNumberEnd}};
        bool on = false;
        // The two kinds are judged apart: a set with bullet lists and no numbered ones gets no
        // finding about the latter. `on` becomes true if either kind is given.
        for (const auto& [begin, end] : kKinds) {
            if (t.Length(begin) == 0) continue;
            on = true;
            if (t.Length(end) == 0)
                Add(ConfigIssue::PartialList, true, LastOpened(begin), S_Index(end),
                    S_Tag(S_Index(begin)) + " is given but " + S_Tag(S_Index(end)) +
                        " is empty: such lists are never closed");
        }
        if (on) {
            // Both kinds share these item texts, so they are checked once, after the loop, and
            // only if there is a list to use them.
            for (const Section item : {Section::ListItemBegin, Section::ListItemEnd}) {
                if (t.Length(item) == 0)
                    Add(ConfigIssue::PartialList, true, LastOpened(item), S_Index(item),
                        S_Tag(S_Index(item)) + " is empty while lists are given: their items are not marked");
            }
        }
        if (t.Length(Section::ListNumberBegin) > 0 &&
            t.View(Section::ListNumberBegin).find("$start") == std::string_view::npos)
            Add(ConfigIssue::ListFromOne, false, LastOpened(Section::ListNumberBegin),
                S_Index(Section::ListNumberBegin),
                S_Tag(S_Index(Section::ListNumberBegin)) +
                    " has no $start: a numbered list shows 1 for its first item, whatever number the text "
                    "gives");
    }

    void CheckLink(const TemplateSet& t) {
        // An empty Link is no finding here; only a text that is given and lacks the placeholder
        // is.
        if (t.Length(Section::Link) == 0 || t.View(Section::Link).find("$url") != std::string_view::npos)
            return;
        Add(ConfigIssue::LinkNowhere, true, LastOpened(Section::Link), S_Index(Section::Link),
            S_Tag(S_Index(Section::Link)) + " has no $url: the links it makes lead nowhere");
    }

    std::vector<ConfigFinding>& findings_;
    // Indexed by section, with the line of the opening or 0 for none; the loader's events fill
    // them and CheckSlots reads them.
    std::array<std::size_t, kSectionCount> firstOpened_{};
    std::array<std::size_t, kSectionCount> lastOpened_{};
    // Sections whose opening line was taken as content of another, which excuses them from being
    // called missing.
    std::array<bool, kSectionCount> swallowed_{};
    int open_ = kNone;
    // Not reset when a section closes; it is read just while one is open.
    std::size_t openedAt_ = 0;
    // This flag, dropTold_ and moreDrops_ belong to one opening and are reset by EndOfOpening; a
    // section opened a second time reports afresh.
    bool tagAsContentTold_ = false;
    bool ended_ = false;
    bool dropTold_ = false;
    std::size_t moreDrops_ = 0;
    std::size_t lastDrop_ = 0;
};

std::size_t S_Utf8Length(std::string_view text) {
    return Utf8SequenceLength(text.data(), text.size());
}

}  // namespace

std::vector<ConfigFinding> CheckConfig(const char* path) {
    // Tens of kilobytes: not on a stack that may be small.
    const auto templates = std::make_unique<TemplateSet>();
    return CheckConfigWith(
        *templates, [&](LoadListener& listener) { return LoadTemplates(*templates, path, true, &listener); });
}

std::vector<ConfigFinding> CheckConfigWith(TemplateSet& templates,
                                           const std::function<bool(LoadListener& listener)>& load) {
    std::vector<ConfigFinding> findings;
    S_Checker checker(findings);
    // Cleared so that a load which fails without setting errno is not explained by an older error.
    errno = 0;
    // Three outcomes: a full load is judged slot by slot; one that broke off while reading keeps
    // what the listener found so far; one that never began gives the single finding below.
    if (load(checker)) {
        // The meaning of what the file gives is judged on what the loader made of it.
        checker.CheckSlots(templates);
    } else if (!checker.ReadingBegan()) {
        findings.push_back(
            {ConfigIssue::CannotOpen, true, 0, kNone, std::string("cannot be opened: ") + ReasonOf(errno)});
        return findings;
    }

    std::stable_sort(findings.begin(), findings.end(), [](const ConfigFinding& a, const ConfigFinding& b) {
        const auto key = [](const ConfigFinding& f) {
            return f.line == 0 ? std::numeric_limits<std::size_t>::max() : f.line;
        };
        return key(a) < key(b);
    });
    return findings;
}

bool HasWarnings(const std::vector<ConfigFinding>& findings) {
    return std::any_of(findings.begin(), findings.end(), [](const ConfigFinding& f) { return f.warning; });
}

std::string_view NearestSectionName(std::string_view name) {
    const int nearest = S_NearestSection(name);
    // The view is of the name in kSections, not of the argument, so it does not depend on how long
    // `name` lives.
    return nearest == kNone ? std::string_view() : kSections[nearest].name;
}

std::string EscapeForDisplay(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    // The step is left to the body, because a valid UTF-8 sequence advances by its whole length
    // and a plain or escaped byte by one.
    for (std::size_t i = 0; i < text.size();) {
        const unsigned char c = static_cast<unsigned char>(text[i]);
        switch (c) {
            case '\n':
                out += "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            case '"':
                out += "\\\"";
                break;
            default:
                if (c >= 0x80) {
                    // A length of 0 means that no valid sequence starts here; the byte then falls
                    // through to the hex escape, and the next byte is tried afresh.
                    if (const std::size_t length = S_Utf8Length(text.substr(i))) {
                        out.append(text.substr(i, length));
                        i += length;
                        // Continues the outer loop and so skips the ++i after the switch, which
                        // would drop the byte behind the sequence.
                        continue;
                    }
                }
                if (c < 0x20 || c >= 0x7F) {
                    // Exactly enough for a backslash, "x", two hex digits and the terminating
                    // zero: byte 7 becomes \x07.
                    char escape[5];
                    std::snprintf(escape, sizeof escape, "\\x%02x", c);
                    out += escape;
                } else {
                    out += static_cast<char>(c);
                }
        }
        ++i;
    }
    return out;
}

std::string DescribeTemplates(const TemplateSet& templates) {
    // The longest section name sets the column, so the padding below cannot go negative; that name
    // itself gets none.
    std::size_t width = 0;
    for (const SectionInfo& info : kSections) width = std::max(width, info.name.size());
    std::string out;
    for (std::size_t i = 0; i < kSectionCount; ++i) {
        const SectionInfo& info = kSections[i];
        const Section s = static_cast<Section>(i);
        // Two unsigned values of at most 10 digits each, the slash, the blanks and the terminating
        // zero take 24 bytes, so the figures are not cut.
        char figures[32];
        std::snprintf(figures, sizeof figures, " %4u/%-4u ", static_cast<unsigned>(templates.Length(s)),
                      static_cast<unsigned>(info.capacity));
        out += info.name;
        out.append(width - info.name.size(), ' ');
        out += figures;
        // Escaping turns line feeds in a slot into \n, which is what keeps each slot on one line
        // of the output.
        out += S_Quoted(templates.View(s));
        out += '\n';
    }
    return out;
}

}  // namespace movrel
