// The smallest operations on a connected chip: one 32-bit register read or
// write, and the three steps of a download into RAM. Failures are fatal and
// show the failed request's error code.
#pragma once

#include <array>
#include <cstdint>

#include "base/console.h"
#include "link/command.h"
#include "link/target_link.h"

namespace tamblor {

constexpr std::uint32_t RAM_BLOCK_SIZE = 6144;  // every RAM download uses this block size
constexpr std::size_t kBeginParamsSize = 16;

// Payload of MEM_BEGIN, and of the flash begin commands.
struct BeginParams {
    std::uint32_t size = 0;        // total bytes that will follow
    std::uint32_t blockCount = 0;  // ceilDiv(size, blockSize)
    std::uint32_t blockSize = 0;
    std::uint32_t address = 0;  // target address of the first byte
};

// Precedes the data of every MEM_DATA block, and of the flash data blocks.
struct BlockHeader {
    std::uint32_t size = 0;      // data bytes behind this header
    std::uint32_t sequence = 0;  // 0 for the first block after a begin command
};

std::array<std::uint8_t, kBeginParamsSize> encodeBeginParams(const BeginParams& params);
std::array<std::uint8_t, kBlockHeaderSize> encodeBlockHeader(const BlockHeader& header);

// Division rounding up, without the overflow of (a + b - 1) / b.
constexpr std::uint32_t ceilDiv(std::uint32_t a, std::uint32_t b) { return a / b + (a % b != 0 ? 1u : 0u); }

// Ends the program with `failure`, the meaning of `code` and the code; when
// the chip has gone silent, with the line that says so instead.
[[noreturn]] void failRequest(const TargetLink& link, Message<const char*, unsigned> failure, ErrorCode code);

std::uint32_t readReg(TargetLink& link, std::uint32_t address);

// READ_REG replies carry no checksum: the word is read until two reads
// agree. Failed: a request went unanswered; Unsteady: the reads never agreed
// (a register that changes by itself). readReg ends the program on either.
enum class WordState { Ok, Failed, Unsteady };
struct WordRead {
    WordState state = WordState::Failed;
    std::uint32_t value = 0;
    ErrorCode error = ErrNone;  // Failed: why
};
[[nodiscard]] WordRead readRegChecked(TargetLink& link, std::uint32_t address);
// Ends the program with the failed read's message and its reason.
[[noreturn]] void failRegisterRead(const TargetLink& link, ErrorCode error);
void writeReg(TargetLink& link, std::uint32_t address, std::uint32_t value, std::uint32_t mask, std::uint32_t delay);

// These end the program when the chip does not acknowledge, so they only
// ever return true; callers still stop on false.
[[nodiscard]] bool memBegin(TargetLink& link, const BeginParams& params);
[[nodiscard]] bool memBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data);
// Entry 0 keeps the chip in its loader; any other entry starts the code there.
[[nodiscard]] bool memFinish(TargetLink& link, std::uint32_t entry);

// The same steps without ending the program: no reply, with its reason, when
// the chip did not acknowledge. A download that failed is begun again.
[[nodiscard]] Reply tryMemBegin(TargetLink& link, const BeginParams& params);
[[nodiscard]] Reply tryMemBlock(TargetLink& link, const BlockHeader& header, const std::uint8_t* data);
[[noreturn]] void failMemBegin(const TargetLink& link, ErrorCode error);
[[noreturn]] void failMemBlock(const TargetLink& link, ErrorCode error);
[[noreturn]] void failMemEnd(const TargetLink& link, ErrorCode error);
// MEM_END with an entry, sent once (the loader jumps after its answer).
[[nodiscard]] Reply tryStartCode(TargetLink& link, std::uint32_t entry);

}  // namespace tamblor
