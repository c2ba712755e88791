#include "link/slip.h"

#include <algorithm>

#include "link/port.h"
#include "link/wire.h"

namespace tamblor {

std::size_t slipFramedLength(std::span<const std::uint8_t> data) {
    std::size_t length = data.size() + 2;  // the two frame ends
    for (std::uint8_t b : data) length += (b == SLIP_END || b == SLIP_ESC) ? 1 : 0;
    return length;
}

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame;
    frame.reserve(data.size() + data.size() / 8 + 2);
    frame.push_back(SLIP_END);
    for (std::uint8_t b : data) {
        if (b == SLIP_END) {
            frame.push_back(SLIP_ESC);
            frame.push_back(SLIP_ESC_END);
        } else if (b == SLIP_ESC) {
            frame.push_back(SLIP_ESC);
            frame.push_back(SLIP_ESC_ESC);
        } else {
            frame.push_back(b);
        }
    }
    frame.push_back(SLIP_END);
    return frame;
}

bool slipWrite(TargetLink& link, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame = slipEncode(data);
    return writeBytes(link, frame.data(), frame.size());
}

std::size_t slipRead(TargetLink& link, std::uint8_t* out, std::size_t wanted, SlipFlags& flags) {
    std::size_t count = 0;
    if (flags & SlipHunt) {
        for (std::size_t hunted = 0;; ++hunted) {
            if (hunted == kSlipMaxHuntBytes) {
                recordError(link, ErrInvalidMessage);
                flags |= SlipFramingError;
                return count;
            }
            int b = readByte(link);
            if (b < 0) {
                flags |= SlipTimedOut;
                return count;
            }
            if (b == SLIP_END) break;
        }
        flags &= ~SlipHunt;
    }
    int pending = -1;  // a first byte that turned out to be data
    if (flags & SlipExpectStart) {
        int b = readByte(link);
        if (b < 0) {
            flags |= SlipTimedOut;
            return count;
        }
        if (b == SLIP_END) {
            flags &= ~SlipExpectStart;
        } else if (wanted != 0) {
            pending = b;
        } else {
            recordError(link, ErrInvalidMessage);
            flags |= SlipFramingError;
            return 0;
        }
    }
    while (count < wanted) {
        int b = pending >= 0 ? pending : readByte(link);
        pending = -1;
        if (b < 0) {
            flags |= SlipTimedOut;
            return count;
        }
        if (b == SLIP_END) {  // the frame ended early
            flags &= ~SlipExpectEnd;
            return count;
        }
        if (b == SLIP_ESC) {
            int e = readByte(link);
            if (e < 0) {
                flags |= SlipTimedOut;
                return count;
            }
            if (e == SLIP_ESC_END) {
                b = SLIP_END;
            } else if (e == SLIP_ESC_ESC) {
                b = SLIP_ESC;
            } else {
                recordError(link, ErrInvalidMessage);
                flags |= SlipFramingError;
                return count;
            }
        }
        out[count++] = static_cast<std::uint8_t>(b);
    }
    // A missing terminator (another byte, or none in time) leaves the bit set
    // for the caller to see; a time-out has recorded its own code already.
    if ((flags & SlipExpectEnd) && readByte(link) == SLIP_END) flags &= ~SlipExpectEnd;
    flags |= SlipComplete;
    return count;
}

bool sendPacket(TargetLink& link, std::span<const std::uint8_t> packet) {
    constexpr std::size_t kHeader = 8;
    std::size_t length = packet.size() < kHeader ? packet.size() : kHeader + getU16(packet.data() + 2);
    return slipWrite(link, packet.first(std::min(length, packet.size())));
}

}  // namespace tamblor
