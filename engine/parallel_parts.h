// Translates the document parts of one large source ahead of their turn, on
// helper threads. Every part starts from the same state (no block open, left
// alignment), so a part can be translated as soon as its first line is known:
// helpers look for lines that are likely end-of-part markers and translate
// the parts after them into bodies kept in memory. The converting thread goes
// through the source as on one thread and, where a helper already translated
// the part that begins exactly where its last part ended, takes that body
// instead of translating the part again. Documents are written by the
// converting thread alone, in source order, as on one thread.
#pragma once

#include <cstdint>
#include <memory>

#include "part_translation.h"

namespace movrel {

struct ConversionState;
class TemplateSet;
class TemplatesInUse;
class TextInput;

// What the converting thread does after every translated line, and every
// 10 ms while it waits for a helper: shows progress at `position` (bytes of
// the source consumed), serves the front end, and says whether to stop.
class PartServer {
  public:
    virtual void ShowProgress(std::int64_t position) = 0;
    virtual bool Serve(std::int64_t position) = 0;
    // When a line loop may pass Serve over after a line (none: never).
    virtual const HookIdle* Idle() const = 0;

  protected:
    ~PartServer() = default;
};

// How many helpers PartsAhead::Start starts on this thread: one for each
// processor it may run on (its affinity mask), at most six.
unsigned PartHelperCount();

// True when translating the parts of `input` ahead is expected to pay off:
// a large source whose first block holds end-of-part markers, none too close,
// on a thread that may run on two processors or more.
bool WorthConvertingInParallel(const TemplateSet& templates, const TextInput& input);

class PartsAhead {
  public:
    // Reads `input`, which must stay open, through descriptors of its own,
    // and translates with `templates`, which must outlive the helpers.
    PartsAhead(const TemplatesInUse& templates, const TextInput& input);
    ~PartsAhead();  // stops the helpers and waits for them
    PartsAhead(const PartsAhead&) = delete;
    PartsAhead& operator=(const PartsAhead&) = delete;

    // Starts the helpers; false, with none running, when not one could be started.
    bool Start() noexcept;

    // The next document part of the source, which begins where the last one
    // ended: its body in OutputBuffer, Title and Author as its lines left
    // them, and how it ended, as TranslatePart gives them on one thread.
    PartEnd NextPart(ConversionState& state, PartServer& server);

    // Puts `input`, the one given at construction, where the part that the
    // last NextPart gave begins, so the source can be read on from there
    // without the helpers.
    void MoveToPartStart(TextInput& input) const;

    // The system's words for why the last read of the source failed: the
    // parts are read here, not through the input given at construction.
    const char* ErrorText() const;

    struct Pipeline;  // the unit's own

  private:
    std::unique_ptr<Pipeline> pipeline_;
};

}  // namespace movrel
