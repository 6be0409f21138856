/*
 * Keeps the bracketed markers in lists indexed by word length, so that a word is compared only
 * with markers its length allows. The constructor fills the table; after that the const methods
 * only read it. WordAt cuts a candidate word out of a line, and Nearest takes the list for that
 * word's length, discards most entries by first byte and byte mask, and runs EditDistance on those
 * that remain. An empty view is the answer for "nothing found" throughout.
 */
#include "marker_spelling.h"

#include <algorithm>
#include <array>
#include <limits>
#include <span>

namespace movrel {

namespace {

char S_CloserOf(char opening) {
    switch (opening) {
        case '[':
            return ']';
        case '{':
            return '}';
        case '<':
            return '>';
        default:
            return '\0';
    }
}

bool S_HasBracketShape(std::string_view marker) {
    return marker.size() >= 3 && S_CloserOf(marker.front()) != '\0' &&
           marker.back() == S_CloserOf(marker.front());
}

// Whether `bits` has more than `count` bits set, for a count of edits
// allowed (S_AllowedEdits: two at most), without a loop: it runs for every
// marker a word may be near.
bool S_MoreBitsThan(std::uint64_t bits, std::size_t count) {
    // Each step clears the lowest set bit, and zero stays zero. With bits 1011 and a count of 2,
    // 1011 becomes 1010, then 1000; a bit is left, so there were more than two.
    if (count >= 1) bits &= bits - 1;
    if (count >= 2) bits &= bits - 1;
    return bits != 0;
}

std::uint64_t S_ByteMask(std::string_view text) {
    std::uint64_t mask = 0;
    // Bytes 64 apart share a bit, as '!' (33) and 'a' (97) do. Such a clash can only hide a
    // difference, so the filter may let a far marker through but never rejects a near one.
    for (const char c : text) mask |= std::uint64_t{1} << (static_cast<unsigned char>(c) & 63);
    return mask;
}

// The edits allowed for a word near `marker`: by the length between its brackets.
std::size_t S_AllowedEdits(std::string_view marker) {
    // The marker must have both its brackets, or the subtraction wraps. "[quote]" has 5 bytes
    // inside and allows 2 edits, which "[qoute]" needs, as two swapped letters count as two
    // changes.
    const std::size_t inner = marker.size() - 2;
    return inner >= 5 ? 2 : inner >= 3 ? 1 : 0;
}

}  // namespace

std::size_t EditDistance(std::string_view a, std::string_view b, std::size_t limit) {
    // One row of the table, on the stack for the words of markers (a slot
    // holds 256 characters at most).
    std::array<std::size_t, 260> shortRow;
    std::vector<std::size_t> longRow;
    if (b.size() >= shortRow.size()) longRow.resize(b.size() + 1);
    const std::span<std::size_t> row = b.size() < shortRow.size()
                                           ? std::span<std::size_t>(shortRow.data(), b.size() + 1)
                                           : std::span(longRow);
    for (std::size_t j = 0; j <= b.size(); ++j) row[j] = j;
    for (std::size_t i = 1; i <= a.size(); ++i) {
        // The row is overwritten in place, so `diagonal` keeps the value the previous row had one
        // column to the left.
        std::size_t diagonal = row[0];
        row[0] = i;
        std::size_t least = row[0];
        for (std::size_t j = 1; j <= b.size(); ++j) {
            const std::size_t above = row[j];
            row[j] = std::min({above + 1, row[j - 1] + 1, diagonal + (a[i - 1] == b[j - 1] ? 0 : 1)});
            diagonal = above;
            least = std::min(least, row[j]);
        }
        // The least value of a row never falls from one row to the next, so the final distance
        // cannot come back within the limit.
        if (least > limit) return least;
    }
    return row[b.size()];
}

MarkerSpelling::MarkerSpelling(const std::vector<std::string_view>& markers) {
    for (const std::string_view marker : markers) {
        if (!S_HasBracketShape(marker)) continue;
        if (std::find(markers_.begin(), markers_.end(), marker) != markers_.end()) continue;
        markers_.emplace_back(marker);
        if (!Opens(marker.front())) opens_ += marker.front();
        if (static_cast<unsigned char>(marker[1]) <= 32) blankAfterOpening_ = true;
        longest_ = std::max(longest_, marker.size());
    }
    // The longest word listed has longest_ + 2 bytes, so that index must exist.
    byLength_.resize(longest_ + 3);
    for (std::size_t i = 0; i < markers_.size(); ++i) {
        const std::string& marker = markers_[i];
        const std::size_t size = marker.size();
        const std::size_t allowed = S_AllowedEdits(marker);
        const Candidate candidate{S_ByteMask(marker), static_cast<std::uint32_t>(i),
                                  static_cast<std::uint8_t>(allowed), marker.front()};
        // A marker of 7 bytes with 2 edits is listed under lengths 5 to 9, one of 4 bytes under 4
        // alone.
        for (std::size_t length = size - std::min(size, allowed); length <= size + allowed; ++length)
            byLength_[length].push_back(candidate);
    }
}

bool MarkerSpelling::MayBeginWord(char opening, char next) const {
    return Opens(opening) && next != opening && next != S_CloserOf(opening) &&
           (static_cast<unsigned char>(next) > 32 || blankAfterOpening_);
}

std::string_view MarkerSpelling::WordAt(std::string_view line, std::size_t at) const {
    const char closer = S_CloserOf(line[at]);
    // Counts the opening byte too. `at` must lie inside the line, since line[at] is read
    // unchecked.
    const std::size_t most = std::min(line.size() - at, longest_ + 2);
    if (most > 1 && static_cast<unsigned char>(line[at + 1]) <= 32 && !blankAfterOpening_) return {};
    for (std::size_t i = 1; i < most; ++i) {
        if (line[at + i] == closer) return line.substr(at, i + 1);
        if (line[at + i] == line[at]) return {};  // another opens: this one is no word of its own
    }
    return {};
}

// The view returned points into markers_, so it must not outlive this object. No list for a length
// below 3 has entries, so an empty word never reaches front().
std::string_view MarkerSpelling::Nearest(std::string_view word) const {
    std::string_view best;
    std::size_t bestDistance = std::numeric_limits<std::size_t>::max();
    if (word.size() >= byLength_.size()) return best;
    const std::uint64_t wordMask = S_ByteMask(word);
    for (const Candidate& candidate : byLength_[word.size()]) {
        if (candidate.opening != word.front()) continue;
        const std::size_t allowed = candidate.allowed;
        if (S_MoreBitsThan(wordMask & ~candidate.mask, allowed) ||
            S_MoreBitsThan(candidate.mask & ~wordMask, allowed))
            continue;
        const std::string& marker = markers_[candidate.index];
        const std::size_t d = EditDistance(word, marker, allowed);
        // An exact match overrides a near marker found earlier in the list.
        if (d == 0) return {};
        // EditDistance may return a value past the limit, hence the first test. On a tie the
        // marker given first to the constructor stays.
        if (d <= allowed && d < bestDistance) {
            bestDistance = d;
            best = marker;
        }
    }
    return best;
}

}  // namespace movrel
