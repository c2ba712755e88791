// One checked piece of a flash read: the stub's READ_FLASH stream, its
// closing digest compared with the bytes received, and a broken stream
// taken up again from where the chip's digest still confirms it.
#pragma once

#include <cstdint>
#include <span>
#include <string>

#include "base/progress.h"
#include "link/target_link.h"

namespace tamblor {

enum class PieceResult { Ok, Refused, Failed };

// Fills `out` with the flash bytes at `address`, showing them on `progress`
// from `done` bytes on. Refused: the stub declined the request (`reason`
// says why); Failed: the tries ran out (reported).
PieceResult readPiece(TargetLink& link, std::uint32_t address, std::span<std::uint8_t> out, ProgressLine& progress,
                      std::uint64_t done, std::string& reason);

}  // namespace tamblor
