// The character pass over one source line: inline markers become their
// templates, four characters are escaped, free-standing hyphens become dashes,
// long output lines break at a blank, and the line is closed.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

namespace movrel {

struct ConversionState;
class TemplateSet;
class TextInput;
enum class RunScan : std::uint8_t;

// What a line loop runs after every translated line: true asks it to stop.
struct LineHook {
    bool (*call)(void* context);
    void* context;
    bool operator()() const { return call(context); }
};

enum class PlainLinesEnd {
    OtherLine,  // the next line is for the general path, or no line is ready
    Stopped,    // the hook asked to stop
    MemoryFault,
};

// Translates, from the next line of `input` on, the lines that lie whole in
// its read block, end in LF or CR LF and that none of the whole-line rules
// take: the lines of the blocks, and prose and empty lines outside them,
// which go into the body framed as paragraphs of the alignment in force.
// Each is read and translated as ReadSourceLine and TranslateLine would, and
// `afterLine` runs after it. Returns at the first other line, which is left
// unread.
PlainLinesEnd TranslatePlainLines(ConversionState& state, const TemplateSet& templates, TextInput& input,
                                  LineHook afterLine);

// Translates the text at CurrentLine into the body and closes the line with
// `closing`, or with a line feed while a raw-HTML or preformatted block is open.
void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing);

// The same for a CurrentLine whose text is known to be `length` bytes long.
void TranslateLineBody(ConversionState& state, const TemplateSet& templates, std::string_view closing,
                       std::size_t length);

// The fastest run scan (template_set.h) this processor has, found once.
RunScan MachineRunScan();

// Whether `scan` is there on this processor and exact for the stops of
// `templates`; a conversion takes the fastest that is (TemplateSet::Scan).
bool RunScanServes(RunScan scan, const TemplateSet& templates);

// TranslateLineBody through the given scan, so that tests reach each one
// whatever the templates; a scan that does not serve gives way to the table.
void TranslateLineBodyWith(RunScan scan, ConversionState& state, const TemplateSet& templates,
                           std::string_view closing, std::size_t length);

}  // namespace movrel
