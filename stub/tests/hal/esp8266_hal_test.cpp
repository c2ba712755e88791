// The ESP8266 HAL, built for the host: its UART (bytes through the ROM, levels and the integer
// divider through registers) and the call0 ROM routines it calls directly. (Its machine code
// cannot run here.)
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

namespace {
std::map<uint32_t, uint32_t> regs;
std::vector<std::string> calls;
std::deque<uint8_t> rx;
std::string tx;
haltest::FakeLine *line;  // when set, the registers and the UART are this chip's
}  // namespace

extern "C" {
volatile uint32_t *fake_reg(uint32_t addr)
{
    return line ? line->access(addr) : &regs[addr];
}
uint32_t rom_flashchip[6];
int rom_flash_read(uint32_t addr, uint32_t *, uint32_t len)
{
    calls.push_back("read " + std::to_string(addr) + " " + std::to_string(len));
    return 0;
}
int rom_flash_write(uint32_t addr, const uint32_t *, uint32_t len)
{
    calls.push_back("write " + std::to_string(addr) + " " + std::to_string(len));
    return 0;
}
int rom_flash_erase_sector(uint32_t sector)
{
    calls.push_back("erase_sector " + std::to_string(sector));
    return 0;
}
int rom_flash_erase_block(uint32_t block)
{
    calls.push_back("erase_block " + std::to_string(block));
    if (line)
        line->advance(haltest::FakeLine::kBlockEraseNs);  // the ROM waits for the flash, receiving nothing
    return 0;
}
int rom_flash_erase_chip(void)
{
    return 1;
}
int rom_flash_unlock(void)
{
    return 0;
}
void rom_delay_us(uint32_t us)
{
    if (line)
        line->advance(uint64_t(us) * 1000);
}
void rom_software_reset(void)
{
    calls.push_back("reset");
}
// The ROM reads the status and the FIFO register.
int rom_uart_rx_one_char(uint8_t *byte)
{
    if (line) {
        line->advance(2 * haltest::FakeLine::kAccessNs);
        return line->takeFifo(*byte) ? 0 : 1;
    }
    if (rx.empty())
        return 1;
    *byte = rx.front();
    rx.pop_front();
    return 0;
}
int rom_uart_tx_one_char(uint8_t byte)
{
    tx.push_back(char(byte));
    return 0;
}
}

TEST(Esp8266Hal, InitGivesTheRomASixteenMegabyteChip)
{
    rom_flashchip[1] = 0x400000;
    chip_init();
    EXPECT_EQ(rom_flashchip[1], 0x1000000u);
}

// Its watchdog has no key: switched off at start, fed with its magic value.
TEST(Esp8266Hal, InitSwitchesTheWatchdogOffAndFeedFeedsIt)
{
    regs.clear();
    regs[0x60000900] = 0x3D;
    chip_init();
    EXPECT_EQ(regs[0x60000900], 0x3Cu);
    regs[0x60000914] = 0;
    ASSERT_TRUE(chip_hal.watchdog_feed);
    chip_hal.watchdog_feed(nullptr);
    EXPECT_EQ(regs[0x60000914], 0x73u);
}

TEST(Esp8266Hal, UartBytesGoThroughTheRom)
{
    regs.clear();
    uint8_t b = 0;
    EXPECT_EQ(chip_hal.uart_rx_poll(nullptr, &b), 0);
    rx = {0x5A, 0xA5};
    EXPECT_EQ(chip_hal.uart_rx_poll(nullptr, &b), 1);
    EXPECT_EQ(b, 0x5A);
    EXPECT_EQ(chip_hal.uart_rx_poll(nullptr, &b), 1);
    EXPECT_EQ(b, 0xA5);
    EXPECT_EQ(chip_hal.uart_rx_poll(nullptr, &b), 0);
    tx.clear();
    chip_hal.uart_tx(nullptr, 0xC0);
    EXPECT_EQ(tx, "\xC0");
    EXPECT_EQ(regs.count(STUB_UART_BASE + UART_FIFO_OFF), 0u) << "no byte through the FIFO register";
}

