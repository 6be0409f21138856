#include "conversion_state.h"

#include <algorithm>
#include <cstring>

namespace movrel {

ConversionState State;

void SetStatus(ConversionState& state, std::string_view message, std::string_view detail) {
    const std::size_t first = std::min(message.size(), kStatusCapacity);
    const std::size_t second = std::min(detail.size(), kStatusCapacity - first);
    // An empty view may have no bytes behind it at all, which memcpy must not be given.
    if (first > 0) std::memcpy(state.StatusText, message.data(), first);
    if (second > 0) std::memcpy(state.StatusText + first, detail.data(), second);
    state.StatusText[first + second] = '\0';
}

void SetResult(ConversionState& state, ConversionResult result, std::string_view message,
               std::string_view detail) {
    state.Result = result;
    SetStatus(state, message, detail);
}

void SetFaultReason(ConversionState& state, std::string_view path, std::string_view words) {
    state.FaultReason.assign(path).append(": ").append(words);
}

void SetFaultReason(ConversionState& state, std::string_view path, int error) {
    SetFaultReason(state, path, std::strerror(error));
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

std::size_t NoLineForLackOfMemory(ConversionState& state) {
    ByteBuffer& line = state.LineBuffer;
    if (line.Capacity() > 0) line.Data()[0] = '\0';
    state.CurrentLine = line.Capacity() > 0 ? line.Data() : nullptr;
    return 0;
}

}  // namespace movrel
