// SLIP framing (RFC 1055 byte values) as the chip's loader and stub speak it.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <vector>

#include "link/target_link.h"
#include "protocol/loader_protocol.h"

namespace tamblor {

// SLIP_END, SLIP_ESC and their escapes: protocol/loader_protocol.h.

// In/out flags of slipRead: the caller sets the expectations, the reader
// clears those it met and adds the outcome.
// A hunt that finds no frame end in this many bytes gives up (a framing error): a peer that
// talks without pause (an application's log, a server's noise) cannot hold the reader for ever.
constexpr std::size_t kSlipMaxHuntBytes = 8192;

using SlipFlags = std::uint8_t;
constexpr SlipFlags SlipComplete = 0x01;      // all wanted bytes stored
constexpr SlipFlags SlipHunt = 0x02;          // skip everything up to a C0 first
constexpr SlipFlags SlipExpectStart = 0x04;   // a C0 may come first and is consumed
constexpr SlipFlags SlipExpectEnd = 0x08;     // a C0 must follow the wanted bytes
constexpr SlipFlags SlipTimedOut = 0x10;      // a byte did not come in time
constexpr SlipFlags SlipFramingError = 0x20;  // bad escape, or no start where nothing was wanted

// Why a read that did not come out complete and ended failed: a time-out, or a damaged frame.
ErrorCode slipFailure(SlipFlags flags);

// The frame for `data`: C0, the escaped bytes, C0.
std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> data);

// The number of bytes slipEncode makes of `data`.
std::size_t slipFramedLength(std::span<const std::uint8_t> data);

// How many bytes from the start of `data` escape into at most `budget` bytes on the line.
std::size_t slipFitting(std::span<const std::uint8_t> data, std::size_t budget);

// Sends one complete frame; false when a byte could not be written.
[[nodiscard]] bool slipWrite(TargetLink& link, std::span<const std::uint8_t> data);

// Reads at most `wanted` decoded bytes into `out`; returns how many it stored.
std::size_t slipRead(TargetLink& link, std::uint8_t* out, std::size_t wanted, SlipFlags& flags);

// Sends a request packet as one frame: its 8-byte header and the payload
// length the header names.
[[nodiscard]] bool sendPacket(TargetLink& link, std::span<const std::uint8_t> packet);

}  // namespace tamblor
