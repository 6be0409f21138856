// Finds, in a block of source bytes, the lines that by their bytes are an
// end-of-part marker standing alone, so the parts after them can be started
// before the lines ahead are translated. Only a hint: a line found here may
// lie in a block that keeps it from being a marker, and a marker line with
// blanks before it or a zero byte after it is not found.
#pragma once

#include <cstdint>
#include <string_view>
#include <vector>

namespace movrel {

// Appends to `found`, in order, `offset` plus the position after every line of
// `block` that follows a line feed and holds `marker` (not empty) and nothing
// but blanks after it up to its own line feed.
void FindMarkerLines(std::string_view block, std::string_view marker, std::int64_t offset,
                     std::vector<std::int64_t>& found);

}  // namespace movrel
