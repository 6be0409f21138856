// The character pass over one source line: inline markers become their
// templates, four characters are escaped, free-standing hyphens become dashes,
// long output lines break at a blank, and the line is closed. Also the loop
// that takes the plain lines of a read block through it.
#pragma once

#include <csignal>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "template_set.h"

namespace movrel {

class ByteBuffer;
class TextInput;
struct PartState;
struct PassState;

// When the hook after a line has nothing to do but note where the reading
// stands: the position stays within the `span` bytes from `from` (which share
// the percentage shown), the body is shorter than `bodyBelow` and no stop
// was signalled. A line loop then notes the position in `bytesRead` itself;
// the hook keeps these current each time it runs.
struct HookIdle {
    std::int64_t from = 0;
    std::uint64_t span = 0;  // 0: the hook runs
    std::size_t bodyBelow = 0;
    const volatile std::sig_atomic_t* signal = nullptr;  // never null where the loop looks
    std::int64_t* bytesRead = nullptr;                   // never null where span is not 0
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

// The fastest run scan (template_set.h) this processor has, found once.
RunScan MachineRunScan();

// Whether `scan` is there on this processor and exact for the stops of
// `templates`.
bool RunScanServes(RunScan scan, const TemplateSet& templates);

// The templates in use: a template set with the line pass built once for
// it, the run scan chosen for its stops (the fastest that serves, none above
// the set's RunScanLimit or `limit`), that scan's constants, and the pass
// built for that scan. It is built for the set as it stands: a set changed
// afterwards needs a pass built again. Many threads may translate with one.
class TemplatesInUse {
  public:
    explicit TemplatesInUse(const TemplateSet& templates, RunScan limit = kRunScans.back());
    TemplatesInUse(const TemplatesInUse&) = delete;
    TemplatesInUse& operator=(const TemplatesInUse&) = delete;

    const TemplateSet& Set() const { return set_; }
    RunScan Scan() const { return scan_; }

    // Translates the text at CurrentLine, `length` bytes, into `body` and
    // closes the line with `closing`, or with a line feed while a raw-HTML or
    // preformatted block is open. With `leavesOpen` the line is one of a
    // paragraph of joined lines, whose End a later line stores
    // (OpenFrames::Pending), unless a block stays open.
    void TranslateLineBody(PassState& state, ByteBuffer& body, std::string_view closing, std::size_t length,
                           bool leavesOpen = false) const {
        lineBody_(scanBytes_, set_, state, body, closing, length, leavesOpen);
    }

    // Translates, from the next line of `input` on, the lines that lie whole
    // in its read block, end in LF or CR LF and that no whole-line rule but
    // a header's takes: the lines of the blocks, and prose, empty and header
    // lines outside them, which go into `body` framed as paragraphs of the
    // alignment in force or as headers. Each is read and translated as ReadSourceLine and TranslateLine
    // would, and `afterLine` runs after it. Returns at the first other line,
    // which is left unread.
    PlainLinesEnd TranslatePlainLines(PartState& part, TextInput& input, LineHook afterLine) const {
        return plainLines_(scanBytes_, set_, part, input, afterLine);
    }

    // Room for the constants of the largest scan.
    static constexpr std::size_t kScanBytes = 512;

    using LineBodyPass = void (*)(const void* scan, const TemplateSet&, PassState&, ByteBuffer&,
                                  std::string_view closing, std::size_t length, bool leavesOpen);
    using PlainLinesPass = PlainLinesEnd (*)(const void* scan, const TemplateSet&, PartState&, TextInput&,
                                             LineHook);

  private:
    const TemplateSet& set_;
    RunScan scan_;
    LineBodyPass lineBody_;
    PlainLinesPass plainLines_;
    // The chosen scan, built here once.
    alignas(32) unsigned char scanBytes_[kScanBytes];
};

}  // namespace movrel
