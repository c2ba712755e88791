/*
 * Runs the portable stub core inside the host process by filling its table of hardware callbacks
 * with functions that act on a CoreStub. Bytes passed to receive() enter the core one by one, and
 * what it sends through the tx callback gathers in out_ until takeOutput() fetches it. Flash calls
 * go to the FlashPort and register calls to the owner's hooks or a map, while delays and reboots
 * are only recorded.
 */
#include "core_stub.h"

#include <cstring>

extern "C" {
#include "stub.h"
}

namespace tamblor::stubhost {

// Static functions fit the C table's function pointers; self() turns the user pointer back into
// the CoreStub, whose private members are open to this friend.
struct CoreHal {
    static CoreStub &self(void *user) { return *static_cast<CoreStub *>(user); }
    static int rxPoll(void *, std::uint8_t *) { return 0; }  // the host feeds bytes itself
    static void tx(void *u, std::uint8_t b) { self(u).out_.push_back(b); }
    static void txFlush(void *) {}
    static void setBaud(void *u, std::uint32_t rate, std::uint32_t) { self(u).baud_ = rate; }
    static int read(void *u, std::uint32_t addr, std::uint32_t *buf, std::uint32_t len)
    {
        // The port returns true on success but the table's flash calls return 0 for it, so each
        // result is inverted.
        return self(u).flash_.read(addr, reinterpret_cast<std::uint8_t *>(buf), len) ? 0 : 1;
    }
    static int write(void *u, std::uint32_t addr, const std::uint32_t *buf, std::uint32_t len)
    {
        return self(u).flash_.program(addr, reinterpret_cast<const std::uint8_t *>(buf), len) ? 0 : 1;
    }
    static int eraseSector(void *u, std::uint32_t addr) { return self(u).flash_.eraseSector(addr) ? 0 : 1; }
    static int eraseChip(void *u) { return self(u).flash_.eraseChip() ? 0 : 1; }
    static int eraseBlock(void *u, std::uint32_t addr) { return self(u).flash_.eraseBlock(addr) ? 0 : 1; }
    static std::uint32_t flashSize(void *u) { return self(u).flash_.size; }
    static std::uint32_t regRead(void *u, std::uint32_t addr)
    {
        CoreStub &s = self(u);
        if (s.readRegister)
            return s.readRegister(addr);
        // Looked up with find, so reading an unknown register doesn't add it to the map.
        auto it = s.registers_.find(addr);
        return it == s.registers_.end() ? 0 : it->second;
    }
    static void regWrite(void *u, std::uint32_t addr, std::uint32_t value)
    {
        CoreStub &s = self(u);
        if (s.writeRegister)
            s.writeRegister(addr, value);
        else
            s.registers_[addr] = value;
    }
    static void delay(void *u, std::uint32_t us) { self(u).delayedUs_ += us; }
    static void reboot(void *u) { self(u).rebooted_ = true; }
};

// The parameter has been moved from by the time the body runs, so the body asks flash_ about
// eraseBlock. The table is filled by position and must follow stub_hal's field order.
CoreStub::CoreStub(FlashPort flash, std::uint32_t baud)
    : flash_(std::move(flash)), hal_(std::make_unique<stub_hal>()), core_(std::make_unique<stub>()), baud_(baud)
{
    *hal_ = stub_hal{this,
                     CoreHal::rxPoll,
                     CoreHal::tx,
                     CoreHal::txFlush,
                     CoreHal::setBaud,
                     CoreHal::read,
                     CoreHal::write,
                     CoreHal::eraseSector,
                     CoreHal::eraseChip,
                     nullptr,
                     CoreHal::flashSize,
                     CoreHal::regRead,
                     CoreHal::regWrite,
                     CoreHal::delay,
                     nullptr,
                     CoreHal::reboot,
                     flash_.eraseBlock ? CoreHal::eraseBlock : nullptr,
                     0};
    stub_init(core_.get(), hal_.get());
}

// Defined here because the unique_ptr members need the complete stub and stub_hal, which the
// header only declares.
CoreStub::~CoreStub() = default;

void CoreStub::greet()
{
    stub_greet(core_.get());
}

void CoreStub::receive(const Bytes &bytes)
{
    for (std::uint8_t b : bytes)
        stub_feed(core_.get(), b);
}

Bytes CoreStub::takeOutput()
{
    Bytes out;
    out.swap(out_);
    return out;
}

}  // namespace tamblor::stubhost
