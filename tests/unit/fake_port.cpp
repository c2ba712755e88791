/*
 * Implements the port driver's callbacks on top of a FakePort, so that link code runs without
 * hardware. Reads take bytes from the arriving queue. Written bytes are recorded and decoded from
 * SLIP one at a time, and each complete frame goes to the responder, which may queue replies
 * before the write returns. Control calls leave a trace in rates or events, and sleeps are only
 * recorded, so tests do not wait.
 */
#include "fake_port.h"

#include <algorithm>
#include <cstring>

#include "link/port.h"
#include "link/slip.h"
#include "link/wire.h"

namespace tamblor::test {

namespace {

FakePort& fake(void* device) { return *static_cast<FakePort*>(device); }

// One call takes bytes from one chunk at most, so chunk borders in a test decide how data is split
// across reads. The timeout is ignored: silence is reported at once.
platform::IoResult fakeRead(void* device, std::uint8_t* out, std::size_t capacity, std::size_t& got, unsigned) {
    FakePort& port = fake(device);
    ++port.reads;
    got = 0;
    if (port.failReads) return platform::IoResult::Failed;
    if (port.arriving.empty()) return platform::IoResult::TimedOut;
    Bytes& chunk = port.arriving.front();
    // An empty chunk is used up by the timeout it causes, so the next read sees what follows it.
    if (chunk.empty()) {
        port.arriving.pop_front();
        return platform::IoResult::TimedOut;
    }
    got = std::min(capacity, chunk.size());
    std::memcpy(out, chunk.data(), got);
    // What did not fit into the caller's buffer stays at the front for the next read.
    chunk.erase(chunk.begin(), chunk.begin() + static_cast<std::ptrdiff_t>(got));
    if (chunk.empty()) port.arriving.pop_front();
    return platform::IoResult::Done;
}

void collect(FakePort& port, std::uint8_t b) {
    if (b == SLIP_END) {
        // An END closes a frame only if bytes were collected; otherwise it opens one. Doubled ENDs
        // therefore yield no empty frames.
        if (port.inFrame_ && !port.decoder_.empty()) {
            Bytes frame = std::move(port.decoder_);
            // Emptied before the responder runs, so the next frame starts clean.
            port.decoder_.clear();
            port.frames.push_back(frame);
            if (port.responder) port.responder(port, frame);
            port.inFrame_ = false;
        } else {
            port.inFrame_ = true;
        }
        return;
    }
    if (port.escaped_) {
        port.decoder_.push_back(b == SLIP_ESC_END   ? std::uint8_t{SLIP_END}
                                : b == SLIP_ESC_ESC ? std::uint8_t{SLIP_ESC}
                                                    : b);
        port.escaped_ = false;
    } else if (b == SLIP_ESC) {
        port.escaped_ = true;
    } else {
        port.decoder_.push_back(b);
    }
}

platform::IoResult fakeWrite(void* device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                             unsigned) {
    FakePort& port = fake(device);
    written = 0;
    if (port.failWrites) return platform::IoResult::Failed;
    for (; written < length; ++written) {
        // The bytes accepted so far stay counted in written, which gives a partial write.
        if (port.writeRoom == 0) return platform::IoResult::TimedOut;
        // SIZE_MAX means unlimited and is never counted down.
        if (port.writeRoom != SIZE_MAX) --port.writeRoom;
        port.written.push_back(data[written]);
        collect(port, data[written]);
    }
    return platform::IoResult::Done;
}

bool fakeSetBaud(void* device, std::uint32_t baud) {
    FakePort& port = fake(device);
    // A refused rate changes nothing and is not recorded.
    if (port.refusedRates.count(baud) != 0) return false;
    port.rate = baud;
    port.rates.push_back(baud);
    return true;
}

std::uint32_t fakeBaud(void* device) { return fake(device).rate; }

bool fakeSetLine(void* device, platform::ModemLine line, bool on) {
    fake(device).events.push_back(std::string(line == platform::ModemLine::Dtr ? "dtr" : "rts") + (on ? "1" : "0"));
    return fake(device).modemLines;
}

void fakePurge(void* device) {
    FakePort& port = fake(device);
    port.arriving.clear();
    port.events.push_back("purge");
}

void fakeDrain(void* device) { fake(device).events.push_back("drain"); }

void fakeSleep(void* device, unsigned ms) { fake(device).events.push_back("sleep" + std::to_string(ms)); }

constexpr PortDriver kFakeDriver{fakeRead,    fakeWrite, fakeSetBaud, fakeBaud,
                                 fakeSetLine, fakePurge, fakeDrain,   fakeSleep};

}  // namespace

void FakePort::attachTo(TargetLink& link) {
    // The driver gets a raw pointer to this object, so the port must stay in place while the link
    // uses it.
    attachPort(link, kFakeDriver, this);
    rate = kInitialBaud;
    link.currentBaud = kInitialBaud;
}

Bytes replyPacket(std::uint8_t opcode, std::uint32_t value, const Bytes& payload) {
    Bytes packet{0x01, opcode};
    appendU16(packet, static_cast<std::uint16_t>(payload.size()));
    appendU32(packet, value);
    packet.insert(packet.end(), payload.begin(), payload.end());
    return packet;
}

Bytes slipFrame(const Bytes& packet) { return slipEncode(packet); }

}  // namespace tamblor::test
