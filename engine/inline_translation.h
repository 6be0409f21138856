// The character pass over one source line: inline markers become their
// templates, four characters are escaped, free-standing hyphens become dashes,
// long output lines break at a blank, and the line is closed.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string_view>

namespace movrel {

struct ConversionState;
class TemplateSet;
class TextInput;
enum class RunScan : std::uint8_t;

// When the hook after a line has nothing to do but note where the reading
// stands: the position stays within the `span` bytes from `from` (which share
// the percentage shown), the body is shorter than `bodyBelow` and no stop
// was signalled. A line loop then sets BytesRead itself; the hook keeps
// these current each time it runs.
struct HookIdle {
    std::int64_t from = 0;
    std::uint64_t span = 0;  // 0: the hook runs
    std::size_t bodyBelow = 0;
    const volatile std::sig_atomic_t* signal = nullptr;  // never null where the loop looks
};

// What a line loop runs after every translated line: true asks it to stop.
// Where `idle` is given, the loop passes the call over while it says so.
struct LineHook {
    bool (*call)(void* context);
    void* context;
    const HookIdle* idle = nullptr;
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
