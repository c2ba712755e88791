#include <algorithm>
#include <array>
#include <optional>
#include <vector>

#include "base/console.h"
#include "base/messages.h"
#include "digest/hex.h"
#include "digest/md5.h"
#include "image/elf2image.h"
#include "image/file_arg.h"
#include "image/segments.h"
#include "image/gzip.h"
#include "link/command.h"
#include "link/wire.h"
#include "chip/flash_digest.h"
#include "chip/flash_range.h"
#include "chip/flash_read.h"
#include "chip/flash_write.h"
#include "chip/registers.h"

namespace tamblor {

namespace {

// The chip's digest of the range; nothing (reported) when it refused one for
// a range past the end of the flash. Any other failure ends the program.
std::optional<Digest> flashDigest(TargetLink& link, std::uint32_t address, std::uint32_t length) {
    bool stub = link.stubRunning;
    if (stub) printText("wait upto %u ms while firmware calculates MD5 hash...", flashDigestTimeoutMs(link, length));
    const DigestAnswer answer = requestFlashDigest(link, address, length);
    if (stub) printChar('\r');
    if (stub && !answer.ok()) newLine();  // the waiting text stays, the failure goes below it
    if (answer.state == DigestState::NoReply && refusedPastEnd(link, address, length)) return std::nullopt;
    if (answer.state == DigestState::NoReply) failRequest(link, msg::DigestFailed, answer.error);
    if (answer.state == DigestState::WrongLength)
        fatalMsg(msg::WrongAnswerLength, static_cast<unsigned>(answer.answerLength));
    return answer.digest;
}

}  // namespace

bool verifyFlashArg(TargetLink& link, const char* text, const CommandOptions& options, bool& equal) {
    equal = false;
    FileArg file;
    loadFileArg(file, text, flashFileLoad(link));
    if (file.data == nullptr) {
        if ((file.flags & ArgRefused) == 0) printMsgLine(msg::CannotOpen, file.path);
        return false;
    }
    if (isElfFile(file.data, file.length) && !convertElfArg(file, nativeImageSettings(options, linkChipId(link))))
        return false;
    if ((file.flags & ArgAddrKnown) == 0) {
        printMsgLine(msg::AddressNeeded);
        return false;
    }
    // A gzip file is compared as write_flash writes it: inflated.
    std::span<const std::uint8_t> contents(file.data, file.length);
    std::vector<std::uint8_t> inflated;
    if ((file.flags & ArgZlib) != 0) {
        GzipProblem problem = inflateConvertedGzip(contents, file.gzipCrc, file.rawLength, inflated);
        if (problem != GzipProblem::None) {
            printLine("Bad gzip file %s: %s", file.path, gzipProblemText(problem).c_str());
            return false;
        }
        contents = inflated;
        file.length = static_cast<std::uint32_t>(inflated.size());
    }
    if (!flashRangeFits(link, file.address, file.length)) return false;
    Digest fileDigest = md5Of(contents);
    char fileText[kMd5HexSize];
    printMsgLine(msg::FileDigest, md5Hex(fileDigest, fileText), file.path);

    std::optional<Digest> chipDigest = flashDigest(link, file.address, file.length);
    if (!chipDigest) return false;
    equal = reportFlashDigest(*chipDigest, fileDigest, file.address, file.length);
    return true;
}

bool reportFlashDigest(const Digest& chip, const Digest& expected, std::uint32_t address, std::uint32_t length) {
    bool equal = chip == expected;
    char chipText[kMd5HexSize];
    std::string verdict = loadMsg((equal ? msg::Equal : msg::NotEqual).id);
    printMsgLine(msg::FlashDigest, md5Hex(chip, chipText), static_cast<unsigned>(address),
                 static_cast<unsigned>(address + length - 1), verdict.c_str());
    return equal;
}

}  // namespace tamblor
