// Reading flash back: the stub's streaming read into a file (compared first
// when the file exists), and the digest comparison of a file with flash.
#pragma once

#include <cstdint>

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

}  // namespace tamblor
