#include "stub_wire.h"

#include "protocol.h"

namespace tamblor::sim {

void StubWire::transmit(std::uint8_t byte) {
    if (!inFrame_) {
        if (byte == SlipEnd) {
            inFrame_ = true;
            frame_.clear();
        } else {
            out_.push_back({Bytes{byte}, false, busyUs_, now()});
            busyUs_ = 0;
        }
        return;
    }
    if (escape_) {
        escape_ = false;
        frame_.push_back(byte == SlipEscEnd ? SlipEnd : byte == SlipEscEsc ? SlipEsc : byte);
        return;
    }
    if (byte == SlipEsc) {
        escape_ = true;
    } else if (byte == SlipEnd) {
        if (frame_.empty()) return;  // two ENDs in a row: the second opens the frame
        out_.push_back({std::move(frame_), true, busyUs_, now()});
        frame_.clear();
        busyUs_ = 0;
        inFrame_ = false;
    } else {
        frame_.push_back(byte);
    }
}

std::vector<StubEmission> StubWire::take() {
    // Work after the last byte sent (flash work after an early answer) keeps the chip busy too.
    if (busyUs_ != 0 && !inFrame_) {
        out_.push_back({Bytes{}, false, busyUs_, now()});
        busyUs_ = 0;
    }
    std::vector<StubEmission> out;
    out.swap(out_);
    return out;
}

}  // namespace tamblor::sim
