#include "chip/ticking_port.h"

#include <algorithm>

namespace tamblor {

namespace {

struct Ticking {
    const PortDriver* inner;
    void* device;
    unsigned sliceMs;
    const std::function<void()>* tick;
};

Ticking& ticking(void* device) { return *static_cast<Ticking*>(device); }

platform::IoResult tickingRead(void* device, std::uint8_t* out, std::size_t capacity, std::size_t& got,
                               unsigned timeoutMs) {
    Ticking& t = ticking(device);
    for (unsigned left = timeoutMs;;) {
        unsigned slice = std::min(left, t.sliceMs);
        platform::IoResult result = t.inner->read(t.device, out, capacity, got, slice);
        if (result != platform::IoResult::TimedOut || left == slice) return result;
        left -= slice;
        (*t.tick)();
    }
}

platform::IoResult tickingWrite(void* device, const std::uint8_t* data, std::size_t length, std::size_t& written,
                                unsigned pauseMs) {
    Ticking& t = ticking(device);
    return t.inner->write(t.device, data, length, written, pauseMs);
}

bool tickingSetBaud(void* device, std::uint32_t baud) {
    return ticking(device).inner->setBaud(ticking(device).device, baud);
}
std::uint32_t tickingBaud(void* device) { return ticking(device).inner->baud(ticking(device).device); }
bool tickingSetLine(void* device, platform::ModemLine line, bool on) {
    return ticking(device).inner->setLine(ticking(device).device, line, on);
}
void tickingPurge(void* device) { ticking(device).inner->purge(ticking(device).device); }
void tickingDrain(void* device) { ticking(device).inner->drain(ticking(device).device); }
void tickingSleep(void* device, unsigned milliseconds) {
    ticking(device).inner->sleep(ticking(device).device, milliseconds);
}

constexpr PortDriver kTickingDriver{tickingRead,    tickingWrite, tickingSetBaud, tickingBaud,
                                    tickingSetLine, tickingPurge, tickingDrain,   tickingSleep};

}  // namespace

bool withTicks(TargetLink& link, unsigned sliceMs, const std::function<void()>& tick,
               const std::function<bool()>& work) {
    Ticking state{link.port.driver, link.port.device, std::max(sliceMs, 1u), &tick};
    link.port.driver = &kTickingDriver;
    link.port.device = &state;
    bool ok = work();
    link.port.driver = state.inner;
    link.port.device = state.device;
    return ok;
}

}  // namespace tamblor
