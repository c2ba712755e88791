/* Flash work started through the SPI flash controller's registers and waited for by polling the
 * flash's status register while the UART is served: a ROM routine would block for the whole
 * erase (up to 150 ms), while the RX FIFO is full after 0.64 ms at 2 Mbaud. The chip's header
 * names the controller (STUB_SPI_BASE, STUB_SPI_RD_STATUS_OFF) and, where a page program can
 * be driven through its data registers, STUB_SPI_W0_OFF. */
#ifndef STUB_SPI_FLASH_H
#define STUB_SPI_FLASH_H

#include <stdint.h>

/* Controller command bits; each clears itself when the controller is done. */
#define SPI_CMD_WREN (1u << 30)
#define SPI_CMD_RDSR (1u << 27)
#define SPI_CMD_PP (1u << 25)
#define SPI_CMD_SE (1u << 24)
#define SPI_CMD_BE (1u << 23)

/* Bytes the controller's data registers W0..W15 hold: the largest piece programmed at once. */
#define SPI_DATA_BYTES 64u

/* Each HAL: waits about us microseconds (a ROM routine). */
void chip_delay_us(uint32_t us);

/* An erase (SPI_CMD_SE for a 4 KiB sector, SPI_CMD_BE for a 64 KiB block) at addr; 0 on success,
 * -1 when the controller or the flash did not finish in time. */
int spi_flash_erase(uint32_t erase_cmd, uint32_t addr);
/* Programs len bytes (a multiple of 4, at most SPI_DATA_BYTES, inside one 256-byte page). */
int spi_flash_program(uint32_t addr, uint32_t *words, uint32_t len);

/* One flash operation on [addr, addr + len) in pieces of at most `piece` bytes (a power of two)
 * that never cross a multiple of it, serving the UART between them. */
typedef int (*flash_piece_op)(uint32_t addr, uint32_t *buf, uint32_t len);
int flash_in_pieces(uint32_t addr, uint32_t *buf, uint32_t len, uint32_t piece, flash_piece_op op);

#endif
