/* HAL of the windowed Xtensa chips (ESP32, S2, S3), run as call0 code: the ROM routines (UART
 * bytes, SPI flash, delay, reset) through the rom_call trampoline, the UART divider and FIFO
 * level through registers. The chip's header, given with -include, names the UART block, and on
 * the S3 its USB-Serial-JTAG, used through its registers where the ROM loader talked there. */
#include "chip_hal.h"
#include "watchdogs.h"

/* Arguments are pointer sized, which on the chip is 32 bits, so a host test can pass pointers. */
uintptr_t rom_call(uintptr_t fn, uintptr_t a, uintptr_t b, uintptr_t c, uintptr_t d, uintptr_t e, uintptr_t f);

static uintptr_t call(char *fn, uintptr_t a, uintptr_t b, uintptr_t c)
{
    return rom_call((uintptr_t)fn, a, b, c, 0, 0, 0);
}

/* ROM routine addresses, from the chip's linker file. */
extern char rom_uart_tx[], rom_uart_rx[], rom_flash_read[], rom_flash_write[];
extern char rom_flash_erase_chip[], rom_flash_attach[], rom_flash_config[], rom_delay_us[];
extern char rom_software_reset[];
extern char rom_flash_unlock[] __attribute__((weak));
#ifdef STUB_USJ_BASE
extern char rom_get_uart_device[];
#define USJ_UART_DEVICE() ((const volatile uint8_t *)call(rom_get_uart_device, 0, 0, 0))
#endif

#define ETS_OK 0u

#define UART_CLKDIV (STUB_UART_BASE + UART_CLKDIV_OFF)
#define UART_STATUS (STUB_UART_BASE + UART_STATUS_OFF)

#include "rx_ring.h"
#include "usb_serial_jtag.h"

/* Through the ROM, which reads the FIFO at the address that works on every revision. */
int uart_fifo_take(uint8_t *byte)
{
    uint32_t b = 0;
    if (ON_USJ)
        return usj_take(byte);
    if (call(rom_uart_rx, (uintptr_t)&b, 0, 0) != ETS_OK)
        return 0;
    *byte = (uint8_t)b;
    return 1;
}

/* The ring takes the FIFO's level from the status register, each byte still through the ROM. */
int uart_fifo_byte(uint8_t *byte)
{
    return uart_fifo_take(byte);
}

void chip_delay_us(uint32_t us)
{
    (void)call(rom_delay_us, us, 0, 0);
}

static void uart_tx(void *user, uint8_t byte)
{
    (void)user;
    if (ON_USJ) {
        usj_put(byte);
        return;
    }
    (void)call(rom_uart_tx, byte, 0, 0);
}

static void uart_tx_flush(void *user)
{
    (void)user;
    if (ON_USJ) {
        usj_flush();
        return;
    }
    while ((REG(UART_STATUS) >> UART_TXFIFO_SHIFT) & STUB_UART_CNT_MASK)
        ;
    (void)call(rom_delay_us, UART_DRAIN_US, 0, 0);
}

static void uart_set_baud(void *user, uint32_t new_baud, uint32_t old_baud)
{
    uint32_t old = REG(UART_CLKDIV);
    uint32_t div16 = stub_scale_divider(uart_div16(old, STUB_UART_DIV_MASK, 1), old_baud, new_baud);
    (void)user;
    /* USB runs at its own pace: the rate is answered and changes nothing. */
    if (ON_USJ)
        return;
    REG(UART_CLKDIV) = uart_clkdiv(old, div16, STUB_UART_DIV_MASK, 1);
}

static int rom_read(uint32_t addr, uint32_t *buf, uint32_t len)
{
    return call(rom_flash_read, addr, (uintptr_t)buf, len) != 0;
}

#ifndef STUB_SPI_W0_OFF
static int rom_program(uint32_t addr, uint32_t *buf, uint32_t len)
{
    return call(rom_flash_write, addr, (uintptr_t)buf, len) != 0;
}
#endif

#include "ring_flash_hal.h"

static int flash_erase_chip(void *user)
{
    (void)user;
    return call(rom_flash_erase_chip, 0, 0, 0) != 0;
}

static int flash_unlock(void *user)
{
    (void)user;
    if (!rom_flash_unlock)
        return 0; /* this ROM has no unlock routine that may be called */
    return call(rom_flash_unlock, 0, 0, 0) != 0;
}

static void delay_us(void *user, uint32_t us)
{
    (void)user;
    (void)call(rom_delay_us, us, 0, 0);
}

static void reboot(void *user)
{
    (void)user;
    (void)call(rom_software_reset, 0, 0, 0);
}

static void watchdog_feed(void *user)
{
    (void)user;
    watchdogs_feed(&chip_hal, &STUB_WATCHDOGS);
}

#include "chip_hal_table.h"

void chip_init(void)
{
#ifdef STUB_USJ_BASE
    usj_choose();
#endif
    watchdogs_off(&chip_hal, &STUB_WATCHDOGS);
    (void)call(rom_flash_attach, 0, 0, 0);
    (void)rom_call((uintptr_t)rom_flash_config, 0, ROM_FLASH_CHIP_SIZE, ROM_FLASH_BLOCK_SIZE, FLASH_SECTOR_SIZE,
                   ROM_FLASH_PAGE_SIZE, ROM_FLASH_STATUS_MASK);
}
