/* What every chip family's HAL file provides to the firmware's main loop. */
#ifndef STUB_CHIP_HAL_H
#define STUB_CHIP_HAL_H

#include <stdint.h>

#include "loader_protocol.h"
#include "stub.h"

/* A host test of a HAL maps registers elsewhere by defining REG first. */
#ifndef REG
#define REG(addr) (*(volatile uint32_t *)(uintptr_t)(addr))
#endif

/* UART register offsets shared by every chip of the families. */
#define UART_FIFO_OFF 0x00u
#define UART_CLKDIV_OFF 0x14u
#define UART_STATUS_OFF 0x1Cu
#define UART_TXFIFO_SHIFT 16u
#define UART_FRAG_SHIFT 20u
#define UART_FRAG_MASK 0xFu
#define UART_FIFO_ROOM_LIMIT 120u /* the FIFOs hold 128 bytes; keep a margin */
#define UART_DRAIN_US 2000u       /* the last character in the shifter, at 9600 baud and up */

/* Flash size told to the ROM routines, which refuse addresses beyond their notion of the chip:
 * the largest that 24-bit addressing reaches. */
#define ROM_FLASH_CHIP_SIZE 0x1000000u
#define ROM_FLASH_BLOCK_SIZE 0x10000u
#define ROM_FLASH_PAGE_SIZE 0x100u
#define ROM_FLASH_STATUS_MASK 0xFFFFu
/* Bytes of one ROM flash read: about 0.2 ms on the wire to the flash. */
#define FLASH_READ_PIECE 0x200u

/* Registers are memory on every chip: the HAL's register operations are the same for all. */
static inline uint32_t reg_read(void *user, uint32_t addr)
{
    (void)user;
    return REG(addr);
}

static inline void reg_write(void *user, uint32_t addr, uint32_t value)
{
    (void)user;
    REG(addr) = value;
}

extern const struct stub_hal chip_hal;
void chip_init(void);

/* The UART divider in 1/16 units from a CLKDIV register value, and back. */
static inline uint32_t uart_div16(uint32_t clkdiv, uint32_t div_mask, int has_frag)
{
    uint32_t d = (clkdiv & div_mask) << 4;
    if (has_frag)
        d |= (clkdiv >> UART_FRAG_SHIFT) & UART_FRAG_MASK;
    return d;
}

static inline uint32_t uart_clkdiv(uint32_t old, uint32_t div16, uint32_t div_mask, int has_frag)
{
    if (!has_frag)
        return (old & ~div_mask) | (((div16 + 8u) >> 4) & div_mask);
    return (old & ~(div_mask | (UART_FRAG_MASK << UART_FRAG_SHIFT))) | ((div16 >> 4) & div_mask) |
           ((div16 & UART_FRAG_MASK) << UART_FRAG_SHIFT);
}

#endif
