#include <algorithm>
#include <cstdio>
#include <string>

#include "base/console.h"
#include "base/messages.h"
#include "base/progress.h"
#include "image/file_arg.h"
#include "image/segments.h"
#include "link/command.h"
#include "link/wire.h"
#include "chip/pending_file.h"
#include "chip/ram_download.h"
#include "chip/registers.h"
#include "chip/chip_actions.h"

namespace tamblor {

namespace {
constexpr const char* kUnsteadyWord = "The word at %#x read differently every time; nothing saved";

// Reads the range word by word into a new file, with its progress line. The
// file and its room come first: a disk that cannot hold the range fails
// before anything is read. The last word gives only the bytes asked for.
bool dumpRange(TargetLink& link, const FileArg& file) {
    PendingFile out;
    if (!out.open(file.path) || !out.reserve(file.length)) {
        printMsgLine(msg::CannotCreateOutput, file.path, out.error().c_str());
        return false;
    }
    char label[48];
    std::snprintf(label, sizeof label, "Reading memory at 0x%x", static_cast<unsigned>(file.address));
    ProgressLine progress = startProgress(label, file.length);
    // A 64-bit offset, so that a range reaching the top of the address space ends.
    for (std::uint64_t offset = 0; offset < file.length; offset += 4) {
        auto at = static_cast<std::uint32_t>(offset);
        const WordRead read = readRegChecked(link, file.address + at);
        if (read.state != WordState::Ok) {
            endProgress(progress, ProgressEnd::Clear);
            if (read.state == WordState::Failed)
                printMsgLine(msg::ReadFailed, reasonText(read.error).c_str(), static_cast<unsigned>(read.error));
            else printLine(kUnsteadyWord, static_cast<unsigned>(file.address + at));
            return false;
        }
        std::uint8_t word[4];
        putU32(word, read.value);
        out.write(word, static_cast<std::size_t>(std::min<std::uint64_t>(sizeof word, file.length - offset)));
        showProgress(progress, offset + 4);
    }
    endProgress(progress, ProgressEnd::Keep);
    if (!out.commit()) {
        printMsgLine(msg::CannotSaveOutput, file.path, out.error().c_str());
        return false;
    }
    return true;
}

// Why an argument without both an address and a length names no range.
void reportNoRange(const char* arg) {
    if (std::string problem = lengthPrefixProblem(arg); !problem.empty())
        printMsgLine(msg::BadLength, arg, problem.c_str());
    else printLine("Neither address nor length given at %s", arg);
}

}  // namespace

bool runLoadRam(TargetLink& link, CommandOptions& options, ActionArgs args) {
    printText("RAM load\n");
    for (const char* arg : args) {
        // Reported; starting what did load, or staying with a half-loaded
        // program, would both be a guess.
        if (!forEachSegment(arg, loadRamSegment, &link, &options.entryAddress)) return false;
    }
    printLine("All segments done, executing at %08x", static_cast<unsigned>(options.entryAddress));
    return memFinish(link, options.entryAddress);
}

bool runDumpMem(TargetLink& link, CommandOptions&, ActionArgs args) {
    bool ok = true;
    for (const char* arg : args) {
        FileArg file;
        loadFileArg(file, arg, FileLoad{.use = FileUse::NewFile});
        if ((file.flags & ArgRefused) != 0) {
            ok = false;  // reported
        } else if ((file.flags & ArgExists) != 0) {
            printLine("Won't overwrite file %s!", file.path);
            ok = false;
        } else if ((file.flags & ArgAddrKnown) != 0 && (file.flags & ArgLengthKnown) != 0) {
            if (!dumpRange(link, file)) ok = false;
        } else {
            reportNoRange(arg);
            ok = false;
        }
        releaseFileArg(file);
    }
    if (ok) printLine("Done!");  // after a failure the failure's line is the last word
    return ok;
}

}  // namespace tamblor
