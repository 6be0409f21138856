#include "conversion_state.h"

#include <algorithm>
#include <cstring>

namespace movrel {

void SetStatus(ConversionOutcome& outcome, std::string_view message, std::string_view detail) {
    const std::size_t first = std::min(message.size(), kStatusCapacity);
    const std::size_t second = std::min(detail.size(), kStatusCapacity - first);
    // An empty view may have no bytes behind it at all, which memcpy must not be given.
    if (first > 0) std::memcpy(outcome.StatusText, message.data(), first);
    if (second > 0) std::memcpy(outcome.StatusText + first, detail.data(), second);
    outcome.StatusText[first + second] = '\0';
}

void SetResult(ConversionOutcome& outcome, ResultKind result, std::string_view message,
               std::string_view detail) {
    outcome.Result = result;
    SetStatus(outcome, message, detail);
}

void SetFaultReason(ConversionOutcome& outcome, std::string_view path, std::string_view words) {
    outcome.FaultReason.assign(path).append(": ").append(words);
}

void SetFaultReason(ConversionOutcome& outcome, std::string_view path, int error) {
    SetFaultReason(outcome, path, std::strerror(error));
}

void SetName(char (&name)[kNameCapacity + 1], const char* text) {
    const std::size_t length = strnlen(text, kNameCapacity);
    std::memcpy(name, text, length);
    name[length] = '\0';
}

void SourceWarnings::Keep(SourceWarning warning) {
    // In the order they are told: by line, and on one line as they came, so
    // that the ones a full list gives way for are the last in that order.
    const auto at =
        std::upper_bound(Kept.begin(), Kept.end(), warning.line,
                         [](std::int64_t line, const SourceWarning& kept) { return line < kept.line; });
    Kept.insert(at, std::move(warning));
    if (Kept.size() > kKept) Kept.pop_back();
    lastKept_ = Kept.back().line;
}

void SourceWarnings::Merge(SourceWarnings&& part, std::int64_t lineOffset) {
    const std::size_t total = Total + part.Total;
    for (SourceWarning& warning : part.Kept) {
        warning.line += lineOffset;
        if (Count(warning.line)) Keep(std::move(warning));
    }
    Total = total;
    part.Clear();
}

}  // namespace movrel
