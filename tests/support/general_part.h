// The line loop of one document part as TranslatePart runs it, without its
// plain-line loop: every line the general way (TranslateNextLine). The
// plain-line loop only takes lines faster, so the tests and the fuzzer hold
// it to this.
#pragma once

#include <optional>

#include "conversion_state.h"
#include "inline_translation.h"
#include "part_translation.h"
#include "template_set.h"
#include "text_input.h"

namespace movrel::testing {

template <class AfterLine>
PartEnd GeneralPart(PartState& state, const TemplatesInUse& templates, TextInput& input,
                    AfterLine&& afterLine) {
    while (!input.EndOfFile()) {
        if (const std::optional<PartEnd> end = TranslateNextLine(state, templates, input)) return *end;
        if (afterLine()) return PartEnd::Stopped;
    }
    return FinishPart(state, templates, PartEnd::EndOfInput);
}

}  // namespace movrel::testing
