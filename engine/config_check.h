// Diagnostics for a configuration file: listens to LoadTemplates as it reads
// the file and tells, line by line, what the loader passes over in silence,
// so a user can see why a template is not what the file seems to say. There
// is one reader of the file, so what is told is what a conversion gets. Also
// the visible form of a loaded template set.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "template_set.h"

namespace movrel {

enum class ConfigIssue : std::uint8_t {
    CannotOpen,       // the file is missing or unreadable
    LineDropped,      // a content line would take its slot past capacity; left out whole
    LineFeedDropped,  // the closing line's line feed would take its slot past capacity
    LineCut,          // an Author.Default line longer than the slot, cut
    NeverClosed,      // a section still open at the end of the file
    UnknownName,      // a bracketed name outside the sections that is no section name
    StrayClosing,     // a closing line outside the sections
    TagAsContent,     // a line inside a section that looks like a tag, taken as content
    Missing,          // a section that does not occur
    Repeated,         // a section that occurs again and adds to its slot (a note)
    EmptyLineMarker,  // a whole-line marker that is empty and so matches every empty line
    UnendingBlock,    // a block that can be opened but has no marker that ends it
    ShadowedMarker,   // an inline marker that an earlier one always beats
    NoDash,           // no Dash text: hyphens become the byte 150
    IdleBlockDash,    // a Preformat.Dash that no block uses: empty, or no block can open (a note)
    PartialList,      // lists of a kind given without the texts that close them or mark their items
    ListFromOne,      // a List.Number.Begin without "$start": every list counts from 1 (a note)
    LinkNowhere,      // a Link without "$url": the links lead nowhere
};

struct ConfigFinding {
    ConfigIssue issue;
    bool warning;      // false for a note, which does not fail a check
    std::size_t line;  // 1-based; 0 when the finding concerns no one line
    int section;       // index into kSections, or -1
    std::string message;
};

// Reads the configuration file at `path` and returns its findings in the
// order of the lines they concern, the whole-file findings last.
std::vector<ConfigFinding> CheckConfig(const char* path);

// The same findings of a load that `load` makes into `templates` with the
// listener it is given (a batch's, so that the file is read once at its
// start). `load` returns what LoadTemplates returns, with errno set alike.
std::vector<ConfigFinding> CheckConfigWith(TemplateSet& templates,
                                           const std::function<bool(LoadListener& listener)>& load);

bool HasWarnings(const std::vector<ConfigFinding>& findings);

// The section name closest to `name` when it is close enough to be a slip
// (letter case ignored), else an empty view.
std::string_view NearestSectionName(std::string_view name);

// `text` with control bytes, backslashes, double quotes and bytes that are no
// part of a valid UTF-8 sequence written as C escapes.
std::string EscapeForDisplay(std::string_view text);

// One line per slot in declared order: name, length, capacity and the escaped content.
std::string DescribeTemplates(const TemplateSet& templates);

}  // namespace movrel
