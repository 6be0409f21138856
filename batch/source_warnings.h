// The words of a source's warnings as standard error and the window give
// them, in the manner of GNU tools: "notes.txt:12: warning: ...".
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "engine.h"

namespace movrel {

// One line per kept warning, by line and column, without line feeds, the
// source named as `source`; then "<source>: N more warnings" when there
// were more than were kept. Empty when there are none.
std::vector<std::string> SourceWarningLines(std::string_view source, const SourceWarnings& warnings);

// The same lines joined by line feeds, for a tooltip.
std::string SourceWarningText(std::string_view source, const SourceWarnings& warnings);

}  // namespace movrel
