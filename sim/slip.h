// SLIP framing on the chip's side: frames out, and a decoder that turns the
// byte stream from the host into frames.
#pragma once

#include "bytes.h"

#include <cstddef>
#include <vector>

namespace tamblor::sim {

// C0, the data with C0 and DB escaped, C0.
Bytes slipEncode(ByteView data);

class SlipDecoder {
public:
    // Frames longer than this are dropped whole: no loader buffers more.
    static constexpr std::size_t MaxFrame = 64 * 1024;

    // Feeds bytes; returns the frames completed by them. Bytes outside a
    // frame, empty frames and frames with a bad escape are dropped.
    std::vector<Bytes> feed(ByteView bytes);

    // Forgets a frame in progress (the line carried noise).
    void reset();

private:
    Bytes frame_;
    bool inFrame_ = false;
    bool escaped_ = false;
    bool broken_ = false;
};

}  // namespace tamblor::sim
