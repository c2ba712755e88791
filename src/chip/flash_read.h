// Reading flash back: the stub's streaming read into a file (compared first
// when the file exists), and the digest comparison of a file with flash.
#pragma once

#include <array>
#include <cstdint>
#include <span>

#include "link/target_link.h"

namespace tamblor {

struct CommandOptions;

constexpr std::uint32_t kReadPacketSize = 1024;
constexpr std::uint32_t kReadPacketsInFlight = 4;
// Streams asked for in a row that confirm nothing more: then the read is given up.
constexpr unsigned kReadPieceTries = 6;

// The read length for an argument that names none.
std::uint32_t defaultReadLength(std::uint32_t address);

// One read_flash argument, "[addr]Llen:file" with the length optional. Only
// data that the chip's digests confirm is saved. False when it failed; the
// action then stops.
[[nodiscard]] bool readFlashArg(TargetLink& link, const char* text);

// One verify_flash argument, "[addr:]file". False when the file could not be
// used (the action then stops); `equal` tells whether the digests matched.
// An ELF file is compared as the image it converts to for the chip (with the
// options' flash settings). A chip that gives no digest ends the program.
[[nodiscard]] bool verifyFlashArg(TargetLink& link, const char* text, const CommandOptions& options, bool& equal);

// The flash digest line of verify_flash ("... = MD5 hash for flash from %X to
// %X, equal, okay."), for the chip's digest of the range against the one
// expected; true when they are equal.
bool reportFlashDigest(const std::array<std::uint8_t, 16>& chip, const std::array<std::uint8_t, 16>& expected,
                       std::uint32_t address, std::uint32_t length);

}  // namespace tamblor
