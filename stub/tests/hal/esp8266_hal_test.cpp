// The ESP8266 HAL, built for the host: its register UART with the integer divider, and the
// call0 ROM routines it calls directly. (Its machine code cannot run here.)
#include <gtest/gtest.h>

#include <map>
#include <string>
#include <vector>

#include "fake_regs.h"

extern "C" {
#include "chip_hal.h"
}

namespace {
std::map<uint32_t, uint32_t> regs;
std::vector<std::string> calls;
}  // namespace

extern "C" {
volatile uint32_t *fake_reg(uint32_t addr) { return &regs[addr]; }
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
int rom_flash_erase_chip(void) { return 1; }
int rom_flash_unlock(void) { return 0; }
void rom_delay_us(uint32_t) {}
void rom_software_reset(void) { calls.push_back("reset"); }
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

TEST(Esp8266Hal, UartThroughFifoAndStatusRegisters)
{
    regs.clear();
    uint8_t b = 0;
    EXPECT_EQ(chip_hal.uart_rx_poll(nullptr, &b), 0);
    regs[STUB_UART_BASE + UART_STATUS_OFF] = 1;
    regs[STUB_UART_BASE + UART_FIFO_OFF] = 0x5A;
    EXPECT_EQ(chip_hal.uart_rx_poll(nullptr, &b), 1);
    EXPECT_EQ(b, 0x5A);
    regs[STUB_UART_BASE + UART_STATUS_OFF] = 0;
    chip_hal.uart_tx(nullptr, 0xC0);
    EXPECT_EQ(regs[STUB_UART_BASE + UART_FIFO_OFF], 0xC0u);
}

TEST(Esp8266Hal, BaudChangeRoundsTheIntegerDivider)
{
    regs[STUB_UART_BASE + UART_CLKDIV_OFF] = 694;  // 80 MHz at 115200
    chip_hal.uart_set_baud(nullptr, 921600, 115200);
    EXPECT_EQ(regs[STUB_UART_BASE + UART_CLKDIV_OFF], 87u);  // 80e6 / 921600 = 86.8
}

TEST(Esp8266Hal, FlashRoutinesAndTheirResults)
{
    calls.clear();
    uint32_t buf[2];
    EXPECT_EQ(chip_hal.flash_read(nullptr, 0x2000, buf, 8), 0);
    EXPECT_EQ(chip_hal.flash_erase_sector(nullptr, 0x7F000), 0);
    EXPECT_EQ(chip_hal.flash_erase_chip(nullptr), 1);
    EXPECT_EQ(calls, (std::vector<std::string>{"read 8192 8", "erase_sector 127"}));
}
