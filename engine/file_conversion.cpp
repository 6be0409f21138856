#include "file_conversion.h"

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstring>
#include <string>
#include <string_view>

#include "conversion_state.h"
#include "document_writer.h"
#include "parallel_parts.h"
#include "part_translation.h"
#include "template_set.h"
#include "text_input.h"

namespace movrel {

namespace {

constexpr const char* kExtension = ".htm";
// The line buffer's first block: it grows as long lines need it, so memory
// follows the longest line, not the size of the source.
constexpr std::size_t kLineReservation = std::size_t{1} << 16;

// Both buffers exist only during one conversion, whichever way it ends.
struct S_BufferRelease {
    ConversionState& state;
    ~S_BufferRelease() {
        state.LineBuffer.Release();
        state.OutputBuffer.Release();
        state.CurrentLine = nullptr;
    }
};

void S_UpdateProgress(ConversionState& state, const TextInput& input) {
    state.BytesRead = input.Position();
    // A file that grew while read would pass 100; the window treats 100 as done.
    state.ProgressPercent =
        state.FileSize > 0
            ? static_cast<std::int32_t>(std::min<std::int64_t>(state.BytesRead * 100 / state.FileSize, 100))
            : 100;
}

// Only a file that is no regular file fails to open without an error number.
std::string S_OpenFailure(int error) {
    return error != 0 ? std::strerror(error) : "not a regular file";
}

}  // namespace

void ConvertFile(ConversionState& state, TemplateSet& templates, const char* sourcePath,
                 const char* outputBase, PartWorkers workers, const char* configPath) {
    state.FaultReason.clear();
    errno = 0;
    if (!LoadTemplates(templates, state, configPath, true)) {
        // The result line stays the one users know, whichever file was asked for.
        SetStatus(state, "Fault: Reading default config (movreld.txt) file");
        SetFaultReason(state, configPath, S_OpenFailure(errno));
        return;
    }
    S_BufferRelease release{state};
    const auto memoryFault = [&] {
        SetStatus(state, "Fault: Memory allocation");
        SetFaultReason(state, sourcePath, ENOMEM);
    };
    if (!state.OutputBuffer.Reserve(ConversionState::OutputCapacity + 1)) {
        memoryFault();
        return;
    }
    state.OutputBuffer.Clear();
    state.ProgressPercent = 0;
    state.BytesRead = 0;
    state.HtmlMode = false;
    state.PreformatMode = false;
    state.Alignment = kAlignLeft;
    state.StopRequested = false;

    TextInput input;
    if (!input.Open(sourcePath)) {
        SetStatus(state, "Fault: Reading ", sourcePath);
        SetFaultReason(state, sourcePath, input.ErrorText());
        return;
    }
    state.FileSize = input.FileSize();
    const auto lineReservation =
        static_cast<std::size_t>(std::min<std::int64_t>(state.FileSize + 1, kLineReservation));
    if (!state.LineBuffer.Reserve(lineReservation)) {
        memoryFault();
        return;
    }
    const std::string base = outputBase;
    const FileIdentity source{input.Device(), input.Inode(), sourcePath};
    const bool several = workers == PartWorkers::Several ||
                         (workers == PartWorkers::Automatic && WorthConvertingInParallel(templates, input));
    if (several && ConvertPartsInParallel(state, templates, input, sourcePath, base, kExtension, source)) {
        return;
    }
    unsigned partIndex = 0;
    bool writeFailed = false;
    const auto writePart = [&] {
        if (!WriteDocument(state, templates, base, partIndex, kExtension, &source)) {
            SetStatus(state, "Fault: Writing ", base);
            writeFailed = true;
        }
    };
    const auto afterLine = [&] {
        S_UpdateProgress(state, input);
        if (state.ProcessMessages != nullptr) state.ProcessMessages(state.ProcessMessagesContext);
        return state.StopRequested;
    };

    for (;;) {
        StartPart(state);
        const PartEnd end = TranslatePart(state, templates, input, afterLine);
        if (end == PartEnd::Marker) {
            writePart();
            ++partIndex;
            continue;
        }
        if (end == PartEnd::EndOfInput) break;
        if (end == PartEnd::ReadFault) {
            SetStatus(state, "Fault: Reading ", sourcePath);
            SetFaultReason(state, sourcePath, input.ErrorText());
        } else if (end == PartEnd::MemoryFault) {
            memoryFault();
        } else {
            // The part in hand is dropped; a writing fault of this file stays its result.
            state.StopRequested = false;
            if (!writeFailed) SetStatus(state, "Stopped");
        }
        return;
    }

    writePart();
    input.Close();
    if (writeFailed) return;
    if (partIndex == 0) {
        SetStatus(state, "Ok");
    } else {
        SetStatus(state, "Ok (split to " + std::to_string(partIndex + 1) + " files)");
    }
}

}  // namespace movrel
