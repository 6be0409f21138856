#include "part_search.h"

#include <cstring>

#include "text_helpers.h"

namespace movrel {

void FindMarkerLines(std::string_view block, std::string_view marker, std::int64_t offset,
                     std::vector<std::int64_t>& found) {
    // A marker line needs a line feed before it and a byte of its own.
    if (marker.empty() || block.size() < 2) return;
    const char* const begin = block.data();
    const char* const end = begin + block.size();
    // `at` is a line feed; the line after it is checked.
    const auto check = [&](const char* at) {
        const char* q = at + 1;
        if (static_cast<std::size_t>(end - q) < marker.size() ||
            std::memcmp(q, marker.data(), marker.size()) != 0) {
            return;
        }
        q += marker.size();
        while (q < end && *q != '\n' && IsBlank(*q)) ++q;
        if (q < end && *q == '\n') found.push_back(offset + (q + 1 - begin));
    };
    // The marker's first byte is looked for, not the line feed before it: a
    // marker begins with punctuation more often than prose does.
    for (const char* p = begin + 1; p < end;) {
        const void* head = std::memchr(p, marker[0], static_cast<std::size_t>(end - p));
        if (head == nullptr) break;
        const char* const at = static_cast<const char*>(head);
        if (at[-1] == '\n') check(at - 1);
        p = at + 1;
    }
}

}  // namespace movrel
