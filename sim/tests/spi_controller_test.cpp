// The flash controller as the stub images drive it: erases and page programs started through its
// command register, the flash reading busy for its time on the chip's clock.
#include "chip_state.h"
#include "protocol.h"

#include <gtest/gtest.h>

using namespace tamblor::sim;

namespace {

constexpr std::uint32_t Wren = 1u << 30, Rdsr = 1u << 27, Pp = 1u << 25, Se = 1u << 24, Be = 1u << 23;
constexpr FlashTiming Timing{45000, 700, 0, 150000, 0};

struct Controller {
    // Each table row builds its own controller, so erase counts and the write enable start afresh.
    explicit Controller(Family family)
        : flash(1 << 20, Timing), chip(config(family), flash), spi(*spiRegisters(family)) {}
    static ChipConfig config(Family family) {
        ChipConfig c;
        c.family = family;
        return c;
    }
    // The address goes in first because writing the command register starts the operation. Each
    // call overwrites the address register, with 0 when none is given.
    void run(std::uint32_t cmd, std::uint32_t addr = 0) {
        writeChipRegister(chip, spi.addr, addr, ~0u);
        writeChipRegister(chip, spi.cmd, cmd, ~0u);
        EXPECT_EQ(chip.memory.read(spi.cmd), 0u) << "the command bit clears itself";
    }
    Bytes read(std::uint32_t at, std::uint32_t n) const {
        const ByteView v = flash.read(at, n);
        return Bytes(v.begin(), v.end());
    }
    // The status register is refreshed by a command, so it must be asked for anew before bit 0 is
    // looked at.
    bool busy() {
        run(Rdsr);
        return chip.memory.read(spi.rdStatus) & 1u;
    }
    // Must stay declared before chip, whose constructor takes it: members are initialised in
    // declaration order.
    Flash flash;
    ChipState chip;
    SpiRegisters spi;
};

TEST(SpiController, ErasesNeedWriteEnableAndReadBusyForTheirTime) {
    const struct {
        Family family;
        std::uint32_t cmd, addr, erased, us;
    } cases[] = {
        {Family::Esp32, Se, 0x23456, 0x23000, Timing.sectorEraseUs},
        {Family::Esp8266, Be, 0x50000, 0x50000, Timing.blockEraseUs},
        {Family::Esp32C3, Se, 0x7F000, 0x7F000, Timing.sectorEraseUs},
        {Family::Esp32C6, Be, 0x10000, 0x10000, Timing.blockEraseUs},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.family));
        Controller k(c.family);
        (void)k.flash.program(c.erased, Bytes(16, 0));
        // The target bytes were just programmed to zero, so a later 0xFF can only come from the
        // erase. In the first row 0x23456 lies inside its sector, which starts at 0x23000.
        k.run(c.cmd, c.addr);
        EXPECT_EQ(k.flash.read(c.erased, 1)[0], 0x00) << "no write enable: nothing happens";
        EXPECT_FALSE(k.busy());
        k.run(Wren);
        k.run(c.cmd, c.addr);
        EXPECT_EQ(k.flash.read(c.erased, 1)[0], 0xFF);
        EXPECT_TRUE(k.busy());
        // Both commands arrive during the erase and must leave no trace; the erase count of 1 at
        // the end of the loop would show a second one.
        k.run(Wren);
        k.run(Se, 0x80000);
        k.chip.clockNs += std::uint64_t(c.us - 1) * 1000;
        EXPECT_TRUE(k.busy()) << "a busy part ignores all but its status";
        k.chip.clockNs += 1000;
        EXPECT_FALSE(k.busy());
        EXPECT_EQ(k.flash.eraseCounts().sectors + k.flash.eraseCounts().blocks, 1u);
    }
}

// The older controllers take the byte count in ADDR's top byte and the bytes from W0 on; the part
// wraps inside its page.
TEST(SpiController, PageProgramFromTheDataRegisters) {
    Controller k(Family::Esp32);
    // The low byte of each word goes to flash first, so 0x44332211 reads back as 11 22 33 44.
    writeChipRegister(k.chip, k.spi.w0, 0x44332211, ~0u);
    writeChipRegister(k.chip, k.spi.w0 + 4, 0x88776655, ~0u);
    k.run(Wren);
    // Eight bytes from 0x1FC: four fill the page up to 0x1FF, the other four land at 0x100 and not
    // at 0x200.
    k.run(Pp, 0x1FC | 8u << 24);
    EXPECT_EQ(k.read(0x1FC, 4), (Bytes{0x11, 0x22, 0x33, 0x44}));
    EXPECT_EQ(k.read(0x100, 4), (Bytes{0x55, 0x66, 0x77, 0x88})) << "wrapped to the page's start";
    EXPECT_EQ(k.flash.read(0x200, 1)[0], 0xFF);
    EXPECT_TRUE(k.busy());
    // Programming four 0xFF bytes changes no erased flash and serves to get the time of one
    // four-byte program; the wrapped write is charged as two of them.
    k.chip.clockNs += std::uint64_t(k.flash.program(0x400, Bytes(4, 0xFF)) * 2) * 1000;
    EXPECT_FALSE(k.busy()) << "busy for two short programs' time";
}

}  // namespace
