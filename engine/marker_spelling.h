// Words that look like a marker of the template file but are none, for the
// warning that names the marker most likely meant ("[qoute]": did you mean
// "[quote]"?). Only markers of a bracket shape ("[...]", "{...}", "<...>")
// are looked for: a word of that shape in prose is rare, a slip in one is
// not.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace movrel {

// Edit distance between `a` and `b` (insertions, deletions and changes of
// one byte, letter case counting), or some distance past `limit` once every
// way is past it.
std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t limit);

class MarkerSpelling {
  public:
    MarkerSpelling() = default;
    // Takes the markers of a bracket shape among `markers`; others, and empty ones, are passed over.
    explicit MarkerSpelling(const std::vector<std::string_view>& markers);

    // Whether there is any marker to look for.
    bool Empty() const { return markers_.empty(); }
    // Whether a word of a marker's shape may begin with `byte`.
    bool Opens(char byte) const { return opens_.find(byte) != std::string::npos; }
    // Whether a word that WordAt finds and Nearest may take a marker for can
    // begin with the two bytes `opening` and `next`: not with an empty
    // word ("[]", near no marker), another opening byte, or a blank where
    // no marker has one there. For the table of pairs a line pass stops at.
    bool MayBeginWord(char opening, char next) const;
    // The word of a marker's shape that begins at `at` in `line`: up to the
    // first closing byte of its bracket, at most two bytes longer than the
    // longest marker; empty where there is none, and where a blank follows
    // the opening byte while no marker's does (prose such as "[ Name ]" of
    // a changelog, which is measured against no marker).
    std::string_view WordAt(std::string_view line, std::size_t at) const;
    // The marker `word` is a slip of: none where it is a marker itself, and
    // none further than two edits (one for a marker of three or four bytes
    // between its brackets, none for a shorter one, where too many words
    // would be near it).
    std::string_view Nearest(std::string_view word) const;

  private:
    std::vector<std::string> markers_;
    // For each length of a word, the markers it may be near: those no
    // further from it in length than the edits they allow, each with what
    // tells most words from it without a look at the marker itself.
    struct Candidate {
        // The marker's bytes, a bit for each byte value modulo 64: a word is
        // within k edits of a marker only where each of the two has at most
        // k bits the other lacks, so most words are passed over without
        // measuring their distance.
        std::uint64_t mask;
        std::uint32_t index;   // in markers_
        std::uint8_t allowed;  // the edits allowed (two at most)
        char opening;
    };
    std::vector<std::vector<Candidate>> byLength_;
    std::string opens_;               // the opening bytes of the markers kept
    bool blankAfterOpening_ = false;  // a marker kept has a blank as its second byte
    std::size_t longest_ = 0;
};

}  // namespace movrel
