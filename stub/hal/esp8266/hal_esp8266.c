/* HAL of the ESP8266: UART0 through its FIFO and status registers, SPI flash through the ROM's
 * call0 routines (addresses from the chip's linker file). */
#include "chip_hal.h"

int rom_flash_read(uint32_t addr, uint32_t *dst, uint32_t len);
int rom_flash_write(uint32_t addr, const uint32_t *src, uint32_t len);
int rom_flash_erase_sector(uint32_t sector);
int rom_flash_erase_chip(void);
int rom_flash_unlock(void);
void rom_delay_us(uint32_t us);
void rom_software_reset(void);
extern uint32_t rom_flashchip[]; /* the ROM's flash descriptor: id, chip size, block, sector, page, mask */

#define UART_FIFO (STUB_UART_BASE + UART_FIFO_OFF)
#define UART_CLKDIV (STUB_UART_BASE + UART_CLKDIV_OFF)
#define UART_STATUS (STUB_UART_BASE + UART_STATUS_OFF)
#define FLASHCHIP_SIZE_WORD 1

static int uart_rx_poll(void *user, uint8_t *byte)
{
    (void)user;
    if ((REG(UART_STATUS) & STUB_UART_CNT_MASK) == 0)
        return 0;
    *byte = (uint8_t)REG(UART_FIFO);
    return 1;
}

static uint32_t tx_fill(void)
{
    return (REG(UART_STATUS) >> UART_TXFIFO_SHIFT) & STUB_UART_CNT_MASK;
}

static void uart_tx(void *user, uint8_t byte)
{
    (void)user;
    while (tx_fill() >= UART_FIFO_ROOM_LIMIT)
        ;
    REG(UART_FIFO) = byte;
}

static void uart_tx_flush(void *user)
{
    (void)user;
    while (tx_fill() != 0)
        ;
    rom_delay_us(UART_DRAIN_US);
}

static void uart_set_baud(void *user, uint32_t new_baud, uint32_t old_baud)
{
    /* This UART has an integer divider only. */
    uint32_t old = REG(UART_CLKDIV);
    uint32_t div16 = stub_scale_divider(uart_div16(old, STUB_UART_DIV_MASK, 0), old_baud, new_baud);
    (void)user;
    REG(UART_CLKDIV) = uart_clkdiv(old, div16, STUB_UART_DIV_MASK, 0);
}

static int flash_read(void *user, uint32_t addr, uint32_t *buf, uint32_t len)
{
    (void)user;
    return rom_flash_read(addr, buf, len) != 0;
}

static int flash_write(void *user, uint32_t addr, const uint32_t *buf, uint32_t len)
{
    (void)user;
    return rom_flash_write(addr, buf, len) != 0;
}

static int flash_erase_sector(void *user, uint32_t addr)
{
    (void)user;
    return rom_flash_erase_sector(addr >> 12) != 0;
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

static uint32_t reg_read(void *user, uint32_t addr)
{
    (void)user;
    return REG(addr);
}

static void reg_write(void *user, uint32_t addr, uint32_t value)
{
    (void)user;
    REG(addr) = value;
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

const struct stub_hal chip_hal = {
    0,         uart_rx_poll,     uart_tx,  uart_tx_flush, uart_set_baud, flash_read, flash_write,
    flash_erase_sector, flash_erase_chip, flash_unlock, 0, reg_read, reg_write, delay_us, 0, reboot,
};

void chip_init(void)
{
    rom_flashchip[FLASHCHIP_SIZE_WORD] = ROM_FLASH_CHIP_SIZE;
}