TEST(Esp8266Hal, BaudChangeRoundsTheIntegerDivider)
{
    regs[STUB_UART_BASE + UART_CLKDIV_OFF] = 694;  // 80 MHz at 115200
    chip_hal.uart_set_baud(nullptr, 921600, 115200);
    EXPECT_EQ(regs[STUB_UART_BASE + UART_CLKDIV_OFF], 87u);  // 80e6 / 921600 = 86.8
}

// Reads through the ROM in pieces; erases and page programs through SPI0's registers, pieces
// of at most 64 bytes that never cross a page; a flash that stays busy is a failure, not a hang.
TEST(Esp8266Hal, FlashReadsThroughTheRomEraseAndProgramThroughTheController)
{
    calls.clear();
    haltest::FakeLine chip{STUB_UART_BASE, 0x60000200, 0x10};
    line = &chip;
    uint32_t buf[0x300 / 4] = {};
    EXPECT_EQ(chip_hal.flash_read(nullptr, 0x2000, buf, 0x300), 0);
    EXPECT_EQ(chip_hal.flash_erase_sector(nullptr, 0x7F000), 0);
    EXPECT_EQ(chip.regs[0x60000204], 0x7F000u);
    EXPECT_EQ(chip_hal.flash_erase_block(nullptr, 0x30000), 0);
    EXPECT_EQ(chip.erases, 2u);
    EXPECT_GE(chip.nowNs, haltest::FakeLine::kSectorEraseNs + haltest::FakeLine::kBlockEraseNs) << "waited for both";
    EXPECT_EQ(chip_hal.flash_write(nullptr, 0x100F0, buf, 0x120), 0);
    EXPECT_EQ(chip.programs, 6u) << "16, four times 64, 16 bytes";
    EXPECT_EQ(chip.regs[0x60000204], 0x00010200u | (16u << 24)) << "the byte count in ADDR's top byte";
    chip.busyUntilNs = ~0ull;
    EXPECT_EQ(chip_hal.flash_erase_sector(nullptr, 0x1000), 1);
    line = nullptr;
    EXPECT_EQ(calls, (std::vector<std::string>{"read 8192 512", "read 8704 256"}));
}

// The host sends a whole frame (the ring's size: one block ahead) while a 150 ms block erase runs.
TEST(Esp8266Hal, ReceivesAFrameAtTwoMegabaudWhileABlockErases)
{
    haltest::FakeLine chip{STUB_UART_BASE, 0x60000200, 0x10};
    chip.stream = haltest::lineBytes(chip_hal.rx_ring_size);
    line = &chip;
    EXPECT_EQ(chip_hal.rx_ring_size / STUB_RING_MIN, 1u) << "one frame: the RAM below the ROM's holds no more";
    EXPECT_EQ(chip_hal.flash_erase_block(nullptr, 0x40000), 0);
    EXPECT_EQ(haltest::drain(chip, chip_hal), chip.stream);
    EXPECT_EQ(chip.lost, 0u);

    // The ROM's erase, as the stub called it before: the FIFO overflows.
    chip = haltest::FakeLine{STUB_UART_BASE, 0x60000200, 0x10};
    chip.stream = haltest::lineBytes(chip_hal.rx_ring_size);
    rom_flash_erase_block(4);
    EXPECT_EQ(chip.lost, chip.stream.size() - haltest::FakeLine::kFifoBytes);
    line = nullptr;
}

TEST(Esp8266Hal, InflatingABlockKeepsTheFifoDrained)
{
    haltest::FakeLine chip{STUB_UART_BASE, 0x60000200, 0x10};
    chip.stream = haltest::lineBytes(chip_hal.rx_ring_size);
    line = &chip;
    haltest::inflateBlock(chip, chip_hal.rx_service);
    EXPECT_EQ(chip.lost, 0u);
    EXPECT_EQ(haltest::drain(chip, chip_hal), chip.stream);

    chip = haltest::FakeLine{STUB_UART_BASE, 0x60000200, 0x10};
    chip.stream = haltest::lineBytes(chip_hal.rx_ring_size);
    haltest::inflateBlock(chip, nullptr);
    EXPECT_GT(chip.lost, 0u) << "without the hook the FIFO overflows";
    line = nullptr;
}
