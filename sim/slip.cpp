/*
 * Wraps payloads in SLIP frames and takes them out of the host's byte stream again. slipEncode
 * keeps no state, while SlipDecoder carries its state from one feed call to the next, so a frame,
 * or even an escape pair, may be split between calls. Once a frame is marked broken, its bytes are
 * skipped until the next C0.
 */
#include "slip.h"

#include "protocol.h"

namespace tamblor::sim {

Bytes slipEncode(ByteView data) {
    Bytes out;
    out.reserve(data.size() + data.size() / 16 + 2);
    out.push_back(SlipEnd);
    for (std::uint8_t b : data) {
        if (b == SlipEnd) {
            out.push_back(SlipEsc);
            out.push_back(SlipEscEnd);
        } else if (b == SlipEsc) {
            out.push_back(SlipEsc);
            out.push_back(SlipEscEsc);
        } else {
            out.push_back(b);
        }
    }
    out.push_back(SlipEnd);
    return out;
}

void SlipDecoder::reset() {
    frame_.clear();
    inFrame_ = false;
    escaped_ = false;
    broken_ = false;
}

std::vector<Bytes> SlipDecoder::feed(ByteView bytes) {
    std::vector<Bytes> frames;
    for (std::uint8_t b : bytes) {
        if (b == SlipEnd) {
            // An escape still open at the closing C0 drops the frame too. The move leaves frame_
            // in an unspecified state, hence the clear below.
            if (inFrame_ && !broken_ && !escaped_ && !frame_.empty()) frames.push_back(std::move(frame_));
            // A C0 both ends a frame and may open the next one.
            frame_.clear();
            inFrame_ = true;
            escaped_ = false;
            broken_ = false;
            continue;
        }
        if (!inFrame_ || broken_) continue;
        if (escaped_) {
            escaped_ = false;
            if (b == SlipEscEnd) {
                b = SlipEnd;
            } else if (b == SlipEscEsc) {
                b = SlipEsc;
            } else {
                broken_ = true;
                continue;
            }
        } else if (b == SlipEsc) {
            escaped_ = true;
            continue;
        }
        // The limit counts unescaped bytes: 65536 fit, one more breaks the frame.
        if (frame_.size() >= MaxFrame) {
            broken_ = true;
            continue;
        }
        frame_.push_back(b);
    }
    return frames;
}

}  // namespace tamblor::sim
