/*
 * Puts the warnings collected for a source into words, one line each, and can join them into a
 * single text. The lines are built in one place and the joined text is made from them, so the two
 * forms cannot drift apart.
 */
#include "source_warnings.h"

#include <algorithm>
#include <cstdio>

#include "engine.h"

namespace movrel {

namespace {

std::string S_What(const SourceWarning& w) {
    // Both texts are escaped before any message is chosen, so each case can insert them as they
    // are.
    const std::string marker = EscapeForDisplay(w.marker);
    const std::string other = EscapeForDisplay(w.other);
    switch (w.kind) {
        case SourceWarningKind::BlockNotClosed:
            return marker + " is not closed before the end of the text";
        case SourceWarningKind::BlockNotClosedInPart:
            return marker + " is not closed before the end of its part";
        case SourceWarningKind::InlineNotClosed:
            return marker + " is not closed on its line";
        case SourceWarningKind::InlineNotClosedInParagraph:
            return marker + " is not closed in its paragraph";
        case SourceWarningKind::CloserAlone:
            return marker + " closes nothing: no " + other + " is open";
        case SourceWarningKind::HeaderPostfixAlone:
            return marker + " ends a line that does not begin with " + other;
        case SourceWarningKind::HeaderClosedByOther:
            return marker + " is closed by " + other;
        case SourceWarningKind::UnknownMarker:
            return "unknown marker " + marker + "; did you mean " + other + "?";
        // Leaves the switch for the formatted message below, which uses the byte and column
        // instead of the markers.
        case SourceWarningKind::InvalidUtf8:
            break;
    }
    // Room enough: the fixed words take 36 characters, and even eight hex digits, ten decimal
    // digits and the terminator bring it to 55.
    char words[64];
    std::snprintf(words, sizeof words, "not valid UTF-8 (byte 0x%02X at column %u)",
                  static_cast<unsigned>(w.byte), static_cast<unsigned>(w.column));
    return words;
}

}  // namespace

std::vector<std::string> SourceWarningLines(std::string_view source, const SourceWarnings& warnings) {
    std::vector<std::string> lines;
    // The lines come in the order of Kept; nothing is sorted here.
    for (const SourceWarning& w : warnings.Kept) {
        lines.push_back(std::string(source) + ":" + std::to_string(w.line) + ": warning: " + S_What(w));
    }
    // With 12 in total and 10 kept, the last line says "2 more warnings". The test also keeps the
    // unsigned subtraction from wrapping.
    if (warnings.Total > warnings.Kept.size()) {
        const std::size_t more = warnings.Total - warnings.Kept.size();
        lines.push_back(std::string(source) + ": " + std::to_string(more) + " more warning" +
                        (more == 1 ? "" : "s"));
    }
    return lines;
}

std::string SourceWarningText(std::string_view source, const SourceWarnings& warnings) {
    std::string text;
    for (const std::string& line : SourceWarningLines(source, warnings)) {
        // The line feed goes before each line but the first, so the text does not end in one.
        if (!text.empty()) text += '\n';
        text += line;
    }
    return text;
}

}  // namespace movrel
