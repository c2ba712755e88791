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

constexpr unsigned kStubDigestBytesPerMs = 256;  // the stub hashes about this fast
constexpr unsigned kStubDigestBaseMs = 100;
constexpr std::size_t kRomDigestTextLength = 2 * kMd5Size;  // the ROM sends hexadecimal text

}  // namespace

// The chip's digest of the range. The stub sends 16 raw bytes, a ROM loader
// 32 hexadecimal characters; both are followed by the link's status trailer.
// No digest ends the program.
std::array<std::uint8_t, kMd5Size> flashDigest(TargetLink& link, std::uint32_t address, std::uint32_t length,
                                               bool announceWait) {
    std::uint8_t payload[16] = {};
    putU32(payload, address);
    putU32(payload + 4, length);
    bool stub = link.stubRunning;
    unsigned timeout = stub ? length / kStubDigestBytesPerMs + kStubDigestBaseMs : kRomMd5TimeoutMs;
    announceWait = announceWait && stub;
    if (announceWait) printText("wait upto %u ms while firmware calculates MD5 hash...", timeout);
    std::optional<Response> reply = command(link, SPI_FLASH_MD5, payload, 0, timeout, true);
    if (announceWait) printChar('\r');
    if (!reply) fatalMsg(kMsgDigestFailed, static_cast<unsigned>(link.lastError));
    std::span<const std::uint8_t> answer = reply->payload();
    std::size_t digestLength = stub ? kMd5Size : kRomDigestTextLength;
    if (answer.size() != digestLength + link.statusLength)
        fatalMsg(kMsgWrongAnswerLength, static_cast<unsigned>(answer.size()));
    std::array<std::uint8_t, kMd5Size> digest{};
    if (stub) {
        std::copy_n(answer.begin(), kMd5Size, digest.begin());
    } else {
        std::string_view text(reinterpret_cast<const char*>(answer.data()), kRomDigestTextLength);
        (void)md5FromHex(digest, text);  // anything but hexadecimal digits simply compares unequal
    }
    return digest;
}

bool compareWithFlash(TargetLink& link, std::uint32_t address, std::span<const std::uint8_t> data) {
    Md5 md5;
    md5.init();
    md5.update(data.data(), data.size());
    std::array<std::uint8_t, kMd5Size> expected{};
    md5.digest(expected);
    std::array<std::uint8_t, kMd5Size> chipDigest = flashDigest(link, address, static_cast<std::uint32_t>(data.size()), false);
    bool equal = chipDigest == expected;
    char chipText[kMd5HexSize];
    std::string verdict = loadMsg(equal ? kMsgEqual : kMsgNotEqual);
    printMsgLine(kMsgFlashDigest, md5Hex(chipDigest, chipText), static_cast<unsigned>(address),
                 static_cast<unsigned>(address + data.size() - 1), verdict.c_str());
    return equal;
}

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
    Md5 md5;
    md5.init();
    md5.update(contents.data(), contents.size());
    std::array<std::uint8_t, kMd5Size> fileDigest{};
    md5.digest(fileDigest);
    char fileText[kMd5HexSize];
    printMsgLine(kMsgFileDigest, md5Hex(fileDigest, fileText), file.path);

    std::array<std::uint8_t, kMd5Size> chipDigest = flashDigest(link, file.address, file.length, true);
    equal = chipDigest == fileDigest;
    char chipText[kMd5HexSize];
    std::string verdict = loadMsg(equal ? kMsgEqual : kMsgNotEqual);
    printMsgLine(kMsgFlashDigest, md5Hex(chipDigest, chipText), static_cast<unsigned>(file.address),
                 static_cast<unsigned>(file.address + file.length - 1), verdict.c_str());
    return true;
}

}  // namespace tamblor
