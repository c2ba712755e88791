// The HAL of the windowed Xtensa chips, built for the host with the ESP32's chip header: which
// ROM routine it calls with which arguments, and what it makes of the UART registers. (Its
// machine code and the trampoline cannot run here.)
#include <gtest/gtest.h>

#include <deque>
#include <map>
#include <string>
#include <vector>

#include "fake_line.h"
#include "fake_regs.h"
#include "ring_drain.h"

extern "C" {
#include "chip_hal.h"
}

extern "C" {
char rom_uart_tx[1], rom_uart_rx[1], rom_flash_read[1], rom_flash_write[1], rom_flash_erase_sector[1];
char rom_flash_erase_block[1], rom_flash_erase_chip[1], rom_flash_attach[1], rom_flash_config[1], rom_delay_us[1],
    rom_software_reset[1];
}

namespace {

std::map<uint32_t, uint32_t> regs;
std::vector<std::string> calls;
std::deque<uint8_t> rx;
uintptr_t configSize;
std::string tx;
haltest::FakeLine *line;  // when set, the registers and the UART are this chip's

std::string name(uintptr_t fn)
{
    const std::pair<char *, const char *> names[] = {
        {rom_uart_tx, "uart_tx"},
        {rom_uart_rx, "uart_rx"},
        {rom_flash_read, "read"},
        {rom_flash_write, "write"},
        {rom_flash_erase_sector, "erase_sector"},
        {rom_flash_erase_block, "erase_block"},
        {rom_flash_erase_chip, "erase_chip"},
        {rom_flash_attach, "attach"},
        {rom_flash_config, "config"},
        {rom_delay_us, "delay"},
        {rom_software_reset, "reset"},
    };
    for (auto [p, n] : names)
        if (uintptr_t(p) == fn)
            return n;
    return "?";
}

}  // namespace

extern "C" volatile uint32_t *fake_reg(uint32_t addr)
{
    return line ? line->access(addr) : &regs[addr];
}

extern "C" uintptr_t rom_call(uintptr_t fn, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e,
                              uintptr_t f)
{
    std::string n = name(fn);
    if (n == "uart_tx") {
        tx.push_back(char(a));
        return 0;
    }
    if (n == "uart_rx" && line) {
        uint8_t b;
        if (!line->takeFifo(b))
            return 1;
        *reinterpret_cast<uint8_t *>(a) = b;
        return 0;
    }
    if (n == "delay" && line) {
        line->advance(uint64_t(a) * 1000);
        return 0;
    }
    if (n == "uart_rx") {
        if (rx.empty())
            return 1;
        *reinterpret_cast<uint8_t *>(a) = rx.front();
        rx.pop_front();
        return 0;
    }
    if (n == "config")
        configSize = b;
    calls.push_back(n + " " + std::to_string(a) + " " + std::to_string(c) + " " + std::to_string(d) + " " +
                    std::to_string(e) + " " + std::to_string(f));
    return n == "read" && a >= 0x1000000 ? 1 : 0;
}

class Xtensa32Hal : public testing::Test {
protected:
    void SetUp() override
    {
        regs.clear();
        calls.clear();
        rx.clear();
        tx.clear();
    }
};

TEST_F(Xtensa32Hal, InitAttachesAndSizesTheFlash)
{
    chip_init();
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].substr(0, 8), "attach 0");
    // config(id 0, 16 MB, 64 KiB block, 4 KiB sector, 256 page, 0xFFFF mask): a, c, d, e, f logged.
    EXPECT_EQ(calls[1], "config 0 65536 4096 256 65535");
    EXPECT_EQ(configSize, 0x1000000u);
}

// The ESP32's RTC and both timer group watchdogs, as the ROM may leave them: switched off at
// start, each behind its key, and locked again; fed on request.
TEST_F(Xtensa32Hal, InitSwitchesTheWatchdogsOffAndFeedFeedsThem)
{
    const uint32_t rtcConfig = 0x3FF4808C, rtcFeed = 0x3FF480A0, rtcKey = 0x3FF480A4;
    const uint32_t timg[] = {0x3FF5F048, 0x3FF60048};
    regs[rtcConfig] = 0xB0000400;
    for (uint32_t t : timg)
        regs[t] = 0xC0004000;
    chip_init();
    EXPECT_EQ(regs[rtcConfig], 0x30000400u);
    EXPECT_EQ(regs[rtcKey], 0u) << "locked again";
    for (uint32_t t : timg) {
        EXPECT_EQ(regs[t], 0x40004000u);
        EXPECT_EQ(regs[t + 0x1C], 0u);
    }
    ASSERT_TRUE(chip_hal.watchdog_feed);
    chip_hal.watchdog_feed(nullptr);
    EXPECT_EQ(regs[rtcFeed], 1u << 31);
    EXPECT_EQ(regs[timg[0] + 0x18], 1u);
    EXPECT_EQ(regs[timg[1] + 0x18], 1u);
}

