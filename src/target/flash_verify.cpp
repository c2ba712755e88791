#include <algorithm>
#include <array>
#include <vector>

#include "app/console.h"
#include "digest/hex.h"
#include "digest/md5.h"
#include "image/file_arg.h"
#include "image/gzip.h"
#include "link/command.h"
#include "link/wire.h"
#include "target/flash_digest.h"
#include "target/flash_read.h"
#include "target/flash_write.h"

namespace tamblor {

namespace {

constexpr MsgId kMsgDigestFailed = 277;
constexpr MsgId kMsgWrongAnswerLength = 278;
constexpr MsgId kMsgCannotOpen = 526;
constexpr MsgId kMsgAddressNeeded = 527;
constexpr MsgId kMsgFileDigest = 529;
constexpr MsgId kMsgFlashDigest = 530;
constexpr MsgId kMsgNotEqual = 531;
constexpr MsgId kMsgEqual = 532;

// The chip's digest of the range; no digest ends the program.
Digest flashDigest(TargetLink& link, std::uint32_t address, std::uint32_t length) {
    bool stub = link.stubRunning;
    if (stub) printText("wait upto %u ms while firmware calculates MD5 hash...", flashDigestTimeoutMs(link, length));
    Digest digest{};
    std::size_t answerLength = 0;
    DigestAnswer answer = requestFlashDigest(link, address, length, digest, answerLength);
    if (stub) printChar('\r');
    if (answer == DigestAnswer::NoReply) fatalMsg(kMsgDigestFailed, static_cast<unsigned>(link.lastError));
    if (answer == DigestAnswer::WrongLength) fatalMsg(kMsgWrongAnswerLength, static_cast<unsigned>(answerLength));
    return digest;
}

}  // namespace

bool verifyFlashArg(TargetLink& link, const char* text, bool& equal) {
    equal = false;
    FileArg file;
    loadFileArg(file, text, flashFileLoad(link));
    if (file.data == nullptr) {
        if ((file.flags & ArgRefused) == 0) printMsgLine(kMsgCannotOpen, file.path);
        return false;
    }
    if ((file.flags & ArgAddrKnown) == 0) {
        printMsgLine(kMsgAddressNeeded);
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
    Digest fileDigest = md5Of(contents);
    char fileText[kMd5HexSize];
    printMsgLine(kMsgFileDigest, md5Hex(fileDigest, fileText), file.path);

    Digest chipDigest = flashDigest(link, file.address, file.length);
    equal = reportFlashDigest(chipDigest, fileDigest, file.address, file.length);
    return true;
}

bool reportFlashDigest(const Digest& chip, const Digest& expected, std::uint32_t address, std::uint32_t length) {
    bool equal = chip == expected;
    char chipText[kMd5HexSize];
    std::string verdict = loadMsg(equal ? kMsgEqual : kMsgNotEqual);
    printMsgLine(kMsgFlashDigest, md5Hex(chip, chipText), static_cast<unsigned>(address),
                 static_cast<unsigned>(address + length - 1), verdict.c_str());
    return equal;
}

}  // namespace tamblor
