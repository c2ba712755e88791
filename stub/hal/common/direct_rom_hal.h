/* The HAL of the chips whose UART0 is reached through its FIFO and status registers and whose
 * ROM flash routines are called directly (the ESP8266 and the RISC-V chips). The file that
 * includes it declares the ROM routines, `rom_len_t` (the ROM's length type) and
 * UART_DIV_FRACTION (1 when the divider has a fractional part), then defines chip_init. With
 * ROM_UART_BYTES the bytes themselves go through the ROM's uart_rx_one_char and
 * uart_tx_one_char (declared as rom_uart_rx_one_char, rom_uart_tx_one_char); the levels are
 * still read from the status register. A chip header that names its USB-Serial-JTAG
 * (STUB_USJ_BASE) gets that port too, used where the ROM loader used it (usb_serial_jtag.h;
 * not with ROM_UART_BYTES). */
#ifndef STUB_DIRECT_ROM_HAL_H
#define STUB_DIRECT_ROM_HAL_H

#include "watchdogs.h"

#define UART_FIFO (STUB_UART_BASE + UART_FIFO_OFF)
#define UART_CLKDIV (STUB_UART_BASE + UART_CLKDIV_OFF)
#define UART_STATUS (STUB_UART_BASE + UART_STATUS_OFF)

static int rom_read(uint32_t addr, uint32_t *buf, uint32_t len)
{
    return rom_flash_read(addr, buf, (rom_len_t)len) != 0;
}

#ifndef STUB_SPI_W0_OFF
static int rom_program(uint32_t addr, uint32_t *buf, uint32_t len)
{
    return rom_flash_write(addr, buf, (rom_len_t)len) != 0;
}
#endif

#include "rx_ring.h"
#include "usb_serial_jtag.h"
#include "ring_flash_hal.h"

#ifdef ROM_UART_BYTES
/* Each byte through the ROM's routines, which read and write UART0's FIFO. */
#define ROM_UART_OK 0
int uart_fifo_take(uint8_t *byte)
{
    return rom_uart_rx_one_char(byte) == ROM_UART_OK;
}

int uart_fifo_byte(uint8_t *byte)
{
    return uart_fifo_take(byte);
}

static void fifo_put(uint8_t byte)
{
    (void)rom_uart_tx_one_char(byte);
}
#else
int uart_fifo_take(uint8_t *byte)
{
    if (ON_USJ)
        return usj_take(byte);
    if ((REG(UART_STATUS) & STUB_UART_CNT_MASK) == 0)
        return 0;
    *byte = (uint8_t)REG(UART_FIFO);
    return 1;
}

int uart_fifo_byte(uint8_t *byte)
{
    if (ON_USJ)
        return usj_take(byte);
    *byte = (uint8_t)REG(UART_FIFO);
    return 1;
}

static void fifo_put(uint8_t byte)
{
    REG(UART_FIFO) = byte;
}
#endif

void chip_delay_us(uint32_t us)
{
    rom_delay_us(us);
}

static uint32_t tx_fill(void)
{
    return (REG(UART_STATUS) >> UART_TXFIFO_SHIFT) & STUB_UART_CNT_MASK;
}

static void uart_tx(void *user, uint8_t byte)
{
    (void)user;
    if (ON_USJ) {
        usj_put(byte);
        return;
    }
    while (tx_fill() >= UART_FIFO_ROOM_LIMIT)
        rx_service();
    fifo_put(byte);
}

static void uart_tx_flush(void *user)
{
    (void)user;
    if (ON_USJ) {
        usj_flush();
        return;
    }
    while (tx_fill() != 0)
        ;
    rom_delay_us(UART_DRAIN_US);
}

static void uart_set_baud(void *user, uint32_t new_baud, uint32_t old_baud)
{
    uint32_t old = REG(UART_CLKDIV);
    uint32_t div16 = stub_scale_divider(uart_div16(old, STUB_UART_DIV_MASK, UART_DIV_FRACTION), old_baud, new_baud);
    (void)user;
    /* USB runs at its own pace: the rate is answered and changes nothing. */
    if (ON_USJ)
        return;
    REG(UART_CLKDIV) = uart_clkdiv(old, div16, STUB_UART_DIV_MASK, UART_DIV_FRACTION);
#if defined(STUB_UART_REG_UPDATE_OFF) && STUB_UART_REG_UPDATE_OFF
    /* These UARTs take new settings into their own clock domain only when told to. */
    REG(STUB_UART_BASE + STUB_UART_REG_UPDATE_OFF) = 1u;
    while (REG(STUB_UART_BASE + STUB_UART_REG_UPDATE_OFF) & 1u)
        ;
#endif
}

static int flash_erase_chip(void *user)
{
    (void)user;
    return rom_flash_erase_chip() != 0;
}

static int flash_unlock(void *user)
{
    (void)user;
    return rom_flash_unlock() != 0;
}

static void delay_us(void *user, uint32_t us)
{
    (void)user;
    rom_delay_us(us);
}

static void reboot(void *user)
{
    (void)user;
    rom_software_reset();
}

static void watchdog_feed(void *user)
{
    (void)user;
    watchdogs_feed(&chip_hal, &STUB_WATCHDOGS);
}

#include "chip_hal_table.h"

#endif
