// The simulated chip's stub is the stub's own portable core (stub/core), built for the host.
// Its HAL reaches the chip's NOR flash (whose busy times become delays before what the stub
// sends next), the chip's registers (an address that does not exist crashes the chip, as a load
// from it would) and the UART (bytes are split into frames and keep-alive bytes).
#include "stub_program.h"

#include "protocol.h"

extern "C" {
#include "rx_ring.h"
#include "spi_flash.h"
#include "stub.h"
#include "watchdogs.h"
}

#include <algorithm>
#include <cstring>

namespace tamblor::sim {
namespace {

constexpr std::uint32_t SectorSize = 4096;
constexpr std::uint32_t ProgramPiece = SPI_DATA_BYTES;

// The receive ring of the family's firmware: the frames it keeps beyond the FIFO.
std::uint32_t ringBytes(const FamilyInfo& info) { return STUB_RING_BYTES(stubId(info)); }

class CoreStub final : public StubProgram {
public:
    // Like the firmware, it switches the chip's watchdogs off at start and feeds them during long
    // work, through the same registers.
    CoreStub(ChipState& chip, bool ring)
        : chip_(chip), ring_(ring), watchdogs_(stub_watchdogs_for(stubId(chip.info))), core_(std::make_unique<stub>()) {
        hal_ = stub_hal{this,       rxPoll,      transmit,
                        flush,      setBaud,     flashRead,
                        flashWrite, eraseSector, eraseChip,
                        nullptr,    flashSize,   regRead,
                        regWrite,   delay,       watchdogs_ ? feedWatchdog : nullptr,
                        reboot,     eraseBlock,  ringBytes(chip.info),
                        nullptr};
        if (watchdogs_) watchdogs_off(&hal_, watchdogs_);
        stub_init(core_.get(), &hal_);
    }

    StubResult start() override { return {}; }
    std::size_t rxBufferBytes() const override { return ring_ ? ringBytes(chip_.info) : 0; }

    // The firmware's loop does this work whenever no byte waits; the flash reads take their time.
    std::uint64_t idle(std::uint64_t budgetUs) override {
        const std::uint64_t start = worked_;
        while (worked_ - start < budgetUs && !gone() && stub_idle(core_.get()))
            ;
        (void)wire_.take();  // it sends nothing: its time is the answer
        return worked_ - start;
    }

    StubResult frame(ByteView frame) override {
        result_ = StubResult{};
        stub_feed(core_.get(), SlipEnd);
        for (std::uint8_t b : frame) {
            if (b == SlipEnd || b == SlipEsc) {
                stub_feed(core_.get(), SlipEsc);
                stub_feed(core_.get(), b == SlipEnd ? SlipEscEnd : SlipEscEsc);
            } else {
                stub_feed(core_.get(), b);
            }
        }
        stub_feed(core_.get(), SlipEnd);
        result_.out = wire_.take();
        result_.watchdogReset = gone();
        return std::move(result_);
    }

private:
    static CoreStub& self(void* user) { return *static_cast<CoreStub*>(user); }

    static int rxPoll(void*, std::uint8_t*) { return 0; }
    // Once the watchdog has reset the chip, nothing the core still does reaches the world.
    bool gone() const { return chip_.watchdog.fired; }
    void work(std::uint64_t us) {
        worked_ += us;
        stubWorks(chip_, wire_, us);
    }

    static void transmit(void* u, std::uint8_t b) {
        if (!self(u).gone()) self(u).wire_.transmit(b);
    }
    static void flush(void*) {}
    // The stub scales its UART divider by old / new, trusting the old rate it is told.
    static void setBaud(void* u, std::uint32_t wanted, std::uint32_t claimedOld) {
        CoreStub& s = self(u);
        s.result_.newBaud = std::uint32_t(std::uint64_t(wanted) * s.chip_.baud / claimedOld);
    }
    static int flashRead(void* u, std::uint32_t addr, std::uint32_t* buf, std::uint32_t len) {
        const Flash& f = self(u).chip_.flash;
        if (self(u).gone() || !f.inRange(addr, len)) return 1;
        std::memcpy(buf, f.read(addr, len).data(), len);
        self(u).work(f.readUs(len));
        return 0;
    }
    static int flashWrite(void* u, std::uint32_t addr, const std::uint32_t* buf, std::uint32_t len) {
        CoreStub& s = self(u);
        if (s.gone() || !s.chip_.flash.inRange(addr, len)) return 1;
        // The firmware programs in pieces its controller's data registers hold, each a page
        // program of its own.
        const ByteView data(reinterpret_cast<const std::uint8_t*>(buf), len);
        for (std::uint32_t at = 0; at < len;) {
            const std::uint32_t n = std::min(len - at, ProgramPiece - (addr + at) % ProgramPiece);
            s.work(s.chip_.flash.program(addr + at, data.subspan(at, n)));
            at += n;
        }
        return 0;
    }
    static int eraseSector(void* u, std::uint32_t addr) {
        CoreStub& s = self(u);
        if (s.gone() || !s.chip_.flash.inRange(addr, SectorSize)) return 1;
        s.work(s.chip_.flash.eraseSector(addr / SectorSize));
        return 0;
    }
    static int eraseBlock(void* u, std::uint32_t addr) {
        CoreStub& s = self(u);
        if (s.gone() || !s.chip_.flash.inRange(addr, FlashBlockSize)) return 1;
        s.work(s.chip_.flash.eraseBlock(addr, FlashBlockSize));
        return 0;
    }
    static int eraseChip(void* u) {
        CoreStub& s = self(u);
        if (s.gone()) return 1;
        s.work(s.chip_.flash.eraseChip());
        return 0;
    }
    static std::uint32_t flashSize(void* u) { return self(u).chip_.flash.size(); }
    static std::uint32_t regRead(void* u, std::uint32_t addr) {
        CoreStub& s = self(u);
        if (!s.chip_.memory.readable(addr)) {
            s.result_.crash = true;
            return 0;
        }
        return s.chip_.memory.read(addr);
    }
    static void regWrite(void* u, std::uint32_t addr, std::uint32_t value) {
        CoreStub& s = self(u);
        if (!s.chip_.memory.readable(addr)) {
            s.result_.crash = true;
            return;
        }
        if (!s.gone()) writeChipRegister(s.chip_, addr, value, 0xFFFFFFFFu);
    }
    static void delay(void* u, std::uint32_t us) { self(u).work(us); }
    static void feedWatchdog(void* u) { watchdogs_feed(&self(u).hal_, self(u).watchdogs_); }
    static void reboot(void* u) { self(u).result_.reboot = true; }

    ChipState& chip_;
    bool ring_;
    stub_hal hal_{};
    const stub_watchdogs* watchdogs_;
    std::unique_ptr<stub> core_;
    StubWire wire_;
    StubResult result_;
    std::uint64_t worked_ = 0;  // the chip's time spent on work so far
};

}  // namespace

std::unique_ptr<StubProgram> makeCoreStub(ChipState& chip, bool ring) { return std::make_unique<CoreStub>(chip, ring); }

}  // namespace tamblor::sim
