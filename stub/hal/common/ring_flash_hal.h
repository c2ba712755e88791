/* The HAL operations of every family over its receive ring and its flash controller. The file
 * that includes it defines UART_STATUS, rom_read (a ROM flash read) and, where the controller's
 * data registers do not take page programs (no STUB_SPI_W0_OFF), rom_program. */
#ifndef STUB_RING_FLASH_HAL_H
#define STUB_RING_FLASH_HAL_H

#include "rx_ring.h"
#include "spi_flash.h"

uint32_t uart_fifo_level(void)
{
#ifdef STUB_USJ_BASE
    if (usj_active)
        return usj_level();
#endif
    return REG(UART_STATUS) & STUB_UART_CNT_MASK;
}

static int uart_rx_poll(void *user, uint8_t *byte)
{
    (void)user;
    return rx_ring_take(byte);
}

static void uart_rx_service(void *user)
{
    (void)user;
    rx_service();
}

/* Reads and programs in pieces whose ROM call or controller command is short against what the
 * FIFO lasts; erases through the controller's registers. */
#ifdef STUB_SPI_W0_OFF
#define program_piece spi_flash_program
#else
#define program_piece rom_program
#endif

static int flash_read(void *user, uint32_t addr, uint32_t *buf, uint32_t len)
{
    (void)user;
    return flash_in_pieces(addr, buf, len, FLASH_READ_PIECE, rom_read) != 0;
}

static int flash_write(void *user, uint32_t addr, const uint32_t *buf, uint32_t len)
{
    (void)user;
    return flash_in_pieces(addr, (uint32_t *)buf, len, SPI_DATA_BYTES, program_piece) != 0;
}

static int flash_erase_sector(void *user, uint32_t addr)
{
    (void)user;
    return spi_flash_erase(SPI_CMD_SE, addr) != 0;
}

static int flash_erase_block(void *user, uint32_t addr)
{
    (void)user;
    return spi_flash_erase(SPI_CMD_BE, addr) != 0;
}

#endif
