// Deterministic source text for the benchmarks: prose lines of 40 to 200
// characters with the mark-up a writer would use, in the markers of a
// template set, so the figures hold for whatever configuration is measured.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "splitmix64.h"

namespace movrel {
class TemplateSet;
}

namespace movrel::bench {

using Random = testing::SplitMix64;

// The markers of a template set that a source may use; empty ones are never written.
struct Markers {
    std::string emphasis[3][2];  // bold, italic, underline: prefix and postfix
    std::string bigHeader[2];
    std::string header[2];
    std::string alignment[3];  // left, right, center
    std::string endOfPart;
};

Markers MarkersOf(const TemplateSet& templates);

// A paragraph line of about `length` characters: words, some emphasis,
// hyphens, quotes and ampersands.
std::string ProseLine(Random& random, const Markers& markers, std::size_t length);

// A line made mostly of markers, escaped characters and hyphens.
std::string DenseLine(Random& random, const Markers& markers, std::size_t length);

// Source lines up to about `bytes` bytes: prose, empty lines, headers, an
// alignment marker now and then and an end-of-part marker every few thousand
// lines; each line ends with LF or, with `crLf`, CR LF.
std::string SourceText(Random& random, const Markers& markers, std::size_t bytes, bool crLf);

}  // namespace movrel::bench
