// Reading flash back: the stub's streaming read into a file (compared first
// when the file exists), and the digest comparison of a file with flash.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/target_link.h"

namespace tamblor {

constexpr std::uint32_t kReadPacketSize = 1024;
constexpr std::uint32_t kReadPacketsInFlight = 4;
constexpr std::uint32_t kAckPastImage = 0xDEADBEEF;  // acknowledges packets behind a detected image
constexpr std::uint8_t kErasedByte = 0xFF;            // stands for bytes an aborted read never got

// The read length for an argument that names none.
std::uint32_t defaultReadLength(std::uint32_t address);

// One read_flash argument, "[addr]Llen:file" with the length optional. False
// when it failed; the action then stops.
[[nodiscard]] bool readFlashArg(TargetLink& link, const char* text);

// One verify_flash argument, "[addr:]file". False when the file could not be
// used (the action then stops); `equal` tells whether the digests matched.
// A chip that gives no digest ends the program.
[[nodiscard]] bool verifyFlashArg(TargetLink& link, const char* text, bool& equal);

// The chip's MD5 of a flash range (through the stub, or the ROM loader's hex
// text); no digest ends the program. `announceWait`: say how long the stub may take.
std::array<std::uint8_t, 16> flashDigest(TargetLink& link, std::uint32_t address, std::uint32_t length,
                                         bool announceWait);

// Compares `data` with the flash at `address` by MD5 and prints the flash
// digest line with its verdict; true when they are equal.
[[nodiscard]] bool compareWithFlash(TargetLink& link, std::uint32_t address, std::span<const std::uint8_t> data);

}  // namespace tamblor