TEST_F(Xtensa32Hal, UartBytesGoThroughTheRom)
{
    const stub_hal &h = chip_hal;
    rx = {0xC0, 0x41};
    uint8_t b = 0;
    EXPECT_EQ(h.uart_rx_poll(nullptr, &b), 1);
    EXPECT_EQ(b, 0xC0);
    EXPECT_EQ(h.uart_rx_poll(nullptr, &b), 1);
    EXPECT_EQ(h.uart_rx_poll(nullptr, &b), 0);
    h.uart_tx(nullptr, 0xDB);
    EXPECT_EQ(tx, std::string(1, char(0xDB)));
}

TEST_F(Xtensa32Hal, BaudChangeRescalesDividerAndFraction)
{
    // 80 MHz APB at 115200: 694 + 7/16.
    regs[STUB_UART_BASE + UART_CLKDIV_OFF] = (7u << 20) | 694u;
    chip_hal.uart_set_baud(nullptr, 921600, 115200);
    uint32_t v = regs[STUB_UART_BASE + UART_CLKDIV_OFF];
    EXPECT_EQ(v & 0xFFFFF, 86u);
    EXPECT_EQ((v >> 20) & 0xF, 13u);  // 86 + 13/16 = 80e6 / 921600
}

// Reads through the ROM in pieces; erases and page programs through SPI1's registers, pieces of
// at most 64 bytes that never cross a page.
TEST_F(Xtensa32Hal, FlashReadsThroughTheRomEraseAndProgramThroughTheController)
{
    uint32_t buf[0x300 / 4] = {};
    EXPECT_EQ(chip_hal.flash_read(nullptr, 0x1000, buf, 0x300), 0);
    EXPECT_EQ(chip_hal.flash_read(nullptr, 0x1000000, buf, 16), 1) << "a ROM failure is reported";
    EXPECT_EQ(chip_hal.flash_unlock(nullptr), 0) << "the ESP32 has no unlock routine to call";
    ASSERT_EQ(calls.size(), 3u);
    EXPECT_EQ(calls[0], "read 4096 512 0 0 0");
    EXPECT_EQ(calls[1], "read 4608 256 0 0 0");

    haltest::FakeLine chip{STUB_UART_BASE, 0x3FF42000, 0x10};
    line = &chip;
    EXPECT_EQ(chip_hal.flash_erase_sector(nullptr, 0x23000), 0);
    EXPECT_EQ(chip.regs[0x3FF42004], 0x23000u);
    EXPECT_EQ(chip_hal.flash_erase_block(nullptr, 0x50000), 0);
    EXPECT_EQ(chip.erases, 2u);
    EXPECT_EQ(chip_hal.flash_write(nullptr, 0x10010, buf, 0x80), 0);
    EXPECT_EQ(chip.programs, 3u) << "48, 64, 16 bytes";
    EXPECT_EQ(chip.regs[0x3FF42004], 0x00010080u | (16u << 24));
    chip.busyUntilNs = ~0ull;
    EXPECT_EQ(chip_hal.flash_erase_block(nullptr, 0x60000), 1) << "a flash that stays busy fails, in time";
    line = nullptr;
}

// Two frames (the host's window) arrive while a 150 ms block erase runs; the ROM's bytes go
// through uart_rx_one_char, the level is read from the status register.
TEST_F(Xtensa32Hal, ReceivesTwoFramesAtTwoMegabaudWhileABlockErases)
{
    haltest::FakeLine chip{STUB_UART_BASE, 0x3FF42000, 0x10};
    chip.stream = haltest::lineBytes(chip_hal.rx_ring_size);
    line = &chip;
    EXPECT_EQ(chip_hal.rx_ring_size / STUB_RING_MIN, 2u);
    EXPECT_EQ(chip_hal.flash_erase_block(nullptr, 0x40000), 0);
    EXPECT_GT(chip.wipPolls, 0u);
    EXPECT_EQ(haltest::drain(chip, chip_hal), chip.stream);
    EXPECT_EQ(chip.lost, 0u);

    chip = haltest::FakeLine{STUB_UART_BASE, 0x3FF42000, 0x10};
    chip.stream = haltest::lineBytes(chip_hal.rx_ring_size);
    haltest::inflateBlock(chip, chip_hal.rx_service);
    EXPECT_EQ(chip.lost, 0u) << "inflating serves the ring too";
    EXPECT_EQ(haltest::drain(chip, chip_hal), chip.stream);
    line = nullptr;
}
