/*
 * Times bulk transfers in whole bus frames, so bytes arrive in bursts at frame ends.
 */
#include "usb_bulk.h"

#include <algorithm>

namespace tamblor::sim {

std::uint64_t usbCrossedUs(std::uint64_t startUs, std::uint64_t index) {
    const std::uint64_t frame = startUs / UsbFrameUs + index / UsbFrameBytes + 1;
    return frame * UsbFrameUs;
}

std::size_t usbCarried(std::uint64_t startUs, std::uint64_t nowUs, std::size_t total) {
    if (nowUs <= startUs) return 0;
    // From 2500 to 4000 us, 4 - 2 = 2 frame ends pass, carrying up to 2432 bytes.
    const std::uint64_t frames = nowUs / UsbFrameUs - startUs / UsbFrameUs;
    return std::size_t(std::min<std::uint64_t>(frames * UsbFrameBytes, total));
}

}  // namespace tamblor::sim
