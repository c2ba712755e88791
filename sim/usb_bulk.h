// The chip's USB-Serial-JTAG as a line: full-speed USB bulk transfers, 64-byte packets in 1 ms
// frames, at most 19 of them a frame. The host's controller holds bytes back while the chip's
// 64-byte FIFO is full, so none is ever lost, and the rate either side sets changes nothing.
#pragma once

#include <cstddef>
#include <cstdint>

namespace tamblor::sim {

inline constexpr std::size_t UsbPacketBytes = 64;
inline constexpr std::uint64_t UsbFrameUs = 1000;
inline constexpr std::size_t UsbPacketsPerFrame = 19;
inline constexpr std::size_t UsbFrameBytes = UsbPacketBytes * UsbPacketsPerFrame;
// The rate at which a UART's 10 bit times a byte carry what the bus carries: what the line's
// wire times (the benchmark's limit) count on this port, whatever rate either side set.
inline constexpr std::uint32_t UsbLineBaud = UsbFrameBytes * 10 * (1000000 / UsbFrameUs);

// When byte `index` of a transfer that began at `startUs` has crossed: at the end of the frame
// that carries its packet, frames counted from the bus's own 1 ms start-of-frame ticks.
std::uint64_t usbCrossedUs(std::uint64_t startUs, std::uint64_t index);

// How many of `total` bytes that began crossing at `startUs` have crossed by `nowUs`.
std::size_t usbCarried(std::uint64_t startUs, std::uint64_t nowUs, std::size_t total);

}  // namespace tamblor::sim
