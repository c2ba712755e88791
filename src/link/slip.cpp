/*
 * Turns byte spans into SLIP frames and takes frames off the line again, a byte at a time through
 * readByte. Sending goes from sendPacket through slipWrite to slipEncode, and the finished frame
 * leaves in one writeBytes call. slipRead keeps no state between calls except the caller's flags,
 * so a frame can be read in pieces by setting the start and end expectations only where they
 * apply.
 */
#include "link/slip.h"

#include <algorithm>

#include "link/port.h"
#include "link/wire.h"

namespace tamblor {

namespace {

// The bytes one byte of data takes on the line.
std::size_t escapedSize(std::uint8_t b) { return b == SLIP_END || b == SLIP_ESC ? 2 : 1; }

}  // namespace

std::size_t slipFramedLength(std::span<const std::uint8_t> data) {
    std::size_t length = 2;  // the two frame ends
    for (std::uint8_t b : data) length += escapedSize(b);
    return length;
}

// The budget covers escaped data only, without the two frame ends, and an escape pair is never
// split: for C0 01, a budget of 1 takes nothing, 2 takes the C0 alone and 3 takes both.
std::size_t slipFitting(std::span<const std::uint8_t> data, std::size_t budget) {
    std::size_t taken = 0, wire = 0;
    for (; taken < data.size() && wire + escapedSize(data[taken]) <= budget; ++taken) wire += escapedSize(data[taken]);
    return taken;
}

std::vector<std::uint8_t> slipEncode(std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame;
    // Room for one escape in eight bytes; data with more of them just makes the vector grow.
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

ErrorCode slipFailure(SlipFlags flags) { return (flags & SlipTimedOut) ? ErrReadTimeout : ErrInvalidMessage; }

bool slipWrite(TargetLink& link, std::span<const std::uint8_t> data) {
    std::vector<std::uint8_t> frame = slipEncode(data);
    return writeBytes(link, frame.data(), frame.size());
}

std::size_t slipRead(TargetLink& link, std::uint8_t* out, std::size_t wanted, SlipFlags& flags) {
    std::size_t count = 0;
    // SlipHunt is cleared only once a C0 is found, and that C0 is consumed. With SlipExpectStart
    // also set, a second C0 directly after it is taken as the start, not as an empty frame.
    if (flags & SlipHunt) {
        for (std::size_t hunted = 0;; ++hunted) {
            if (hunted == kSlipMaxHuntBytes) {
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
        // SlipComplete stays unset here, so the short count is not mistaken for a full read.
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
                flags |= SlipFramingError;
                return count;
            }
        }
        out[count++] = static_cast<std::uint8_t>(b);
    }
    // A missing terminator (another byte, or none in time) leaves the bit set for the caller to see.
    if (flags & SlipExpectEnd) {
        int b = readByte(link);
        if (b == SLIP_END) flags &= ~SlipExpectEnd;
        else if (b < 0) flags |= SlipTimedOut;
    }
    // Set even when the terminator failed to come, so it can stand beside SlipTimedOut: it speaks
    // for the wanted bytes alone.
    flags |= SlipComplete;
    return count;
}

bool sendPacket(TargetLink& link, std::span<const std::uint8_t> packet) {
    constexpr std::size_t kHeader = PACKET_HEADER_LEN;
    // A buffer may be larger than its packet: a header naming 16 payload bytes in a 40-byte span
    // sends 24. The min below keeps a length beyond the span from reading past it, and a span
    // shorter than a header goes out whole.
    std::size_t length = packet.size() < kHeader ? packet.size() : kHeader + getU16(packet.data() + 2);
    return slipWrite(link, packet.first(std::min(length, packet.size())));
}

}  // namespace tamblor
